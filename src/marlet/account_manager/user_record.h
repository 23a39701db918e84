#pragma once

#include <QMap>
#include <QString>

namespace user {

// One directory user of the service
struct Record
{
    // Users by their identifier text (sid)
    typedef QMap<QString, Record> Map;

    QString login;
    QString name;
    bool isAdmin = {false};
    bool isValid = {false};
};

} // namespace user

// The login without a leading domain part: the text after the first backslash,
// or the whole login when it holds none
QString makeShortLogin(const QString& login);
