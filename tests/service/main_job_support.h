#pragma once

// The whole service for the main-job test: Firebird, marlet in emulation
// mode, the fund-server stand-in with generated claims, the SMTP test server
// and velmara pointed at all of them; a web client, the months of the job
// and the reads a user would make (rows, events, files).

#include "admin_test_support.h"
#include "support/smtp/smtp_server.h"

#include "commands/task.h"

#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace test {
namespace service {

// First day of the month 'back' months before the current one
inline QDate monthStart(int back)
{
    const QDate today = QDate::currentDate();
    return QDate(today.year(), today.month(), 1).addMonths(-back);
}

inline QDateTime monthBegin(int back)
{
    return QDateTime(monthStart(back), QTime(0, 0));
}

inline QDateTime monthEnd(int back)
{
    const QDate first = monthStart(back);
    return QDateTime(QDate(first.year(), first.month(), first.daysInMonth()), QTime(0, 0));
}

inline QString dateSql(const QDate& date)
{
    return "'" + date.toString("yyyy-MM-dd") + "'";
}

// The standing tasks an operator has switched off before the run (the job
// starts its own tasks); the data and reference-data synchronisations are
// switched on later, once the fund server is connected
inline QString standingTasksOff()
{
    return "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
           " VALUES (GEN_UUID(), 'learn_model', 'Регулярная задача обучения', 0, 1);"
           "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
           " VALUES (GEN_UUID(), 'score_calc', 'Регулярная задача применения', 0, 1);"
           "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
           " VALUES (GEN_UUID(), 'report_fed', 'Регулярное создание отчета ЦДОРН', 0, 1);"
           "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_DAY)"
           " VALUES (GEN_UUID(), 'sync_data', 'Регулярная синхронизация данных', 0, 1);"
           "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
           " VALUES (GEN_UUID(), 'sync_nsi', 'Регулярная синхронизации справочников НСИ', 0, 1);";
}

// The description of the newest EVENT_LOG row of the task that begins with
// the text; a null QString when there is none
inline QString taskEvent(Database& db, const QUuidEx& taskId, const QString& text)
{
    QString quotedText = text;
    quotedText.replace('\'', "''");
    const QList<Row> rows = db.select(
        "SELECT FIRST 1 CAST(DESCRIPTION AS VARCHAR(4000)) AS D FROM EVENT_LOG WHERE TASK_ID = "
        + uuidLiteral(taskId) + " AND CAST(DESCRIPTION AS VARCHAR(4000)) STARTING WITH '"
        + quotedText + "' ORDER BY CREATE_DATE DESC");
    return rows.isEmpty() ? QString() : rows.first().value("D");
}

// The entries and contents of a zip archive, read by unzip; false when it
// is not a readable archive
inline bool readZip(const QString& path, QStringList& entries, QByteArray& content)
{
    QProcess list;
    list.start("/usr/bin/unzip", {"-Z1", path});
    if (!list.waitForFinished(15000) || list.exitCode() != 0)
        return false;
    entries = QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

    QProcess extract;
    extract.start("/usr/bin/unzip", {"-p", path});
    if (!extract.waitForFinished(15000) || extract.exitCode() != 0)
        return false;
    content = extract.readAllStandardOutput();
    return true;
}

// curl on the HTTP monitor endpoint: the whole answer, head included
inline QByteArray curlMonitor(quint16 port)
{
    QProcess curl;
    curl.start("curl", {"--silent", "--show-error", "--include", "--http1.0", "--max-time", "10",
                        QString("http://127.0.0.1:%1/").arg(port)});
    if (!curl.waitForFinished(15000) || curl.exitCode() != 0)
        return QByteArray();
    return curl.readAllStandardOutput();
}

} // namespace service
} // namespace test
