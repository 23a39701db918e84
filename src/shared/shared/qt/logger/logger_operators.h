/*
 * Declares the alog::Line printers for Qt value types. Each appends to the line and returns it, so
 * they chain with the logger's own operators.
 */
#pragma once

// Log printers of Qt value types

#include "shared/logger/logger.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QTime>
#include <QUuid>
#include <QVariant>

namespace alog {

Line& operator<< (Line&, const QString&);
Line& operator<< (Line&, const QByteArray&);
Line& operator<< (Line&, const QUuid&);
Line& operator<< (Line&, const QHostAddress&);
Line& operator<< (Line&, const QDate&);
Line& operator<< (Line&, const QTime&);
Line& operator<< (Line&, const QDateTime&);
Line& operator<< (Line&, const QVariant&);

} // namespace alog
