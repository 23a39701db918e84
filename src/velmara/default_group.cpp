/*
 * Makes sure the GROUPS table has a default group. It counts the rows with IS_DEFAULT = 1, and
 * only when there are none it writes one group named "default" with a freshly generated id. Both
 * statements run in turn on one query object taken from a pooled connection.
 */
#include "default_group.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/qt/quuidex.h"

#include <QSqlQuery>

namespace {

const char* countDefault = "SELECT COUNT(*) FROM GROUPS WHERE IS_DEFAULT = 1";

const char* groupFields =
    "ID, NAME, LEARN_MODEL, APPLY_MODEL, REPORT, REPORT_FED, MONITORING, IS_DEFAULT";

} // namespace

bool initDefaultGroup()
{
    db::firebird::Driver::Ptr dbcon = dbpool().connect();
    QSqlQuery q {db::firebird::createResult(dbcon)};

    // A failed prepare or execute, or a result with no row, returns false before anything is
    // written.
    if (!sql::exec(q, QString::fromLatin1(countDefault)) || !q.first())
        return false;

    qint32 count = 0;
    // If the COUNT column were absent or NULL, count would stay 0 and a group would be created.
    sql::assignValue(count, q.record(), "COUNT");
    if (count != 0)
        return true;

    // ID is the matching column. Because the id bound below is new, the statement inserts a row.
    const QString sql = sql::updateOrInsertStatement("GROUPS", groupFields, "ID");
    if (!q.prepare(sql))
        return false;

    // Each marker corresponds to one name in groupFields. The qint16 values are widened to 32-bit
    // by bindVariant.
    sql::bindValue(q, ":ID",          QUuidEx(QUuid::createUuid()));
    sql::bindValue(q, ":NAME",        QString("default"));
    sql::bindValue(q, ":LEARN_MODEL", qint16(2));
    sql::bindValue(q, ":APPLY_MODEL", qint16(2));
    sql::bindValue(q, ":REPORT",      qint16(2));
    sql::bindValue(q, ":REPORT_FED",  qint16(0));
    sql::bindValue(q, ":MONITORING",  qint16(0));
    sql::bindValue(q, ":IS_DEFAULT",  qint16(1));
    return q.exec();
}
