#pragma once

#include "shared/container_ptr.h"

#include <QString>

namespace communication {
namespace serialization {

// Outcome of a read or write of a message content. Copies share one
// immutable data block.
class Result
{
public:
    Result();
    Result(bool value, qint32 code, const QString& description);

    Result(const Result&) = default;
    Result& operator= (const Result&) = default;

    // A moved-from result stays valid: moving shares the data as copying does
    Result(Result&& r) noexcept : _d(r._d) {}
    Result& operator= (Result&& r) noexcept
    {
        _d = r._d;
        return *this;
    }

    explicit operator bool () const { return _d->value; }
    qint32 code() const { return _d->code; }
    QString description() const { return _d->description; }

    struct Data
    {
        bool value = {true};
        qint32 code = {0};
        QString description;
    };
private:
    container_ptr<Data> _d;
};

} // namespace serialization

typedef serialization::Result SResult;

} // namespace communication
