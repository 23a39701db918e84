#include "standin_data.h"

#include <QRegularExpression>

#include <algorithm>

using namespace communication::data;

namespace dorn {

// Accepts "2024-03", "2024-03-15" or "03.2024", each giving 2024-03-01; no match leaves month 0,
// so any other text, like a month of 13, yields a null date.
QDate reportingMonth(const QString& otPer)
{
    static const QRegularExpression isoForm {"^(\\d{4})-(\\d{2})(-\\d{2})?$"};
    static const QRegularExpression ruForm {"^(\\d{2})\\.(\\d{4})$"};
    int year = 0, month = 0;
    QRegularExpressionMatch m = isoForm.match(otPer);
    if (m.hasMatch())
    {
        year = m.captured(1).toInt();
        month = m.captured(2).toInt();
    }
    else if ((m = ruForm.match(otPer)).hasMatch())
    {
        year = m.captured(2).toInt();
        month = m.captured(1).toInt();
    }
    if (month < 1 || month > 12)
        return QDate();
    return QDate(year, month, 1);
}

// The XOR of the lines' marks in milliseconds, so their order does not matter; no lines give 0.
quint64 timeMarkCrc(const QList<DataItem>& lines)
{
    quint64 crc = 0;
    for (const DataItem& line : lines)
        crc ^= static_cast<quint64>(line.TIME_MARK.toMSecsSinceEpoch());
    return crc;
}

// Builds the UUID's 16 bytes, reads each half as a little-endian 64-bit number and XORs the
// halves; the low half is data1 | data2 << 32 | data3 << 48.
quint64 claimValue(const QUuid& uuid)
{
    // Memory layout of the UUID: data1, data2, data3 little-endian, data4 as is
    unsigned char bytes[16];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(uuid.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i)
    {
        bytes[4 + i] = static_cast<unsigned char>(uuid.data2 >> (8 * i));
        bytes[6 + i] = static_cast<unsigned char>(uuid.data3 >> (8 * i));
    }
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = uuid.data4[i];

    quint64 low = 0, high = 0;
    for (int i = 7; i >= 0; --i)
    {
        low = (low << 8) | bytes[i];
        high = (high << 8) | bytes[8 + i];
    }
    return low ^ high;
}

namespace {

// A total order (mark, then key bytes), so lines sharing a mark still page in the same order on
// every request.
bool lineBefore(const DataItem& a, const DataItem& b)
{
    if (a.TIME_MARK != b.TIME_MARK)
        return a.TIME_MARK < b.TIME_MARK;
    return a.GKEY.toRfc4122() < b.GKEY.toRfc4122();
}

} // namespace

void Claims::add(const QList<DataItem>& lines)
{
    _lines += lines;
    // Re-sorting after each addition keeps live lines added later in mark order among the earlier
    // ones.
    std::stable_sort(_lines.begin(), _lines.end(), lineBefore);
}

bool Claims::inPeriod(const DataItem& line, const QDate& begin, const QDate& end) const
{
    const QDate month = reportingMonth(line.OT_PER);
    // The period runs from the first day of begin's month through end: with begin 2024-03-15 and
    // end 2024-05-01, lines of March, April and May count, June does not.
    return month.isValid() && month >= QDate(begin.year(), begin.month(), 1) && month <= end;
}

bool Claims::afterMark(const DataItem& line, const QDateTime& timeMark) const
{
    // Strict reading leaves out the lines carrying the mark itself; the inclusive one serves them
    // again.
    return (_after == After::Strict) ? line.TIME_MARK > timeMark : line.TIME_MARK >= timeMark;
}

QList<DataItem> Claims::page(const QDate& begin, const QDate& end, const QDateTime& timeMark,
                             int count) const
{
    QList<DataItem> res;
    for (const DataItem& line : _lines)
    {
        // Stops at `count` matching lines; a count of 0 or less gives an empty page.
        if (res.count() >= count)
            break;
        if (afterMark(line, timeMark) && inPeriod(line, begin, end))
            res.append(line);
    }
    return res;
}

quint64 Claims::remaining(const QDate& begin, const QDate& end, const QDateTime& timeMark) const
{
    quint64 n = 0;
    // Uncapped: every matching line from the mark on, not just one page.
    for (const DataItem& line : _lines)
        if (afterMark(line, timeMark) && inPeriod(line, begin, end))
            ++n;
    return n;
}

quint64 Claims::crc(const QDate& begin, const QDate& end, const QDateTime& timeMark,
                    quint64 count) const
{
    QList<DataItem> staged;
    // The same first `count` lines a page of that size would hold, so the checksum covers exactly
    // what was served.
    for (const DataItem& line : _lines)
    {
        if (quint64(staged.count()) >= count)
            break;
        if (afterMark(line, timeMark) && inPeriod(line, begin, end))
            staged.append(line);
    }
    return timeMarkCrc(staged);
}

NsiLists::NsiLists(int size)
{
    for (int i = 1; i <= 5; ++i)
        vidmp.append(NsiVidmp {i, QString::fromUtf8(u8"Вид помощи %1").arg(i)});
    for (int i = 1; i <= 7; ++i)
        profile.append(NsiProfile {i, QString::fromUtf8(u8"Профиль %1").arg(i)});
    for (int i = 0; i < size; ++i)
    {
        // Clinic codes ascend by 7 from 100100, so the list stays in code order for lpuPage.
        const qint32 code = 100100 + i * 7;
        lpu.append(NsiLpu {code, QString::fromUtf8(u8"Клиника №%1").arg(code),
                           QString("LPU %1").arg(code)});
        // Unique for up to 26000 diagnoses
        const QString mkbCode = QString("%1%2.%3")
                                    .arg(QChar('A' + (i / 1000) % 26))
                                    .arg((i / 10) % 100, 2, 10, QChar('0'))
                                    .arg(i % 10);
        mkb.append(NsiMkb {mkbCode, QString::fromUtf8(u8"Диагноз %1").arg(mkbCode)});
    }
    // Sorting then dropping equal codes removes the repeats produced once i passes 26000 and the
    // letters wrap.
    std::sort(mkb.begin(), mkb.end(),
              [](const NsiMkb& a, const NsiMkb& b) { return a.mkbCode < b.mkbCode; });
    mkb.erase(std::unique(mkb.begin(), mkb.end(),
                          [](const NsiMkb& a, const NsiMkb& b) { return a.mkbCode == b.mkbCode; }),
              mkb.end());
}

// Inclusive: the page starts at the clinic whose code equals `code`.
QList<NsiLpu> NsiLists::lpuPage(qint32 code, int count) const
{
    QList<NsiLpu> res;
    for (const NsiLpu& item : lpu)
        if (item.code >= code && res.count() < count)
            res.append(item);
    return res;
}

// Exclusive: codes strictly after `after`; an empty `after` starts at the first diagnosis.
QList<NsiMkb> NsiLists::mkbPage(const QString& after, int count) const
{
    QList<NsiMkb> res;
    for (const NsiMkb& item : mkb)
        if ((after.isEmpty() || item.mkbCode > after) && res.count() < count)
            res.append(item);
    return res;
}

// Claims sent twice count once.
quint64 ReceivedScore::count() const
{
    QSet<QUuid> ids;
    for (const SendScoreItem& item : items)
        ids.insert(item.IDSL);
    return quint64(ids.count());
}

quint64 ReceivedScore::crc() const
{
    QSet<QUuid> ids;
    quint64 crc = 0;
    // Only the first item of each claim id enters the XOR, so resending a claim leaves the
    // checksum unchanged.
    for (const SendScoreItem& item : items)
        if (!ids.contains(item.IDSL))
        {
            ids.insert(item.IDSL);
            crc ^= claimValue(item.IDSL);
        }
    return crc;
}

} // namespace dorn
