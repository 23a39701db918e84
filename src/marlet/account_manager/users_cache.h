#pragma once

// The users of the directory that may use the system, keyed by sid, and the
// change notices (KivuChangesNotify) that keep velmara's list in step

#include "account_manager/user_record.h"

#include "commands/kivu.h"
#include "shared/qt/communication/message.h"

#include <QList>
#include <QString>

#include <functional>

namespace user {

class Cache
{
public:
    typedef QList<communication::data::KivuUserInfo> UserInfoList;

    // Hands a finished notice over for sending
    typedef std::function<void(const communication::Message::Ptr&)> Sender;

    Cache() = default;

    // Loads the users from the account manager and brings the cache up to
    // date, notifying the differences; a failed load changes nothing
    void actualize();

    // Notifies the differences between `fresh` and the cache; true when
    // they differ. The cache is not changed.
    bool validateUsers(const Record::Map& fresh);

    // Makes the cache equal to `fresh`
    void applyChanges(const Record::Map& fresh);

    // Notifies the differences between velmara's users and the cache. Before
    // the first successful load the comparison waits for it.
    void validateSids(const UserInfoList& items);

    void notifyChanges(const UserInfoList& changeUsers, const UserInfoList& newUsers,
                       const QList<QString>& deleteUsers);

    // Administrator flag of the cached user with this login (domain part
    // ignored, case kept)
    bool isAdmin(const QString& login) const;

    // Every cached user in sid order
    UserInfoList kivuUsers() const;

    // A load has succeeded
    bool loaded() const { return !_first; }

    // Replaces the sending through the listener (an empty sender restores it)
    void setSender(const Sender& sender) { _sender = sender; }

private:
    void send(const communication::Message::Ptr&);
    void logUsers(const Record::Map&) const;

private:
    Record::Map _users;
    bool _first = {true};

    // velmara's list received before the first successful load
    UserInfoList _pendingItems;
    bool _pendingValidation = {false};

    Sender _sender;
};

// The process-wide cache
Cache& cache();

} // namespace user
