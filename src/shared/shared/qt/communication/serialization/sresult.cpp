#include "shared/qt/communication/serialization/sresult.h"

namespace communication {
namespace serialization {

namespace {

// One shared block for every plain success
const container_ptr<Result::Data>& successData()
{
    static const container_ptr<Result::Data> data = container_ptr<Result::Data>::create_join_ptr();
    return data;
}

} // namespace

Result::Result() : _d(successData())
{}

Result::Result(bool value, qint32 code, const QString& description)
    : _d(container_ptr<Data>::create_join_ptr())
{
    _d->value = value;
    _d->code = code;
    _d->description = description;
}

} // namespace serialization
} // namespace communication
