/*
 * Builds reproducible synthetic fund claim lines for one month. A small seeded generator (Rng)
 * drives every random choice. World builds weighted code pools from the seed alone, each code
 * carrying effects centred on a zero weighted mean. month() then draws each line from a stream
 * fixed by seed, year and month: it picks codes, fills the fields, sums effects and field terms
 * into MEE and EKMP logits, and draws outcomes from them. Every draw consumes the shared stream in
 * a fixed order, so adding, removing or reordering a draw changes all later fields and lines for
 * the same seed.
 */
#include "claimgen/claim_generator.h"

#include <QDateTime>
#include <QTime>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>

using communication::data::DataItem;

namespace claimgen {
namespace {

// splitmix64: small, fast and the same on every platform
class Rng
{
public:
    // A zero seed still works, because next() adds the increment before mixing.
    explicit Rng(quint64 seed) : _state(seed) {}

    // The state advances by a fixed odd increment, and the result goes through two
    // xor-shift-multiply rounds and a final xor-shift.
    quint64 next()
    {
        quint64 z = (_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // 0 .. n-1
    int below(int n) { return int(next() % quint64(n)); }
    // Both ends are inclusive: range(1, 3) calls below(3), giving 0..2, and so yields 1..3. hi
    // must not be below lo, or below() gets a non-positive count.
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    // The top 53 bits of a draw are scaled by 2^-53, giving a value in [0, 1).
    double real() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // chance(1.0) is always true and chance(0.0) never is.
    bool chance(double p) { return real() < p; }

    // Box-Muller transform giving a standard normal value (mean 0, deviation 1). u1 is 1 - real(),
    // which lies in (0, 1], so the log never sees zero.
    double normal()
    {
        const double u1 = 1.0 - real();
        const double u2 = real();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    quint64 _state;
};

// Combines two values into a new seed by seeding a fresh generator with (a * constant) xor b and
// taking its first output. Multiplication binds tighter than xor here. This gives independent
// streams for the world, each month and the key prefix.
quint64 mix(quint64 a, quint64 b)
{
    Rng r {a * 0xD1B54A32D192ED03ULL ^ b};
    return r.next();
}

// A code with its weight of occurrence and its share in the defect chance
struct Code
{
    QString code;
    // Weights are relative and need not sum to 1. Pool::total keeps their sum.
    double weight;
    // The effect is added to the line's MEE logit. effectE is added to the EKMP logit.
    double effect;  // MEE
    double effectE; // EKMP
};

struct Pool
{
    QVector<Code> codes;
    double total = 0.0;

    void add(const QString& code, double weight, double effect, double effectE)
    {
        codes.append({code, weight, effect, effectE});
        total += weight;
    }

    // Draws x in [0, total) and walks the codes, subtracting each weight until x falls inside one.
    // With weights 1, 2, 1 and x = 2.5, the first code leaves 1.5, which is below 2, so the second
    // code is chosen. The pool must not be empty.
    const Code& pick(Rng& r) const
    {
        double x = r.real() * total;
        for (const Code& c : codes)
        {
            if (x < c.weight)
                return c;
            x -= c.weight;
        }
        // Reached only when rounding leaves x at or past the last weight.
        return codes.last();
    }

    // Effects around a weighted mean of 0: the defect share stays near its
    // target whatever the seed
    void center()
    {
        // Subtracts the weighted mean from every effect. With weights 1 and 3 and effects 1 and
        // -1, the mean is -0.5, and the effects become 1.5 and -0.5, whose weighted sum is 0.
        // total must not be zero.
        double mee = 0.0, ekmp = 0.0;
        for (const Code& c : codes)
        {
            mee += c.weight * c.effect;
            ekmp += c.weight * c.effectE;
        }
        for (Code& c : codes)
        {
            c.effect -= mee / total;
            c.effectE -= ekmp / total;
        }
    }
};

// Codes and their effects depend on the seed only: they stay the same from
// month to month, so a model learnt on one month applies to the next
struct World
{
    Pool facilities;
    Pool insurers;
    Pool diagnoses;
    Pool profiles;

    // The world has its own stream derived from the seed, so its codes and effects never depend on
    // the month drawn.
    explicit World(quint64 seed)
    {
        Rng r {mix(seed, 0x5EEDULL)};
        // Codes are "5001" plus a two-digit index, for example "500107". Weight 1/sqrt(i) makes
        // low indexes most common: code 1 weighs 1 and code 4 weighs 0.5.
        for (int i = 1; i <= 40; ++i)
            facilities.add(QString("5001%1").arg(i, 2, 10, QChar('0')), 1.0 / std::sqrt(double(i)),
                           0.8 * r.normal(), 0.9 * r.normal());

        // Codes are "5000" plus the index. Weights are whole numbers from 1 to 4.
        for (int i = 1; i <= 6; ++i)
            insurers.add(QString("5000%1").arg(i), 1.0 + r.below(4), 0.5 * r.normal(),
                         0.5 * r.normal());

        static const char* const mkb[] = {
            "I10",   "I11.9", "I20.8", "I21.4", "I25.1", "I63.5", "I67.8", "J06.9",
            "J18.9", "J20.9", "J45.0", "K29.5", "K80.2", "K35.8", "E11.9", "E66.0",
            "C50.9", "C34.1", "C18.7", "M42.1", "M54.5", "M17.1", "N20.0", "N39.0",
            "O80.0", "S72.0", "S82.8", "T14.1", "Z00.0", "Z34.0", "G45.9", "H25.9"};
        for (const char* m : mkb)
        {
            const QChar g = QLatin1Char(m[0]);
            // The group shifts MEE by its value and EKMP by minus half of it. For example, a 'C'
            // code leans +0.8 for MEE and -0.4 for EKMP before noise.
            const double groupEffect = (g == 'C')   ? 0.8
                                       : (g == 'I') ? 0.4
                                       : (g == 'Z') ? -0.8
                                       : (g == 'J') ? -0.3
                                                    : 0.0;
            diagnoses.add(QString::fromLatin1(m), 0.5 + r.real(), groupEffect + 0.2 * r.normal(),
                          -0.5 * groupEffect + 0.3 * r.normal());
        }

        static const char* const profil[] = {"97",  "76",  "29", "136", "100", "108", "112", "122",
                                             "158", "162", "57", "68",  "65",  "34",  "81"};
        for (const char* p : profil)
            profiles.add(QString::fromLatin1(p), 0.5 + r.real(), 0.3 * r.normal(),
                         0.3 * r.normal());

        // Centring must follow all adds, or later codes would move the mean again.
        for (Pool* pool : {&facilities, &insurers, &diagnoses, &profiles})
            pool->center();
    }
};

// Unique key of line `index` of the month; tag tells GKEY from IDSL
QUuidEx makeKey(quint64 seed, int year, int month, int index, quint8 tag)
{
    // Bytes 0..7 come from the seed alone and are the same for every line. Uniqueness comes from
    // bytes 8..15: 14 bits of year, the month, the tag and the 32-bit index. For 2026 (0x7EA),
    // b[8] is 0x87 and b[9] is 0xEA.
    uchar b[16];
    const quint64 h = mix(seed, 0xC1A1ULL);
    std::memcpy(b, &h, 8);
    b[6] = uchar(0x40 | (b[6] & 0x0F));        // version 4
    b[8] = uchar(0x80 | ((year >> 8) & 0x3F)); // variant 10
    b[9] = uchar(year & 0xFF);
    b[10] = uchar(month);
    b[11] = tag;
    b[12] = uchar(index >> 24);
    b[13] = uchar(index >> 16);
    b[14] = uchar(index >> 8);
    b[15] = uchar(index);
    return QUuid::fromRfc4122(QByteArray(reinterpret_cast<const char*>(b), 16));
}

// The result is truncated to 32 bits.
qint32 seconds(const QDate& date)
{
    // Noon keeps the local calendar date whatever the time zone rule
    return qint32(QDateTime(date, QTime(12, 0)).toSecsSinceEpoch());
}

// A logit of 0 gives 0.5. The MEE base of -2.1 gives about 0.109.
double sigmoid(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

// Expertise outcome: -1 not examined, 0 no defect, 1..3 defects
double outcome(Rng& r, double logit)
{
    // The 10% unexamined draw comes first and ignores the logit. An examined line is defective
    // with the sigmoid chance, and its severity is uniform over 1..3.
    if (r.chance(0.10))
        return -1.0;
    if (!r.chance(sigmoid(logit)))
        return 0.0;
    return double(r.range(1, 3));
}

// An empty value in one of the forms the fund uses
QString noValue(Rng& r)
{
    // 80% of the time the value is empty, 10% "NA" and 10% "None".
    const int k = r.below(10);
    return (k < 8) ? QString() : (k == 8) ? QString("NA") : QString("None");
}

// The text argument is built by the caller before this call, so any draws inside it are made even
// when the text is dropped.
QString textOrNone(Rng& r, double share, const QString& text)
{
    return r.chance(share) ? text : noValue(r);
}

} // namespace

QDate periodDate(int year, int month)
{
    return QDate(year, month, 1);
}

QList<DataItem> month(const Options& options, int year, int month, QVector<LineTruth>* truth)
{
    // Rebuilt on each call; the same seed always gives the same world.
    const World world {options.seed};
    // Each (seed, year, month) has its own stream, so a month can be generated alone and still
    // match a run over several months.
    Rng r {mix(mix(options.seed, quint64(year)), quint64(month))};

    const QDate first = periodDate(year, month);
    const int days = first.daysInMonth();
    const QDateTime monthStart {first, QTime(0, 0)};
    // Measured between local midnights, so a daylight-saving shift inside the month changes the
    // span. With no shift, 31 days give 2,678,400 seconds.
    const qint64 monthSecs = monthStart.secsTo(QDateTime(first.addMonths(1), QTime(0, 0)));
    const QString otPer = first.toString("yyyy-MM");

    QList<DataItem> items;
    items.reserve(options.claimsPerMonth);
    // The vector is cleared, so it holds only this month's chances, index-aligned with the
    // returned lines.
    if (truth)
    {
        truth->clear();
        truth->reserve(options.claimsPerMonth);
    }
    for (int i = 0; i < options.claimsPerMonth; ++i)
    {
        DataItem d;
        d.GKEY = makeKey(options.seed, year, month, i, 0x01);
        d.IDSL = makeKey(options.seed, year, month, i, 0x02);
        // The offset stays below monthSecs, so the mark never reaches the next month.
        d.TIME_MARK = monthStart.addSecs(qint64(r.next() % quint64(monthSecs)));
        d.OT_PER = otPer;
        d.MSK_OT = "50";

        const Code& lpu = world.facilities.pick(r);
        const Code& msk = world.insurers.pick(r);
        const Code& mkb = world.diagnoses.pick(r);
        const Code& prof = world.profiles.pick(r);

        d.CODE_LPU = lpu.code;
        d.CODE_MSK = msk.code;
        d.NAME_MSK = textOrNone(r, 0.9, "СМО " + msk.code);
        d.OKATO_INS = "46000000000";
        // The range draw happens even when the text is replaced by an empty value.
        d.OKATO_NAS = textOrNone(r, 0.6, QString("4600000%1").arg(r.range(1000, 9999)));
        d.MKB1 = mkb.code;
        d.MKB2 = r.chance(0.3) ? world.diagnoses.pick(r).code : noValue(r);
        d.MKB3 = r.chance(0.1) ? world.diagnoses.pick(r).code : noValue(r);
        d.MKB0 = r.chance(0.05) ? world.diagnoses.pick(r).code : noValue(r);
        d.PROFIL = prof.code;

        // Kind of care: 1 hospital, 2 day hospital, 3 outpatient, 4 emergency
        const int kind = r.chance(0.3) ? 1 : r.chance(0.2) ? 2 : r.chance(0.9) ? 3 : 4;
        d.USL_OK = QString::number(kind);
        d.VID_MP = QString::number(kind == 4 ? 2 : (kind == 3 ? 1 : r.range(31, 32)));
        d.FOR_POM = qint16(kind == 4 ? 1 : r.chance(0.1) ? 2 : 3);
        d.EXTR = qint16(kind == 1 && r.chance(0.4) ? 2 : 1);

        // Hospital stays run 2..21 days, day hospital 1..10, outpatient 0..1 and emergency 0.
        const int stay = (kind == 1)   ? r.range(2, 21)
                         : (kind == 2) ? r.range(1, 10)
                         : (kind == 3) ? r.range(0, 1)
                                       : 0;
        // DATE_OUT stays inside the month. DATE_IN can fall in the previous month by the length of
        // stay.
        const QDate out = first.addDays(r.below(days));
        const QDate in = out.addDays(-stay);
        d.DATE_OUT = seconds(out);
        d.DATE_IN = seconds(in);

        // Emergency lines are never referred. Hospital lines are referred 70% of the time, others
        // 30%.
        const bool referred = (kind != 4) && r.chance(kind == 1 ? 0.7 : 0.3);
        // A zero date is stored as NULL by the claim store.
        d.DATE_NPR = referred ? seconds(in.addDays(-r.range(1, 20))) : 0;
        d.NAPR_MO = referred ? world.facilities.pick(r).code : noValue(r);
        d.NOM_NPR = referred ? QString::number(r.range(100000, 999999)) : noValue(r);

        const int age = r.range(0, 95);
        // The birthday lies age years before discharge plus up to 364 more days.
        d.BIRTHDAY = seconds(out.addYears(-age).addDays(-r.below(365)));
        d.SEX = QString::number(r.range(1, 2));
        d.NOVOR = (age == 0 && r.chance(0.3)) ? QString("1") : QString("0");
        d.SEX_P = (d.NOVOR == "1") ? QString::number(r.range(1, 2)) : noValue(r);
        d.BIRTHDAY_P = (d.NOVOR == "1") ? seconds(out.addYears(-r.range(18, 45))) : 0;
        d.COUNTRY = textOrNone(r, 0.2, "643");

        // Services: planned against done; a shortfall is a common defect
        const int planned = (kind == 1 || kind == 2) ? std::max(stay, 1) : r.range(1, 5);
        const bool shortfall = r.chance(0.12);
        d.KOL_USL = planned;
        // A shortfall leaves 0..planned-1 services done.
        d.KOL_FACT = shortfall ? double(r.below(planned)) : double(planned);

        // Base tariffs run from 1200 to 24800 in steps of 400.
        const double base = 800.0 + 400.0 * r.range(1, 60);
        d.TARIF_B = base;
        // Raised by 0..20% in 5% steps and rounded to two decimals.
        d.TARIF_S = std::round(base * (1.0 + 0.05 * r.below(5)) * 100.0) / 100.0;
        d.TARIF_1K = r.chance(0.3) ? std::round(base * 0.1 * 100.0) / 100.0 : 0.0;
        d.TARIF_D = r.chance(0.3) ? std::round(base * 0.02 * 100.0) / 100.0 : 0.0;
        // VAL_KOEFF is 0 with chance 20%, 1 with 64%, and 1.1..1.5 with 16%.
        d.VAL_KOEFF = r.chance(0.2) ? 0.0 : (r.chance(0.8) ? 1.0 : 1.0 + 0.1 * r.range(1, 5));
        d.VID_KOEFF = d.VAL_KOEFF > 1.0 ? QString::number(r.range(1, 9)) : noValue(r);
        const bool refused = r.chance(0.03);
        const double overcharge = r.chance(0.08) ? 1.0 + 0.5 * r.range(1, 4) : 1.0;
        // KOL_FACT is held at least 1, so a line with no services done still bills one. For
        // example, TARIF_S 1260, two services and overcharge 1.5 give 3780.00.
        d.SUM_RUB = refused ? 0.0
                            : std::round(d.TARIF_S * std::max(d.KOL_FACT, 1.0) * overcharge * 100.0)
                                  / 100.0;

        d.ISH_MOV = QString::number(kind == 3 ? 301 + r.below(5) : 101 + r.below(5));
        d.RES_GOSP = QString::number(kind == 3 ? 304 : 101 + r.below(4));
        d.CODE_USL = QString("A%1.%2")
                         .arg(r.range(1, 30), 2, 10, QChar('0'))
                         .arg(r.range(1, 99), 3, 10, QChar('0'));
        d.CODE_MD = QString::number(r.range(10000, 99999));
        d.SPEC_MD = QString::number(r.range(1, 120));
        d.CODE_OTD = QString::number(r.range(1, 30));
        d.VID_TR = QString::number(r.range(1, 3));
        d.VID_SF = QString::number(r.range(1, 9));
        d.DOMC_TYPE = textOrNone(r, 0.95, QString::number(r.range(1, 5)));
        d.NHISTORY = QString("%1/%2").arg(r.range(1, 99999)).arg(year);
        // The result is a ten-digit number from 1000000000 to 9999999998.
        d.PERSCODE = QString::number(1000000000ULL + r.next() % 8999999999ULL);
        d.USL_TMP = textOrNone(r, 0.3, QString::number(r.range(1, 50)));
        d.SOUF = 0;
        d.INV = qint16(r.chance(0.05) ? r.range(1, 4) : 0);
        d.MSE = qint16(r.chance(0.02) ? 1 : 0);
        d.P_CEL = (kind == 3) ? QString("1.%1").arg(r.range(0, 3)) : noValue(r);
        d.DN = qint16(r.chance(0.15) ? r.range(1, 2) : 0);
        d.TAL_P = (kind == 1 && r.chance(0.05)) ? seconds(in.addDays(-r.range(5, 30))) : 0;
        d.PROFIL_K = qint16(kind == 1 || kind == 2 ? r.range(1, 80) : 0);
        d.DS_ONK = qint16(mkb.code.startsWith('C') ? 1 : 0);
        d.C_ZAB = qint16(r.range(1, 3));

        d.CODE_NOM1 = textOrNone(r, 0.1, QString::number(r.range(100, 999)));
        d.CODE_NOM2 = noValue(r);
        d.CODE_NOM3 = noValue(r);
        d.VAL_TMP = noValue(r);
        d.TIME_IN = (kind == 1) ? QString("%1:00").arg(r.range(8, 20)) : noValue(r);
        d.TIME_OUT = (kind == 1) ? QString("%1:00").arg(r.range(8, 16)) : noValue(r);
        d.TIME_FIX = noValue(r);
        d.DATE_FIX = noValue(r);
        d.KATEG_MD = textOrNone(r, 0.5, QString::number(r.range(1, 3)));
        d.POST_MD = textOrNone(r, 0.5, QString::number(r.range(1, 40)));
        d.KOL_DEF = noValue(r);
        d.VID_PROV = noValue(r);
        d.MED_AREA = textOrNone(r, 0.4, QString::number(r.range(1, 60)));
        d.TAL_HMP = (kind == 1 && r.chance(0.03)) ? QString::number(r.range(1000, 9999))
                                                  : noValue(r);
        // Set to DATE_IN only when TAL_HMP holds a real number, not an empty or no-value form.
        d.DATE_HMP = d.TAL_HMP.isEmpty() || DataItem::isNoValue(d.TAL_HMP) ? 0 : d.DATE_IN;
        d.MCOD_OUT = textOrNone(r, 0.05, world.facilities.pick(r).code);
        d.SERIES = textOrNone(r, 0.1, QString::number(r.range(10, 99)));
        d.PR_LG = textOrNone(r, 0.05, "1");

        // Defect chance of each kind from a few fields
        const double longStay = (kind == 1) ? 0.08 * (stay - 8) : 0.0;
        // Centred effects average zero, so an average line starts near -2.1, about an 11% chance.
        // A shortfall alone raises that to -0.5, about 38%.
        const double mee = -2.1 + lpu.effect + msk.effect + mkb.effect + prof.effect
                           + (shortfall ? 1.6 : 0.0) + longStay + (overcharge > 1.0 ? 1.2 : 0.0)
                           + (refused ? -1.0 : 0.0);
        // Not being referred adds 0.5, while a referral subtracts 0.6.
        const double ekmp = -2.3 + lpu.effectE + msk.effectE + mkb.effectE + prof.effectE
                            + (age >= 70 ? 1.1 : 0.0) + (referred ? -0.6 : 0.5)
                            + (d.DN > 0 ? 1.0 : 0.0);
        d.MEE = outcome(r, mee);
        d.EKMP = outcome(r, ekmp);
        // Chances are recorded for every line, including the ones drawn as not examined.
        if (truth)
            truth->append({d.GKEY, sigmoid(mee), sigmoid(ekmp)});

        items.append(d);
    }
    return items;
}

// Runs the full generation and drops the lines. It makes the same draws, so the chances match
// month() for the same arguments.
QVector<LineTruth> truth(const Options& options, int year, int month)
{
    QVector<LineTruth> list;
    claimgen::month(options, year, month, &list);
    return list;
}

} // namespace claimgen
