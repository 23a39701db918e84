/*
 * Talks to the directory through the OpenLDAP C API, and every public call opens its own
 * connection. connect sets protocol 3 and the network and operation timeouts; Login then binds
 * with the user's credentials, while InGroup, UserSID and GetUsers bind with the service account
 * in serviceConnect. Those three run subtree searches below each ldap.rdn_users container with the
 * domain appended. search reduces each result entry with readEntry to objectGUID, sAMAccountName
 * and name, and hands it to a callback that can stop the walk. Holders unbind handles and free
 * results, values, attribute names and BER state, and failures of set-up, service bind and search
 * are thrown as LdapError.
 */
#include "account_manager/ldap_proto.h"
#include "account_manager/ldap_filter.h"
#include "account_manager/ldap_guid.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/config/config.h"

#include <QStringList>
#include <QVector>

#include <ldap.h>

#include <functional>
#include <memory>

#define log_error_m   alog::logger().error(alog_line_location, "LdapProto")
#define log_warn_m    alog::logger().warn(alog_line_location, "LdapProto")
#define log_info_m    alog::logger().info(alog_line_location, "LdapProto")
#define log_verbose_m alog::logger().verbose(alog_line_location, "LdapProto")
#define log_debug_m   alog::logger().debug(alog_line_location, "LdapProto")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "LdapProto")

namespace ldap_proto {

LDAPUnBind::~LDAPUnBind()
{
    // A holder that never received a handle has nothing to unbind.
    if (_ld)
        ldap_unbind_ext_s(_ld, nullptr, nullptr);
}

void LDAPUnBind::reset(LDAP* ld)
{
    // The previous handle is released first, so calling reset on a holder that already owns a
    // handle does not leak it.
    if (_ld)
        ldap_unbind_ext_s(_ld, nullptr, nullptr);
    _ld = ld;
}

LDAPMessageFree::~LDAPMessageFree()
{
    // The search result is freed when the holder leaves scope, including when search throws after
    // filling it.
    if (_hResult)
        ldap_msgfree(_hResult);
}

namespace {

// Time limits (seconds) when the configuration gives none: connecting, and
// waiting for the answer of one bind or search
const int defaultNetworkTimeout = 5;
const int defaultOperationTimeout = 10;

struct ValuesFree
{
    void operator() (berval** values) const { ldap_value_free_len(values); }
};
typedef std::unique_ptr<berval*, ValuesFree> ValuesPtr;

struct MemFree
{
    void operator() (char* p) const { ldap_memfree(p); }
};
typedef std::unique_ptr<char, MemFree> AttrNamePtr;

struct BerFree
{
    // The 0 tells ber_free not to free the buffer, which is how the BerElement from
    // ldap_first_attribute is released.
    void operator() (BerElement* ber) const { ber_free(ber, 0); }
};
typedef std::unique_ptr<BerElement, BerFree> BerPtr;

// The attributes of one directory entry that this layer reads (first values)
struct Entry
{
    // Set as soon as the entry has any attribute; GetUsers skips entries where it stays false.
    bool hasAttributes = {false};
    QByteArray objectGuid;
    QString login; // sAMAccountName
    QString name;
    bool hasGuid = {false};
    bool hasLogin = {false};
};

// Identifier text of an entry; empty when it has no objectGUID
QString entrySid(const Entry& entry)
{
    return entry.hasGuid ? guidToText(entry.objectGuid) : QString();
}

// Handles an entry of a search; true stops the search
typedef std::function<bool(const Entry&)> EntryFunc;

QString readString(const char* key)
{
    QString value;
    config::base().getValue(key, value);
    return value;
}

QVector<QString> readList(const char* key)
{
    QVector<QString> value;
    config::base().getValue(key, value);
    return value;
}

int readTimeout(const char* key, int defaultValue)
{
    int value = defaultValue;
    // A missing key keeps the default, and a configured zero or negative value also falls back to
    // it. Example: ldap.timeout: 0 gives 10 seconds.
    if (config::base().getValue(key, value, false) && value <= 0)
        value = defaultValue;
    return value;
}

timeval operationTimeout()
{
    timeval tv;
    tv.tv_sec = readTimeout("ldap.timeout", defaultOperationTimeout);
    tv.tv_usec = 0;
    return tv;
}

// Opens a handle for "ldap://" + ldap.address; throws LdapError on failure
void connect(LDAPUnBind& holder)
{
    const QByteArray url = ("ldap://" + readString("ldap.address")).toUtf8();

    LDAP* ld = nullptr;
    // ldap_initialize only parses the URL and opens no connection, so an unreachable host shows up
    // at the first bind, not here.
    if (ldap_initialize(&ld, url.constData()) != LDAP_SUCCESS || !ld)
    {
        log_error_m << "ldap_initialize failed";
        throw LdapError("ldap_initialize failed");
    }
    // The handle goes to the holder before the options are set, so it is released even if a later
    // step throws.
    holder.reset(ld);

    const int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);

    // Without these an unreachable or silent directory blocks the caller
    timeval network;
    network.tv_sec = readTimeout("ldap.network_timeout", defaultNetworkTimeout);
    network.tv_usec = 0;
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network);

    const timeval operation = operationTimeout();
    // LDAP_OPT_TIMEOUT limits synchronous calls such as the bind in simpleBind.
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation);
}

int simpleBind(LDAP* ld, const QString& name, const QString& password)
{
    const QByteArray bindName = name.toUtf8();
    // Kept non-const because berval takes a plain char pointer into this buffer.
    QByteArray passw = password.toUtf8();

    berval cred;
    cred.bv_val = passw.data();
    cred.bv_len = ber_len_t(passw.size());

    int res;
    // The bind is repeated while the server answers "in progress", and the server credentials of
    // each round are freed.
    do
    {
        berval* serverCred = nullptr;
        res = ldap_sasl_bind_s(ld, bindName.constData(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr,
                               &serverCred);
        if (serverCred)
            ber_bvfree(serverCred);
    } while (res == LDAP_SASL_BIND_IN_PROGRESS);

    // Only the result code is returned; Login turns it into a boolean and serviceConnect throws on
    // failure.
    return res;
}

// Connection set-up and bind with the service account
void serviceConnect(LDAPUnBind& holder)
{
    connect(holder);
    // Searches in InGroup, UserSID and GetUsers never run unbound, because a failed service bind
    // throws here.
    const int res = simpleBind(holder.ld(), readString("ldap.login"), readString("ldap.password"));
    if (res != LDAP_SUCCESS)
    {
        const QString text = ldap_err2string(res);
        log_error_m << "Authentication failed"
                    << ": " << text;
        throw LdapError(text);
    }
}

// First value of the attribute; false when it has none
bool firstValue(LDAP* ld, LDAPMessage* entry, const char* attr, QByteArray& value)
{
    ValuesPtr values {ldap_get_values_len(ld, entry, attr)};
    // The array is null when the attribute is absent, and its first slot is null when it has no
    // values.
    if (!values || !values.get()[0])
        return false;

    const berval* first = values.get()[0];
    // The bytes are copied before ValuesPtr frees the values at the end of this scope.
    value = QByteArray(first->bv_val, qsizetype(first->bv_len));
    return true;
}

Entry readEntry(LDAP* ld, LDAPMessage* msg)
{
    Entry entry;
    BerElement* berRaw = nullptr;
    AttrNamePtr attr {ldap_first_attribute(ld, msg, &berRaw)};
    BerPtr ber {berRaw};
    // reset frees each attribute name as the loop advances, and the loop ends when
    // ldap_next_attribute returns null.
    for (; attr; attr.reset(ldap_next_attribute(ld, msg, ber.get())))
    {
        entry.hasAttributes = true;
        const QByteArray attrName {attr.get()};
        QByteArray value;
        // Attribute names are compared exactly, case included; only the first value of each
        // attribute is kept.
        if (attrName == "objectGUID")
        {
            if (firstValue(ld, msg, attr.get(), value))
            {
                entry.objectGuid = value;
                entry.hasGuid = true;
            }
        }
        else if (attrName == "sAMAccountName")
        {
            if (firstValue(ld, msg, attr.get(), value))
            {
                entry.login = QString::fromUtf8(value);
                entry.hasLogin = true;
            }
        }
        else if (attrName == "name")
        {
            if (firstValue(ld, msg, attr.get(), value))
                entry.name = QString::fromUtf8(value);
        }
    }
    return entry;
}

// One subtree search below `base`; throws LdapError when the search fails
void search(LDAP* ld, const QString& base, const QString& filter, const EntryFunc& func)
{
    const QByteArray baseDn = base.toUtf8();
    const QByteArray filt = filter.toUtf8();
    timeval timeout = operationTimeout();

    LDAPMessageFree result;
    // A null attribute list asks for all user attributes, and 0 sets no client-side size limit.
    const int res = ldap_search_ext_s(ld, baseDn.constData(), LDAP_SCOPE_SUBTREE, filt.constData(),
                                      nullptr, 0, nullptr, nullptr, &timeout, 0, result.receiver());
    // Any code other than success throws, even one that comes with entries, so the callback is not
    // run for them.
    if (res != LDAP_SUCCESS)
    {
        const QString text = ldap_err2string(res);
        log_error_m << "ldap_search_ext_s: " << text;
        throw LdapError(text);
    }

    for (LDAPMessage* msg = ldap_first_entry(ld, result.hResult()); msg;
         msg = ldap_next_entry(ld, msg))
    {
        // A true from the callback ends only this base; callers break their own loop over the
        // bases.
        if (func(readEntry(ld, msg)))
            return;
    }
}

QString domainDn(const QString& rdn)
{
    QString dn = rdn;
    appendDc(dn, readString("ldap.domain"));
    return dn;
}

QString groupDn(const QString& group)
{
    // Example: group Analysts, ldap.rdn_group OU=Groups and domain corp.local give
    // CN=Analysts,OU=Groups,dc=corp,dc=local.
    return domainDn("CN=" + group + "," + readString("ldap.rdn_group"));
}

QVector<QString> searchBases()
{
    // Each container gets the domain suffix. An empty list gives no bases, so the public calls
    // search nothing.
    QVector<QString> bases = readList("ldap.rdn_users");
    for (QString& base : bases)
        base = domainDn(base);
    return bases;
}

} // namespace

bool Login(const QString& login, const QString& password)
{
    // Refused before connecting, because a simple bind with an empty password is an
    // unauthenticated bind that servers accept.
    if (password.isEmpty())
        return false;

    LDAPUnBind holder;
    connect(holder);
    // The bind name is the login exactly as given. connect may throw before the bind.
    return (simpleBind(holder.ld(), login, password) == LDAP_SUCCESS);
}

bool InGroup(const QString& login, const QString& group)
{
    LDAPUnBind holder;
    serviceConnect(holder);

    const QString dn = groupDn(group);
    const QString shortLogin = makeShortLogin(login);
    // Both values are escaped, so characters in the login or group cannot change the filter's
    // structure.
    const QString filter = "(&(objectClass=user)(sAMAccountName=" + escapeFilterValue(shortLogin)
                           + ")(memberOf=" + escapeFilterValue(dn) + "))";

    bool member = false;
    for (const QString& base : searchBases())
    {
        search(holder.ld(), base, filter, [&](const Entry& entry) {
            // The returned login is checked again against the short login; an entry without one
            // does not count.
            member = entry.hasLogin && (entry.login == shortLogin);
            return member;
        });
        if (member)
            break;
    }
    return member;
}

bool UserSID(const QString& login, QString& identifier)
{
    LDAPUnBind holder;
    serviceConnect(holder);

    const QString shortLogin = makeShortLogin(login);
    const QString filter = "(&(objectClass=user)(sAMAccountName=" + escapeFilterValue(shortLogin)
                           + "))";

    bool found = false;
    for (const QString& base : searchBases())
    {
        search(holder.ld(), base, filter, [&](const Entry& entry) {
            if (entry.hasLogin && (entry.login == shortLogin))
            {
                // An entry without objectGUID still counts as found and leaves the identifier
                // empty.
                identifier = entrySid(entry);
                found = true;
            }
            return found;
        });
        if (found)
            break;
    }
    return found;
}

void GetUsers(user::Record::Map& users)
{
    LDAPUnBind holder;
    serviceConnect(holder);

    const QString userGroup = groupDn(readString("ldap.user_group"));
    const QString rootGroup = groupDn(readString("ldap.root_group"));
    // One search per base finds members of either group; admin status is not told apart here.
    const QString filter = "(&(objectClass=user)(|(memberOf=" + escapeFilterValue(userGroup)
                           + ")(memberOf=" + escapeFilterValue(rootGroup) + ")))";

    for (const QString& base : searchBases())
    {
        search(holder.ld(), base, filter, [&](const Entry& entry) {
            // Entries without attributes are skipped. An entry without a GUID is stored under an
            // empty sid, and one without sAMAccountName under an empty login.
            if (!entry.hasAttributes)
                return false;

            user::Record record;
            record.login = entry.login;
            record.name = entry.name;
            // Left false; account::getUsers sets it from root-group membership.
            record.isAdmin = false;
            record.isValid = true;
            // An entry found below several bases yields the same sid key each time.
            users.insert(entrySid(entry), record);
            return false;
        });
    }
}

void appendDc(QString& base, const QString& domain)
{
    // Example: base OU=Users and domain corp.local give OU=Users,dc=corp,dc=local, and an empty
    // base gives dc=corp,dc=local. An empty domain still appends a single empty dc component.
    const bool emptyBase = base.isEmpty();
    const QStringList pieces = domain.split(QChar('.'), Qt::KeepEmptyParts);
    for (int i = 0; i < pieces.size(); ++i)
    {
        base += (i == 0 && emptyBase) ? QString("dc=") : QString(",dc=");
        base += pieces[i];
    }
}

} // namespace ldap_proto
