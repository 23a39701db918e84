/*
 * Strips the domain part: "dom\ann" gives "ann", and "ann" stays "ann".
 */
#include "user_record.h"

QString makeShortLogin(const QString& login)
{
    const qsizetype pos = login.indexOf(QChar('\\'));
    return (pos < 0) ? login : login.mid(pos + 1);
}
