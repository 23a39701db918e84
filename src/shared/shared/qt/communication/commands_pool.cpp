/*
 * Keeps, for each command identifier, the list of name and process-mode pairs that Registry
 * objects entered, and answers lookups from it. Each Registry builds its QUuidEx from the text and
 * enters itself into the one pool during its own construction. Lookups therefore see every
 * registration made by static initialisers that have already run. Only the first entered pair
 * decides existence, mode and name. checkUnique reports an identifier that has gathered more than
 * one pair.
 */
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/logger_operators.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/safe_singleton.h"

#include <QHash>

#include <cstring>

namespace communication {
namespace command {

bool Pool::CommandTraits::operator== (const CommandTraits& ct) const
{
    // Names are compared by text, not by pointer, so the same literal registered from two units
    // counts as equal traits.
    return (std::strcmp(commandName, ct.commandName) == 0) && (multiproc == ct.multiproc);
}

size_t qHash(const Pool::CommandTraits& ct, size_t seed)
{
    // Hashes the name text and adds 1 for multiproc, so traits that are equal under operator==
    // always hash alike.
    return ::qHash(QByteArray::fromRawData(ct.commandName, qsizetype(std::strlen(ct.commandName))),
                   seed)
           + size_t(ct.multiproc ? 1 : 0);
}

Pool::Registry::Registry(const char* uuid, const char* commandName, bool multiproc) : QUuidEx(uuid)
{
    pool().add(this, commandName, multiproc);
}

void Pool::add(QUuidEx* command, const char* commandName, bool multiproc)
{
    // operator[] creates an empty list for a new identifier. An identical repeat is skipped, while
    // a differing pair is appended and later reported by checkUnique.
    QVector<CommandTraits>& traits = _map[*command];
    const CommandTraits ct {commandName, multiproc};
    if (!traits.contains(ct))
        traits.append(ct);
}

quint32 Pool::commandExists(const QUuidEx& command) const
{
    const auto it = _map.find(command);
    if (it == _map.end() || it->second.isEmpty())
        return 0;
    // Only the first entered pair counts: an identifier first registered as multi-process returns
    // 2 even if a later pair said single-process.
    return it->second.first().multiproc ? 2 : 1;
}

bool Pool::commandIsMultiproc(const QUuidEx& command) const
{
    return (commandExists(command) == 2);
}

const char* Pool::commandName(const QUuidEx& command) const
{
    const auto it = _map.find(command);
    if (it == _map.end() || it->second.isEmpty())
        return "";
    return it->second.first().commandName;
}

QVector<QUuidEx> Pool::commands() const
{
    QVector<QUuidEx> result;
    result.reserve(int(_map.size()));
    for (const auto& item : _map)
        result.append(item.first);
    return result;
}

bool Pool::checkUnique() const
{
    for (const auto& item : _map)
    {
        // A list is never empty, because add appends to every list it creates; one entry means no
        // conflict.
        if (item.second.count() == 1)
            continue;

        alog::Line line = log_error << "Identifier " << static_cast<const QUuid&>(item.first)
                                    << " was be assigned to several commands:";
        for (const CommandTraits& ct : item.second)
            line << " name=" << ct.commandName
                 << ", multiproc=" << (ct.multiproc ? "true" : "false") << ";";
        // Stops at the first conflicting identifier in the map's ascending order, so one call logs
        // at most one conflict.
        return false;
    }
    return true;
}

Pool& pool()
{
    // Registry constructors reach the pool through this function while static initialisers are
    // running.
    return safe_singleton<Pool, 0>();
}

} // namespace command
} // namespace communication
