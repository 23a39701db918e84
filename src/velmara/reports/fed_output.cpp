/*
 * Writes a finished federal report out and stores it. The text is converted to windows-1251 and
 * written as a new file in a private temporary directory. For a periodic report, that file is then
 * zipped into "<name>.oms" in the store directory and the success is logged. Last, the UTF-8 text
 * goes into XML_DATA of the task's REPORT_FED row through the caller's query. Each failure returns
 * at once, with a RetInfo code and an event text, before any later step runs.
 */
#include "fed_output.h"
#include "win1251.h"

#include "common/event_log.h"
#include "database/settings.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#define log_error_m alog::logger().error(alog_line_location, "CreateRepFed")
#define log_info_m  alog::logger().info(alog_line_location, "CreateRepFed")
#define log_debug_m alog::logger().debug(alog_line_location, "CreateRepFed")

using task::RetInfo;

namespace report {
namespace fed {

const char* storeDirSetting = "dorn.report_fed.store_dir";
const char* defaultStoreDir = "/var/opt/velmara/reportfed";

namespace {

const char* updateXml = "UPDATE REPORT_FED SET XML_DATA = ? WHERE TASK_ID = ?";

// A failure result has an empty storeDir whatever step it came from.
OutputResult failure(RetInfo::Error code, const QString& event)
{
    OutputResult r;
    r.code = code;
    r.event = event;
    return r;
}

QString tempFileError(const QString& path)
{
    return EventLog(u8"Ошибка открытия временного файла %1 в режиме записи", path).descript();
}

// Creates the file anew (never through a link) and writes the bytes
bool writeNewFile(const QString& path, const QByteArray& bytes)
{
    // Because of O_EXCL and O_NOFOLLOW, the open fails if the path already exists or is a symbolic
    // link; the file is readable only by its owner (0600).
    UniqueFd fd {::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!fd.valid())
        return false;
    if (!fd.writeAll(bytes.constData(), size_t(bytes.size())))
        return false;
    // A failing close counts as a failed write, just like a short write.
    return fd.close();
}

} // namespace

// The setting is read on every call, so a changed setting applies to the next periodic report.
QString storeDir()
{
    QString dir;
    db::settings::getValue(storeDirSetting, dir);
    return dir.isEmpty() ? QString(defaultStoreDir) : dir;
}

OutputResult writeOutput(QSqlQuery& q, const QString& text, const QString& name, bool periodic,
                         const QUuidEx& taskId, const QUuidEx& userId, qint32 retCode,
                         const OutputParams& params)
{
    // The file lives in a directory of its own, removed with it on return
    const QString root = params.tempRoot.isEmpty() ? QDir::tempPath() : params.tempRoot;
    // QTemporaryDir replaces the trailing XXXXXX with a unique suffix and removes the directory,
    // file included, when it goes out of scope.
    QTemporaryDir tempDir {root + "/velmara-reportfed-XXXXXX"};
    // When the directory could not be made, this path is used only in the error text.
    const QString tempPath = (tempDir.isValid() ? tempDir.path() : root) + "/" + name;

    // The name is one file-name component
    if (!tempDir.isValid() || name.contains(QChar('/')) || name.contains(QChar('\0')))
        return failure(RetInfo::General, tempFileError(tempPath));

    const QByteArray bytes = toWindows1251(text);
    // Empty bytes for a non-empty text mean the conversion itself failed, not that the document is
    // empty.
    if (bytes.isEmpty() && !text.isEmpty())
    {
        log_error_m << "No windows-1251 converter (iconv)";
        return failure(RetInfo::General, tempFileError(tempPath));
    }
    if (!writeNewFile(tempPath, bytes))
    {
        log_error_m << "Failed write file " << tempPath << ": " << strerror(errno);
        return failure(RetInfo::General, tempFileError(tempPath));
    }

    OutputResult res;
    if (periodic)
    {
        const QString dir = storeDir();
        // The store directory must already exist; it is not created here.
        if (!QFileInfo(dir).isDir())
            return failure(
                RetInfo::General,
                EventLog(u8"Не обнаружена директория для сохранения отчетов: %1", dir).descript());

        const QString archive = dir + "/" + name + ".oms";
        // The archive is made from the temporary file, so this must run before tempDir is
        // destroyed at return.
        const ArchiverResult zip = zipFile(archive, tempPath, params.archiver);
        switch (zip.outcome)
        {
            case ArchiverResult::NotStarted:
                return failure(RetInfo::General,
                               QString::fromUtf8(u8"Ошибка запуска архиватора ZIP"));
            case ArchiverResult::Timeout:
                return failure(RetInfo::General,
                               QString::fromUtf8(u8"Превышено время работы архиватора ZIP"));
            case ArchiverResult::ExitCode:
                return failure(RetInfo::General,
                               EventLog(u8"Архиватор ZIP завершил работу с кодом ошибки: %1",
                                        zip.exitCode)
                                   .descript());
            case ArchiverResult::Success:
                break;
        }
        log_info_m << EventLog(u8"Отчет %1.oms сохранен в директорию %2", name, dir)
                   << EventTask(taskId, retCode, 1) << EventUser(userId);
        res.storeDir = dir;
    }

    // The row is updated only after the archive has succeeded, so a failed archive leaves XML_DATA
    // unchanged; the row gets UTF-8 whatever encoding the file used.
    if (!sql::exec(q, updateXml, text.toUtf8(), taskId))
        return failure(RetInfo::Sql, QString::fromUtf8(u8"Ошибка выполнения SQL запроса"));

    // res keeps the default code None and an empty event.
    return res;
}

} // namespace fed
} // namespace report
