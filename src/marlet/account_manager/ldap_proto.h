#pragma once

#include "account_manager/user_record.h"

#include <QByteArray>
#include <QString>

#include <exception>

struct ldap;
struct ldapmsg;

// Failure of the LDAP directory access
class LdapError : public std::exception
{
public:
    explicit LdapError(const QString& text) : _text(text.toUtf8()) {}
    ~LdapError() override = default;
    const char* what() const noexcept override { return _text.constData(); }

private:
    QByteArray _text;
};

namespace ldap_proto {

// Scoped holder of a connection handle: unbinds it on destruction
class LDAPUnBind
{
public:
    explicit LDAPUnBind(struct ldap* ld = nullptr) : _ld(ld) {}
    ~LDAPUnBind();
    struct ldap* ld() const { return _ld; }

    // Unbinds the handle held so far and takes `ld`
    void reset(struct ldap* ld);

    LDAPUnBind(const LDAPUnBind&) = delete;
    LDAPUnBind& operator= (const LDAPUnBind&) = delete;

private:
    struct ldap* _ld;
};

// Scoped holder of a search result: frees it on destruction
class LDAPMessageFree
{
public:
    LDAPMessageFree() = default;
    ~LDAPMessageFree();
    struct ldapmsg* hResult() const { return _hResult; }

    // Address for the library to store a result in; the holder must be empty
    struct ldapmsg** receiver() { return &_hResult; }

    LDAPMessageFree(const LDAPMessageFree&) = delete;
    LDAPMessageFree& operator= (const LDAPMessageFree&) = delete;

private:
    struct ldapmsg* _hResult = {nullptr};
};

// True when the directory accepts a simple bind with these credentials.
// An empty password is refused without contacting the directory.
// Throws LdapError only when the connection cannot be set up.
bool Login(const QString& login, const QString& password);

// True when the user is a member of the group. Throws LdapError.
bool InGroup(const QString& login, const QString& group);

// True when the user was found; only then `identifier` is set. Throws LdapError.
bool UserSID(const QString& login, QString& identifier);

// Adds or replaces one record per member of the user group or the root group
// found in the user containers. Throws LdapError.
void GetUsers(user::Record::Map& users);

// Appends the "dc=" components of `domain` to the DN `base`
void appendDc(QString& base, const QString& domain);

} // namespace ldap_proto
