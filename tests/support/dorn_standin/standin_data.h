#pragma once

// What the fund-server stand-in serves, with its own arithmetic: the claim
// lines of a period after a time mark in pages, their count and checksum,
// the reference lists in pages and the checksum of a received score. These
// are written apart from the service's code on purpose, so that a mistake
// in one cannot hide in the other.

#include "commands/dorn.h"
#include "commands/send_score.h"
#include "commands/sync_data_item.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

namespace dorn {

// First day of the reporting month of OT_PER ("YYYY-MM", "YYYY-MM-DD",
// "MM.YYYY"); null for another form
QDate reportingMonth(const QString& otPer);

// XOR of the epoch milliseconds of the lines
quint64 timeMarkCrc(const QList<communication::data::DataItem>&);

// The 16 bytes of the UUID in memory order (little-endian fields) read as
// two little-endian 64-bit words, XOR-ed
quint64 claimValue(const QUuid&);

class Claims
{
public:
    // What "after a time mark" means: the lines at the mark and later
    // (inclusive), or only the later ones (strictly after)
    enum class After
    {
        Inclusive,
        Strict,
    };
    void setAfter(After val) { _after = val; }
    After after() const { return _after; }

    // Adds lines; kept ordered by (TIME_MARK, GKEY)
    void add(const QList<communication::data::DataItem>&);
    int count() const { return int(_lines.count()); }
    const QList<communication::data::DataItem>& lines() const { return _lines; }

    // Up to `count` lines of the period's months after the time mark
    QList<communication::data::DataItem> page(const QDate& begin, const QDate& end,
                                              const QDateTime& timeMark, int count) const;

    // Number of such lines
    quint64 remaining(const QDate& begin, const QDate& end, const QDateTime& timeMark) const;

    // Checksum of the first `count` such lines (what a client that fetched
    // from the mark has staged)
    quint64 crc(const QDate& begin, const QDate& end, const QDateTime& timeMark,
                quint64 count) const;

private:
    bool inPeriod(const communication::data::DataItem&, const QDate& begin, const QDate& end) const;
    bool afterMark(const communication::data::DataItem&, const QDateTime& timeMark) const;

    QList<communication::data::DataItem> _lines;
    After _after = {After::Inclusive};
};

// Reference lists of the stand-in: `size` clinics and diagnoses, a few kinds
// of care and profiles
struct NsiLists
{
    explicit NsiLists(int size = 30);

    QList<communication::data::NsiVidmp> vidmp;
    QList<communication::data::NsiProfile> profile;
    QList<communication::data::NsiLpu> lpu; // ascending codes
    QList<communication::data::NsiMkb> mkb; // ascending codes

    // Clinics from the code on; diagnoses after the code (all for an empty one)
    QList<communication::data::NsiLpu> lpuPage(qint32 code, int count) const;
    QList<communication::data::NsiMkb> mkbPage(const QString& after, int count) const;
};

// A score as received in SendScore batches
struct ReceivedScore
{
    QList<communication::data::SendScoreItem> items;
    bool complete = {false}; // the isLast batch arrived

    // Distinct claims and the XOR of their values
    quint64 count() const;
    quint64 crc() const;
};

} // namespace dorn
