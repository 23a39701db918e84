/*
 * Copies the value one UTF-16 unit at a time and replaces the five filter-special characters with
 * a backslash and their two hex digits. Every other character, non-ASCII included, passes through
 * unchanged. Example: a(b* becomes a\28b\2a.
 */
#include "ldap_filter.h"

namespace ldap_proto {

QString escapeFilterValue(const QString& value)
{
    QString result;
    result.reserve(value.size());
    for (QChar ch : value)
    {
        switch (ch.unicode())
        {
            case u'*':
                result += QLatin1String("\\2a");
                break;
            case u'(':
                result += QLatin1String("\\28");
                break;
            case u')':
                result += QLatin1String("\\29");
                break;
            case u'\\':
                result += QLatin1String("\\5c");
                break;
            case u'\0':
                result += QLatin1String("\\00");
                break;
            default:
                result += ch;
        }
    }
    return result;
}

} // namespace ldap_proto
