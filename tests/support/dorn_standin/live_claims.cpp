#include "live_claims.h"

#include <algorithm>
#include <cstdio>

namespace dorn {

LiveClaims::LiveClaims(Standin& standin, const claimgen::Options& generate,
                       const QDateTime& lastMark, int perMinute)
    : _standin(standin), _generate(generate), _lastMark(lastMark), _perMinute(perMinute)
{
    connect(&_timer, &QTimer::timeout, this, [this] { addBatch(); });
}

void LiveClaims::start(int intervalMs)
{
    if (_perMinute > 0)
        _timer.start(intervalMs);
}

void LiveClaims::addBatch()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate month {now.date().year(), now.date().month(), 1};
    if (month != _month)
    {
        _month = month;
        _added = 0;
    }

    // Lines past the generated ones of the month: the same generator
    // continued, so keys never repeat and the data stays alike
    claimgen::Options options = _generate;
    const int first = _generate.claimsPerMonth + _added;
    options.claimsPerMonth = first + _perMinute;
    QList<communication::data::DataItem> lines =
        claimgen::month(options, month.year(), month.month()).mid(first);

    // New marks: after every mark served so far and not before now
    QDateTime mark = std::max(_lastMark.addSecs(1), now);
    for (communication::data::DataItem& line : lines)
    {
        line.TIME_MARK = mark;
        _lastMark = mark;
        mark = mark.addSecs(1);
    }
    _added += int(lines.count());
    _standin.addClaims(lines);

    const QByteArray text =
        QString("live claims %1 %2\n").arg(lines.count()).arg(month.toString("yyyy-MM")).toUtf8();
    fwrite(text.constData(), 1, size_t(text.size()), stdout);
    fflush(stdout);
}

} // namespace dorn
