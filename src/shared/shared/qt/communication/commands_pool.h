#pragma once

#include "shared/defmac.h"
#include "shared/qt/quuidex.h"

#include <QVector>

#include <map>

namespace communication {
namespace command {

// Registry of the command identifiers known to the program
class Pool
{
public:
    struct CommandTraits
    {
        const char* commandName;
        bool multiproc;

        bool operator== (const CommandTraits&) const;
    };

    // A command identifier that enters itself into the pool
    class Registry : public QUuidEx
    {
    public:
        Registry(const char* uuid, const char* commandName, bool multiproc);
    };

    // Enters the traits of a command; equal traits are entered once
    void add(QUuidEx* command, const char* commandName, bool multiproc);

    // 0: unknown, 1: single-process, 2: multi-process
    quint32 commandExists(const QUuidEx& command) const;
    bool commandIsMultiproc(const QUuidEx& command) const;

    // Empty text for an unknown command
    const char* commandName(const QUuidEx& command) const;

    QVector<QUuidEx> commands() const;

    // False (and an error line) when an identifier belongs to several commands
    bool checkUnique() const;

    Pool() = default;
    DISABLE_DEFAULT_COPY(Pool)

private:
    // Traits of one identifier in the order of entering
    std::map<QUuidEx, QVector<CommandTraits>> _map;
};

size_t qHash(const Pool::CommandTraits&, size_t seed = 0);

Pool& pool();

// The framework commands register themselves in the static initialiser of
// their unit (commands_base.cpp). A static library leaves out of the link an
// object file that nothing refers to, and its registrations with it; every
// unit that includes this header calls into that unit, so it is always linked.
int frameworkCommandsLink();
[[maybe_unused]] static const int frameworkCommandsLinked = frameworkCommandsLink();

} // namespace command
} // namespace communication

// Framework commands (multi-process)
#define REGISTRY_COMMAND(COMMAND, UUID) \
    const QUuidEx COMMAND = communication::command::Pool::Registry(UUID, #COMMAND, true);

// Framework error identifiers (multi-process)
#define REGISTRY_GERROR(COMMAND, UUID) \
    const QUuidEx COMMAND = communication::command::Pool::Registry(UUID, "error_" #COMMAND, true);

#define REGISTRY_COMMAND_SINGLPROC(COMMAND, UUID) \
    const QUuidEx COMMAND = communication::command::Pool::Registry(UUID, #COMMAND, false);

#define REGISTRY_COMMAND_MULTIPROC(COMMAND, UUID) \
    const QUuidEx COMMAND = communication::command::Pool::Registry(UUID, #COMMAND, true);
