#pragma once

// The federal report document: the header, the monthly counts per risk band
// (ZAPH_EXP) and the monthly counts of examined lines and of defects
// (EXPERTS)

#include "fed_statements.h"

#include <QByteArray>
#include <QDate>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

namespace report {
namespace fed {

// Counts of one month for one kind, in band order
struct KindCounts
{
    qint64 band[BandCount] = {0, 0, 0};
    qint64 checked[BandCount] = {0, 0, 0};
    qint64 defect[BandCount] = {0, 0, 0};
};

class Document
{
public:
    // Header, and both parts with their date range and no month yet
    Document(const QString& name, const QDate& created, const QDate& begin, const QDate& end);

    // Appends the month to both parts
    void addMonth(const QDate& first, const QDate& last, const KindCounts& mee,
                  const KindCounts& ekmp);

    // The declaration naming windows-1251, a line feed and the tree indented
    // by 2; as a QString (the caller chooses the bytes)
    QString text() const;

private:
    QDomElement element(QDomElement& parent, const char* name);
    QDomElement textElement(QDomElement& parent, const char* name, const QString& text);
    void dateRange(QDomElement& parent, const char* name, const QDate& begin, const QDate& end);

private:
    QDomDocument _doc;
    QDomElement _zaphMonths;
    QDomElement _expertMonths;
};

} // namespace fed
} // namespace report
