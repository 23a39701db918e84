#pragma once

// The federal report builder: monthly counts of a score's claim lines per
// risk band and of the examined and defective ones, as an XML document
// stored in REPORT_FED (and, for a periodic report, as an ".oms" archive)

#include "tasks/base_task.h"

#include "reports/fed_document.h"
#include "reports/fed_output.h"
#include "reports/task_events.h"

#include "database/firebird_transact.h"

#include "commands/report_fed.h"

#include <QDate>
#include <QMap>
#include <QSqlQuery>

namespace task {

class CreateReportFed : public BaseTaskThread
{
public:
    CreateReportFed(const QUuidEx& id, const QUuidEx& userId);

    // The report's id; nil until its row has been read
    const QUuidEx& contentId() const override;

    // Before the start only
    void setEventSink(const report::EventSink& sink) { _sendEvent = sink; }
    void setOutputParams(const report::fed::OutputParams& p) { _outputParams = p; }

    const communication::data::ReportFed& report() const { return _report; }

protected:
    void run() override;

    // Ends the run's transaction, then marks the report failed
    void sanitize() override;

private:
    enum class Step
    {
        Done,
        Failed,
        Stopped
    };

    void build();

    Step readReport(QSqlQuery&);
    struct MonthCounts
    {
        report::fed::KindCounts mee;
        report::fed::KindCounts ekmp;
    };
    // By the month's first day
    typedef QMap<QDate, MonthCounts> PeriodCounts;

    Step countPeriod(QSqlQuery&, const QDate& begin, const QDate& next, PeriodCounts&);
    Step countMonth(const QDate& current, const QDate& next, const MonthCounts&);

    void fail(RetInfo::Error, const QString& event);
    void stopped();
    void sendProgress();
    void addProgress();

private:
    communication::data::ReportFed _report;
    db::firebird::Transaction::Ptr _transact;
    report::EventSink _sendEvent = {report::webSink()};
    report::fed::OutputParams _outputParams;
    qint32 _progressStep = {0};
};

} // namespace task
