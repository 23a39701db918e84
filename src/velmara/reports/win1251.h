#pragma once

// Text in windows-1251 through the C library's iconv

#include <QByteArray>
#include <QString>

namespace report {

// The text in windows-1251. A character that windows-1251 has no code for
// becomes an XML character reference ("&#8470;"), so an XML text keeps its
// meaning. Empty only for an empty text or when iconv is not available.
QByteArray toWindows1251(const QString&);

} // namespace report
