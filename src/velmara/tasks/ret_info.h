#pragma once

// Result of a task step: an error code and a critical flag in one shared,
// never changed record

#include "shared/container_ptr.h"

#include <QtGlobal>

namespace task {

class RetInfo
{
public:
    enum Error : qint32
    {
        Undef = -1,
        None = 0,
        General = 1,
        Sql = 2,
        NoData = 3,
        Sync = 4,
        Xgboost = 5,
        JsonParse = 6,
        NoModel = 7,
        NoDatabase = 8,
        RecordCount = 9,
        Init = 10,
        Dorn = 11,
        DBError = 12,
        Interrupt = 200,
        NeedSync = 201,
        Defered = 202
    };

    enum Critical : qint32
    {
        No = 0,
        Yes = 1
    };

    struct SuccessType
    {};
    static constexpr SuccessType Success {};

    explicit RetInfo(SuccessType);
    // Every code but None is critical
    RetInfo(Error);
    RetInfo(Error, Critical);

    RetInfo(const RetInfo&) = default;
    RetInfo& operator= (const RetInfo&) = default;
    // A moved-from value keeps its value
    RetInfo(RetInfo&& r) noexcept : _d(r._d) {}
    RetInfo& operator= (RetInfo&& r) noexcept
    {
        _d = r._d;
        return *this;
    }

    bool isSuccess() const { return _d->error == None; }
    bool operator!() const { return _d->error != None; }
    bool correspond(Error e) const { return _d->error == e; }
    qint32 code() const { return _d->error; }
    bool isCritical() const { return _d->critical == Yes; }

    bool operator== (const RetInfo& r) const
    {
        return _d->error == r._d->error && _d->critical == r._d->critical;
    }
    bool operator!= (const RetInfo& r) const { return !operator== (r); }

private:
    struct Data
    {
        Error error;
        Critical critical;
    };
    container_ptr<Data> _d;
};

} // namespace task
