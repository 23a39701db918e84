/*
 * Maps task types to the text stored for them, computes how far a fund-data period has been
 * fetched, and gives SyncProgress copy operations that clone every SyncInfo entry. The three
 * pieces are independent of one another and keep no shared state.
 */
#include "commands/task.h"

namespace communication {

QString getTaskString(TaskType taskType)
{
    switch (taskType)
    {
        case TaskType::SyncData:
            return QStringLiteral("sync_data");
        case TaskType::SyncPlan:
            return QStringLiteral("sync_plan");
        case TaskType::SendScore:
            return QStringLiteral("send_score");
        case TaskType::LearnModel:
            return QStringLiteral("learn_model");
        case TaskType::ScoreCalc:
            return QStringLiteral("score_calc");
        case TaskType::CreateReport:
            return QStringLiteral("create_report");
        case TaskType::CreateReportFed:
            return QStringLiteral("create_report_fed");
        case TaskType::ReportFed:
            return QStringLiteral("report_fed");
        case TaskType::SyncNsi:
            return QStringLiteral("sync_nsi");
        default:
            return QString();
    }
}

qint32 syncProgressPercent(const QDate& begin, const QDate& end, const QDate& reached)
{
    const qint64 span = begin.daysTo(end);
    if (span <= 0)
        return reached.isValid() ? 100 : 0;

    if (!reached.isValid())
        return 0;

    // Example: begin 1 Jan and end 11 Jan give a span of 10. With reached on 4 Jan this is 3 / 10
    // * 100 = 30.0, returned as 30.
    const float percent = float(begin.daysTo(reached)) / float(span) * 100.0f;
    // A reached day before begin gives a negative share, which is clamped to 0 here.
    if (!(percent > 0.0f))
        return 0;
    // A reached day at or after end is capped at 100.
    if (percent >= 100.0f)
        return 100;
    return qint32(percent);
}

namespace data {

SyncProgress::SyncProgress(const SyncProgress& other) : Data(other)
{
    // Each entry is copied into a new SyncInfo, so the two lists hold no pointer in common.
    for (const SyncInfo* info : other.items)
        items.add(new SyncInfo(*info));
}

SyncProgress& SyncProgress::operator= (const SyncProgress& other)
{
    // Without this guard, clear() would empty other.items before the copy loop reads them, and the
    // object would end up with no entries.
    if (this != &other)
    {
        Data::operator= (other);
        // Old entries are dropped first, so the result holds exactly the entries of other, in the
        // same order.
        items.clear();
        for (const SyncInfo* info : other.items)
            items.add(new SyncInfo(*info));
    }
    return *this;
}

} // namespace data
} // namespace communication
