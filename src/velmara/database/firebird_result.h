#pragma once

// Statement and result set of the Firebird driver.

#include "database/cached_result.h"
#include "database/firebird_driver.h"
#include "database/firebird_sqlda.h"

#include <ibase.h>

#include <QSqlRecord>
#include <QString>

#include <optional>

namespace db {
namespace firebird {

class Result : public CachedResult
{
public:
    enum ForwardOnly
    {
        No = 0,
        Yes = 1
    };

    Result(const Driver::Ptr&, ForwardOnly);
    Result(const Transaction::Ptr&, ForwardOnly);
    ~Result() override;

    DISABLE_DEFAULT_COPY(Result)

    QVariant handle() const override;

    // Prepares the text as written. An EXECUTE BLOCK names its parameters in
    // its body (":P1"), which QSqlQuery::prepare would take for placeholders.
    bool prepareAsWritten(const QString& query) { return prepare(query); }

protected:
    bool exec() override;
    bool prepare(const QString& query) override;
    bool reset(const QString& query) override;
    int size() override;
    int numRowsAffected() override;
    QSqlRecord record() const override;

    bool gotoNext(RowCache&, int rowIdx) override;

private:
    bool isSelectSql() const;
    void cleanup();

    // True when the status vector holds an error (recorded and logged)
    bool checkError(const char* msg, QSqlError::ErrorType, const ISC_STATUS* status,
                    const char* func, int line);
    void setError(const QString& msg, QSqlError::ErrorType, const char* func, int line);

    bool beginInternalTransact();
    bool commitInternalTransact();
    bool rollbackInternalTransact();
    // Commit or rollback of the statement's own transaction
    bool endInternalTransact(bool commit, const char* func, int line);

    // Handle of the transaction the statements run in (null when none)
    isc_tr_handle* transact() const;
    isc_tr_handle transactHandle() const;

    // Binds one value to a parameter slot; false only for failed blobs and arrays
    bool bindParam(XSQLVAR&, const QVariant&);

    // Converts one column buffer
    QVariant columnValue(const XSQLVAR&);

    QVariant fetchBlob(ISC_QUAD* bId);
    bool writeBlob(XSQLVAR&, const QByteArray&);
    bool lookupArray(const XSQLVAR&, ISC_ARRAY_DESC&);
    QVariant fetchArray(const XSQLVAR&, ISC_QUAD* arr);
    bool writeArray(XSQLVAR&, const QList<QVariant>&);

    // Column description from the output descriptor (system tables for scaled columns)
    QSqlRecord describeColumns() const;

private:
    Driver::Ptr _drv;
    Transaction::Ptr _externalTransact;
    Transaction::Ptr _internalTransact;
    isc_stmt_handle _stmt = {0};
    SqlDA _sqlda;
    SqlDA _inda;
    int _queryType = {-1};
    QString _preparedQuery;

    // Column description of the prepared statement, made on the first record()
    mutable std::optional<QSqlRecord> _record;

    // A procedure call's one row was delivered
    bool _procRowFetched = {false};
};

} // namespace firebird
} // namespace db
