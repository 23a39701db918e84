/*
 * Keeps the per-code registration counts of the error catalogue and checks them for duplicates,
 * with one mutex guarding every access to the counts.
 */
#include "commands/error.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QString>

#include <mutex>

#define log_error_m alog::logger().error(alog_line_location, "ErrorCatalogue")

namespace communication {
namespace error {

namespace {

// Function-local statics, here and in pool(), are built on first use, so entries constructed by
// other units' static initialisers can register whatever the initialisation order.
std::mutex& poolMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

QHash<QUuidEx, qint32>& pool()
{
    static QHash<QUuidEx, qint32> hash;
    return hash;
}

bool checkUnique()
{
    std::lock_guard<std::mutex> locker {poolMutex()};
    QHash<QUuidEx, qint32>& hash = pool();
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        if (it.value() != 1)
        {
            log_error_m << "Not unique error code: " << it.key().toText();
            return false;
        }

    // Nothing reads the counts after a successful check
    QHash<QUuidEx, qint32>().swap(hash);
    return true;
}

Entry::Entry(qint32 group, const char* code, const char* description, std::atomic_bool& counted)
    : data::MessageError(group, QUuidEx(code), QString::fromUtf8(description))
{
    // exchange returns the previous value, so only the first copy of an entry type takes the lock
    // and counts its code.
    if (!counted.exchange(true))
    {
        std::lock_guard<std::mutex> locker {poolMutex()};
        ++pool()[this->code];
    }
}

data::MessageFailed Entry::asFailed() const
{
    return data::MessageFailed(group, code, description);
}

} // namespace error
} // namespace communication
