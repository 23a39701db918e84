#pragma once

// The analytic report task: ranks the groups of a score's claims and stores
// the first of them as REPORT_DATA rows

#include "tasks/base_task.h"

#include "reports/task_events.h"

#include "commands/report.h"

namespace task {

class CreateReport : public BaseTaskThread
{
public:
    CreateReport(const QUuidEx& id, const QUuidEx& userId);

    // The report's id; nil until its row has been read
    const QUuidEx& contentId() const override;

    // Before the start only
    void setEventSink(const report::EventSink& sink) { _sendEvent = sink; }

    const communication::data::Report& report() const { return _report; }

protected:
    void run() override;

    // Marks the report failed and deletes its rows
    void sanitize() override;

private:
    bool readReport();
    bool storeRows();
    void fail(RetInfo::Error, const char* event);
    void sendProgress();
    void sendContentCreate();

private:
    communication::data::Report _report;
    report::EventSink _sendEvent = {report::webSink()};
};

} // namespace task
