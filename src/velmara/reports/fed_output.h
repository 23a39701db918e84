#pragma once

// The output of a federal report: the document written in windows-1251 to a
// file of a private temporary directory, packed for a periodic report into
// "<store dir>/<name>.oms", and stored as UTF-8 in XML_DATA of its row

#include "archiver.h"

#include "tasks/ret_info.h"

#include "shared/qt/quuidex.h"

#include <QSqlQuery>
#include <QString>

namespace report {
namespace fed {

extern const char* storeDirSetting;
extern const char* defaultStoreDir;

struct OutputParams
{
    QString tempRoot; // parent of the private directory; empty: the system's
    ArchiverParams archiver;
};

struct OutputResult
{
    task::RetInfo::Error code = {task::RetInfo::None};
    QString event;    // error event text, empty on success
    QString storeDir; // where the archive went (periodic report)
};

// q: a query on the run's open transaction. The success event of the archive
// is logged here with the task's and the user's attachments.
OutputResult writeOutput(QSqlQuery& q, const QString& text, const QString& name, bool periodic,
                         const QUuidEx& taskId, const QUuidEx& userId, qint32 retCode,
                         const OutputParams& = OutputParams());

// The store directory: the setting's text, the default when it is missing,
// NULL or empty
QString storeDir();

} // namespace fed
} // namespace report
