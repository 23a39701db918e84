/*
 * Maps each command identifier to one member function of one object and calls that function for a
 * message. registration wraps the member pointer and its instance in an Item and removes any
 * earlier entry for the same command. It then re-sorts the list by identifier, so findRef can
 * search it through Compare. call looks the handler up and runs it inside try. An exception thrown
 * by the handler is logged and does not reach the caller.
 */
#pragma once

// Handler table of one receiving object: command UUID -> member function

#include "shared/list.h"
#include "shared/logger/logger.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/communication/message.h"

#include <exception>

namespace communication {

class FunctionInvoker
{
public:
    struct BaseItem
    {
        explicit BaseItem(const QUuidEx& command) : command(command) {}
        virtual ~BaseItem() = default;
        virtual void call(const Message::Ptr&) const = 0;

        struct Compare
        {
            // Orders items by command identifier; the sort in registration and every lookup depend
            // on this order.
            int operator() (const BaseItem* a, const BaseItem* b, void*) const
            {
                return a->command.compare(b->command);
            }
            // Key form: findRef compares a bare identifier with the stored items without building
            // an item.
            int operator() (const QUuidEx* command, const BaseItem* item, void*) const
            {
                return command->compare(item->command);
            }
        };

        const QUuidEx command;
    };

    template<typename T>
    struct Item : BaseItem
    {
        typedef void (T::*Func)(const Message::Ptr&);

        Item(const QUuidEx& command, Func func, T* instance)
            : BaseItem(command), instance(instance), func(func)
        {}

        void call(const Message::Ptr& message) const override
        {
            try
            {
                (instance->*func)(message);
            }
            catch (std::exception& e)
            {
                log_error << "Handler of command " << CommandNameLog(command, true)
                          << " throw a exception. Detail: " << e.what();
            }
            catch (...)
            {
                log_error << "Handler of command " << CommandNameLog(command, true)
                          << " throw a exception. Unknown error";
            }
        }

        // Not owned: the object must still exist whenever call reaches this item.
        T* instance;
        Func func;
    };

    // Enters or replaces the handler of a command
    template<typename T>
    void registration(const QUuidEx& command, void (T::*func)(const Message::Ptr&), T* instance)
    {
        // At most one entry per command remains. An existing entry is removed first, then the list
        // is sorted again so that lookup by identifier keeps working.
        BaseItem* item = new Item<T>(command, func, instance);
        const lst::FindResult fr = _functions.findRef(command);
        if (fr.success())
            _functions.remove(fr.index(), lst::CompressList::Yes);
        _functions.add(item);
        _functions.sort(lst::SortMode::Up);
    }

    bool containsCommand(const QUuidEx& command) const
    {
        return _functions.findRef(command).success();
    }

    lst::FindResult findCommand(const QUuidEx& command) const
    {
        return _functions.findRef(command);
    }

    // A message whose command has no handler is ignored without any log line.
    void call(const Message::Ptr& message) const { call(message, findCommand(message->command())); }

    // Lets a caller that already ran findCommand skip a second search. fr must come from this
    // invoker with no registration since, because registration re-sorts the list and shifts
    // indexes.
    void call(const Message::Ptr& message, const lst::FindResult& fr) const
    {
        if (fr.success())
            _functions.item(fr.index())->call(message);
    }

private:
    lst::List<BaseItem, BaseItem::Compare, lst::AllocatorItem<BaseItem>> _functions;
};

} // namespace communication
