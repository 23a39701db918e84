#include "shared/qt/service/password.h"

#include <QByteArray>

namespace service {

bool passwordMatches(const QString& received, const QString& configured)
{
    if (configured.isEmpty())
        return false;

    const QByteArray a = received.toUtf8();
    const QByteArray b = configured.toUtf8();

    // Every byte of the received text is looked at whatever the lengths
    unsigned char diff = (a.size() == b.size()) ? 0 : 1;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i % b.size()]);
    return diff == 0;
}

} // namespace service
