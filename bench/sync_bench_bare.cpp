// The bare yardstick of sync_bench: EXECUTE BLOCK of many rows through the
// Firebird C API, values written straight into the parameter buffers with the
// conversions the service makes (texts "", "NA", "None" and dates of 0 as
// NULL, dates in local time, DATE_OT_PER from OT_PER).

#include "sync_bench_bare.h"

#include "support/bench_db.h"

#include <ibase.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstring>
#include <functional>
#include <vector>

using communication::data::DataItem;

namespace bench {

namespace {

// Each kind fixes three things for a column: its SQL parameter type in paramType, its byte
// estimate in paramBytes and the expression serverValue makes for it.
enum class Kind
{
    Uuid,
    Mark,
    Text,
    Double,
    Smallint,
    Date
};

// One column of the insert. Its name is both the SQL column and the DataItem member. fill writes
// the line's value, or NULL, into one parameter slot. width gives a text's length in characters
// and is 0 for every other kind.
struct Column
{
    const char* name;
    Kind kind;
    void (*fill)(const DataItem&, XSQLVAR&);
    int (*width)(const DataItem&);
};

const ISC_LONG julianBase = 2400001; // 1858-11-17, day 0 of ISC_DATE

// A NULL only sets the indicator to -1 and leaves sqldata as the previous row wrote it. The server
// ignores that data because every slot is made nullable in Block.
void setNull(XSQLVAR& var)
{
    *var.sqlind = -1;
}

// Writes the 16 bytes with data1, data2 and data3 most significant byte first, then data4 as it
// is, which is the RFC 4122 order QUuid::toRfc4122 gives. The null UUID becomes NULL.
void fillUuid(const QUuid& u, XSQLVAR& var)
{
    if (u.isNull())
        return setNull(var);
    *var.sqlind = 0;
    unsigned char* p = reinterpret_cast<unsigned char*>(var.sqldata);
    p[0] = uchar(u.data1 >> 24);
    p[1] = uchar(u.data1 >> 16);
    p[2] = uchar(u.data1 >> 8);
    p[3] = uchar(u.data1);
    p[4] = uchar(u.data2 >> 8);
    p[5] = uchar(u.data2);
    p[6] = uchar(u.data3 >> 8);
    p[7] = uchar(u.data3);
    memcpy(p + 8, u.data4, 8);
}

void fillMark(const QDateTime& dt, XSQLVAR& var)
{
    if (!dt.isValid())
        return setNull(var);
    *var.sqlind = 0;
    ISC_TIMESTAMP ts;
    // Day numbers are counted from julianBase, so a QDate's Julian day minus 2400001 is the
    // ISC_DATE.
    ts.timestamp_date = ISC_DATE(dt.date().toJulianDay() - julianBase);
    // ISC_TIME counts units of 1/10000 s, hence milliseconds times 10: 43200500 ms (12:00:00.5)
    // becomes 432005000.
    ts.timestamp_time = ISC_TIME(dt.time().msecsSinceStartOfDay() * 10);
    memcpy(var.sqldata, &ts, sizeof(ts));
}

bool noValue(const QString& text)
{
    // The three texts the service stores as NULL. Only these exact spellings match, so "na" or "
    // NA" stays a text.
    return text.isEmpty() || text == QLatin1String("NA") || text == QLatin1String("None");
}

void fillText(const QString& text, XSQLVAR& var)
{
    if (noValue(text))
        return setNull(var);
    *var.sqlind = 0;
    const QByteArray bytes = text.toUtf8();
    // VARCHAR layout: a 2-byte length, then the UTF-8 bytes, cut to sqllen bytes so they never
    // overrun the slot sized in Block.
    const short len = short(qMin(int(bytes.size()), int(var.sqllen)));
    memcpy(var.sqldata, &len, sizeof(len));
    memcpy(var.sqldata + sizeof(len), bytes.constData(), size_t(len));
}

// Doubles and smallints have no NULL form here: 0 is written as 0.
void fillDouble(double v, XSQLVAR& var)
{
    *var.sqlind = 0;
    memcpy(var.sqldata, &v, sizeof(v));
}

void fillSmallint(qint16 v, XSQLVAR& var)
{
    *var.sqlind = 0;
    memcpy(var.sqldata, &v, sizeof(v));
}

void fillDate(const QDate& d, XSQLVAR& var)
{
    if (!d.isValid())
        return setNull(var);
    *var.sqlind = 0;
    const ISC_DATE v = ISC_DATE(d.toJulianDay() - julianBase);
    memcpy(var.sqldata, &v, sizeof(v));
}

// Seconds since the epoch; 0 means no date. fromMSecsSinceEpoch gives local time, so the date is
// the local calendar day, not the UTC one.
void fillSeconds(qint32 seconds, XSQLVAR& var)
{
    if (seconds == 0)
        return setNull(var);
    fillDate(QDateTime::fromMSecsSinceEpoch(qint64(seconds) * 1000).date(), var);
}

// The first day of the reporting month: "YYYY-MM", "YYYY-MM-DD" or "MM.YYYY"
QDate reportingMonth(const QString& t)
{
    // Returns -1 if any of the n characters is not a digit, so one stray letter makes the whole
    // text invalid.
    auto digits = [&t](int from, int n) {
        for (int i = from; i < from + n; ++i)
            if (!t.at(i).isDigit())
                return -1;
        return t.mid(from, n).toInt();
    };
    int year = -1, month = -1;
    // "YYYY-MM" and "YYYY-MM-DD" share the dash at index 4. In the long form the day digits are
    // checked but the day is dropped: the result is always day 1.
    if ((t.size() == 7 || t.size() == 10) && t.at(4) == QLatin1Char('-'))
    {
        year = digits(0, 4);
        month = digits(5, 2);
        if (t.size() == 10 && (t.at(7) != QLatin1Char('-') || digits(8, 2) < 0))
            return QDate();
    }
    else if (t.size() == 7 && t.at(2) == QLatin1Char('.'))
    {
        month = digits(0, 2);
        year = digits(3, 4);
    }
    // Any other length or layout leaves year at -1, and months 00 or 13 are refused; all of these
    // give an invalid QDate, which fillDate stores as NULL.
    if (year < 0 || month < 1 || month > 12)
        return QDate();
    return QDate(year, month, 1);
}

int noWidth(const DataItem&)
{
    return 0;
}

// Each macro makes a Column from one DataItem member, stringising its name for the SQL. Only
// TEXT_COLUMN supplies a real width function.
#define UUID_COLUMN(F)                                                                   \
    {                                                                                    \
#F, Kind::Uuid, [](const DataItem& d, XSQLVAR& v) { fillUuid(d.F, v); }, noWidth \
    }
#define MARK_COLUMN(F)                                                                   \
    {                                                                                    \
#F, Kind::Mark, [](const DataItem& d, XSQLVAR& v) { fillMark(d.F, v); }, noWidth \
    }
#define TEXT_COLUMN(F)                                                                           \
    {                                                                                            \
#F, Kind::Text,                                                                          \
            [](const DataItem& d,                                                                \
               XSQLVAR& v) { fillText(d.F, v); },                                                \
                                               [](const DataItem& d) { return int(d.F.size()); } \
    }
#define DOUBLE_COLUMN(F)                                                                     \
    {                                                                                        \
#F, Kind::Double, [](const DataItem& d, XSQLVAR& v) { fillDouble(d.F, v); }, noWidth \
    }
#define SMALLINT_COLUMN(F)                                                                       \
    {                                                                                            \
#F, Kind::Smallint, [](const DataItem& d, XSQLVAR& v) { fillSmallint(d.F, v); }, noWidth \
    }
#define DATE_COLUMN(F)                                                                      \
    {                                                                                       \
#F, Kind::Date, [](const DataItem& d, XSQLVAR& v) { fillSeconds(d.F, v); }, noWidth \
    }

// Order matters. Block and serverStagedMonth take the first columnCount - 1 entries for
// SYNC_TMP_DATA, so DATE_OT_PER, derived from OT_PER, must stay last.
const Column columns[] = {
    UUID_COLUMN(GKEY),
    UUID_COLUMN(IDSL),
    MARK_COLUMN(TIME_MARK),
    TEXT_COLUMN(OT_PER),
    TEXT_COLUMN(MSK_OT),
    TEXT_COLUMN(CODE_MSK),
    TEXT_COLUMN(VID_MP),
    TEXT_COLUMN(USL_OK),
    TEXT_COLUMN(PROFIL),
    TEXT_COLUMN(MKB1),
    TEXT_COLUMN(MKB2),
    TEXT_COLUMN(MKB3),
    TEXT_COLUMN(CODE_USL),
    TEXT_COLUMN(CODE_MD),
    DOUBLE_COLUMN(KOL_USL),
    DOUBLE_COLUMN(KOL_FACT),
    TEXT_COLUMN(ISH_MOV),
    TEXT_COLUMN(RES_GOSP),
    DOUBLE_COLUMN(TARIF_B),
    DOUBLE_COLUMN(TARIF_S),
    DOUBLE_COLUMN(TARIF_1K),
    DOUBLE_COLUMN(SUM_RUB),
    TEXT_COLUMN(VID_TR),
    SMALLINT_COLUMN(EXTR),
    TEXT_COLUMN(CODE_OTD),
    SMALLINT_COLUMN(SOUF),
    TEXT_COLUMN(SPEC_MD),
    TEXT_COLUMN(DOMC_TYPE),
    TEXT_COLUMN(OKATO_INS),
    TEXT_COLUMN(NOVOR),
    TEXT_COLUMN(CODE_LPU),
    TEXT_COLUMN(VID_SF),
    TEXT_COLUMN(NHISTORY),
    TEXT_COLUMN(PERSCODE),
    DATE_COLUMN(DATE_IN),
    DATE_COLUMN(DATE_OUT),
    DOUBLE_COLUMN(TARIF_D),
    TEXT_COLUMN(VID_KOEFF),
    TEXT_COLUMN(USL_TMP),
    DATE_COLUMN(BIRTHDAY),
    TEXT_COLUMN(SEX),
    TEXT_COLUMN(COUNTRY),
    TEXT_COLUMN(SEX_P),
    DATE_COLUMN(BIRTHDAY_P),
    SMALLINT_COLUMN(INV),
    DATE_COLUMN(DATE_NPR),
    SMALLINT_COLUMN(FOR_POM),
    SMALLINT_COLUMN(MSE),
    TEXT_COLUMN(P_CEL),
    SMALLINT_COLUMN(DN),
    DATE_COLUMN(TAL_P),
    SMALLINT_COLUMN(PROFIL_K),
    TEXT_COLUMN(NAPR_MO),
    TEXT_COLUMN(MKB0),
    SMALLINT_COLUMN(DS_ONK),
    DOUBLE_COLUMN(VAL_KOEFF),
    SMALLINT_COLUMN(C_ZAB),
    TEXT_COLUMN(CODE_NOM1),
    TEXT_COLUMN(CODE_NOM2),
    TEXT_COLUMN(CODE_NOM3),
    TEXT_COLUMN(VAL_TMP),
    TEXT_COLUMN(TIME_FIX),
    TEXT_COLUMN(TIME_IN),
    TEXT_COLUMN(TIME_OUT),
    TEXT_COLUMN(DATE_FIX),
    TEXT_COLUMN(KATEG_MD),
    TEXT_COLUMN(POST_MD),
    TEXT_COLUMN(KOL_DEF),
    TEXT_COLUMN(VID_PROV),
    TEXT_COLUMN(MED_AREA),
    TEXT_COLUMN(TAL_HMP),
    DATE_COLUMN(DATE_HMP),
    TEXT_COLUMN(MCOD_OUT),
    TEXT_COLUMN(NOM_NPR),
    TEXT_COLUMN(SERIES),
    TEXT_COLUMN(NAME_MSK),
    TEXT_COLUMN(OKATO_NAS),
    TEXT_COLUMN(PR_LG),
    DOUBLE_COLUMN(EKMP),
    DOUBLE_COLUMN(MEE),
    {"DATE_OT_PER", Kind::Date,
     [](const DataItem& d, XSQLVAR& v) { fillDate(reportingMonth(d.OT_PER), v); }, noWidth},
};

const int columnCount = int(sizeof(columns) / sizeof(columns[0]));

QByteArray paramType(Kind kind, int width)
{
    switch (kind)
    {
        case Kind::Uuid:
            return "CHAR(16) CHARACTER SET OCTETS";
        case Kind::Mark:
            return "TIMESTAMP";
        case Kind::Text:
            // width is the power of two bareMonth picked from the month's longest value.
            return "VARCHAR(" + QByteArray::number(width) + ")";
        case Kind::Double:
            return "DOUBLE PRECISION";
        case Kind::Smallint:
            return "SMALLINT";
        case Kind::Date:
            return "DATE";
    }
    return QByteArray();
}

// One prepared block of rows with its parameter buffers
class Block
{
public:
    // Into SYNC_DATA with all columns, or into SYNC_TMP_DATA with all but
    // the last (DATE_OT_PER)
    Block(isc_db_handle* db, isc_tr_handle* tr, bool staged, int rows,
          const std::vector<int>& widths)
        : _db(db), _tr(tr), _rows(rows), _columns(staged ? columnCount - 1 : columnCount)
    {
        // One INSERT per row, all inside one EXECUTE BLOCK. Parameter r * _columns + c is named P
        // followed by that number, and insert uses the same index into sqlvar. With 3 columns a
        // row, row 1's third value would be P5.
        QByteArray params, body;
        for (int r = 0; r < rows; ++r)
        {
            body += staged ? " INSERT INTO SYNC_TMP_DATA (" : " INSERT INTO SYNC_DATA (";
            for (int c = 0; c < _columns; ++c)
                body += QByteArray(c ? "," : "") + columns[c].name;
            body += ") VALUES (";
            for (int c = 0; c < _columns; ++c)
            {
                const QByteArray name = "P" + QByteArray::number(r * _columns + c);
                params += QByteArray(params.isEmpty() ? "" : ",") + name + " "
                          + paramType(columns[c].kind, widths[size_t(c)]) + " = ?";
                body += QByteArray(c ? "," : "") + ":" + name;
            }
            body += ");";
        }
        const QByteArray sql = "EXECUTE BLOCK (" + params + ") AS BEGIN" + body + " END";

        const int n = rows * _columns;
        // _in points into _da, sized by XSQLDA_LENGTH for all n parameters.
        _da.resize(XSQLDA_LENGTH(n));
        _in = reinterpret_cast<XSQLDA*>(_da.data());
        _in->version = SQLDA_VERSION1;
        _in->sqln = short(n);
        ISC_STATUS_ARRAY status;
        isc_dsql_allocate_statement(status, _db, &_stmt);
        checkStatus(status, "bare allocate");
        isc_dsql_prepare(status, _tr, &_stmt, 0, sql.constData(), SQL_DIALECT_V6, nullptr);
        checkStatus(status, "bare prepare");
        isc_dsql_describe_bind(status, &_stmt, SQL_DIALECT_V6, _in);
        checkStatus(status, "bare describe");
        // The server must describe exactly the parameters built above, or the slot indexes in
        // insert would not match.
        check(_in->sqld == n, "bare parameters");
        size_t bytes = 0;
        for (int i = 0; i < n; ++i)
            bytes += (size_t(_in->sqlvar[i].sqllen) + 2 + 7) & ~size_t(7);
        _buf.assign(bytes, 0);
        _ind.assign(size_t(n), 0);
        char* p = _buf.data();
        for (int i = 0; i < n; ++i)
        {
            XSQLVAR& v = _in->sqlvar[i];
            // Setting the low bit makes every parameter nullable, so the indicator set by the fill
            // functions is read.
            v.sqltype |= 1;
            // sqldata and sqlind point into _buf and _ind, so neither vector may be resized after
            // construction.
            v.sqldata = p;
            v.sqlind = &_ind[size_t(i)];
            p += (size_t(v.sqllen) + 2 + 7) & ~size_t(7);
        }
    }

    ~Block()
    {
        ISC_STATUS_ARRAY status;
        // The statement is dropped when the block goes out of scope. Its status is not checked.
        isc_dsql_free_statement(status, &_stmt, DSQL_drop);
    }

    int rows() const { return _rows; }

    // Needs lines from from to from + rows() - 1. Every slot is rewritten on each call, so one
    // prepared block can be executed again and again with nothing left over from the last rows.
    void insert(const QList<DataItem>& lines, int from)
    {
        for (int r = 0; r < _rows; ++r)
        {
            const DataItem& line = lines.at(from + r);
            for (int c = 0; c < _columns; ++c)
                columns[c].fill(line, _in->sqlvar[r * _columns + c]);
        }
        ISC_STATUS_ARRAY status;
        isc_dsql_execute(status, _tr, &_stmt, SQL_DIALECT_V6, _in);
        checkStatus(status, "bare insert");
    }

private:
    isc_db_handle* _db;
    isc_tr_handle* _tr;
    int _rows;
    int _columns;
    isc_stmt_handle _stmt = 0;
    std::vector<char> _da;
    XSQLDA* _in = {nullptr};
    std::vector<char> _buf;
    std::vector<short> _ind;
};

// Estimated message bytes a column adds to one row: the value's size plus 2, with a further 2 for
// a text's length. Texts reckon 4 bytes a character, the UTF8 maximum.
int paramBytes(Kind kind, int width)
{
    switch (kind)
    {
        case Kind::Uuid:
            return 16 + 2;
        case Kind::Mark:
            return 8 + 2;
        case Kind::Text:
            return 4 * width + 2 + 2;
        case Kind::Double:
            return 8 + 2;
        case Kind::Smallint:
            return 2 + 2;
        case Kind::Date:
            return 4 + 2;
    }
    return 0;
}

} // namespace

namespace {

// An attachment of its own, texts in UTF8
isc_db_handle attach(const BareConnection& conn)
{
    QByteArray dpb;
    // Each DPB item is a tag byte, a length byte and the value.
    auto add = [&dpb](char item, const QByteArray& value) {
        dpb.append(item);
        dpb.append(char(value.size()));
        dpb.append(value);
    };
    dpb.append(char(isc_dpb_version1));
    add(isc_dpb_user_name, conn.user.toUtf8());
    add(isc_dpb_password, conn.password.toUtf8());
    add(isc_dpb_lc_ctype, "UTF8");
    // The connection string has the form host/port:path.
    const QByteArray where =
        QString("%1/%2:%3").arg(conn.host).arg(conn.port).arg(conn.path).toUtf8();
    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    isc_attach_database(status, 0, where.constData(), &db, short(dpb.size()), dpb.constData());
    checkStatus(status, "bare attach");
    return db;
}

// One transaction on an attachment of its own: the inserts, then (for the
// staging) UPDATE_SYNC_DATA, and the commit, each step timed
BareSteps inTransaction(const BareConnection& conn, bool staged,
                        const std::function<void(isc_db_handle*, isc_tr_handle*)>& inserts)
{
    isc_db_handle db = attach(conn);
    ISC_STATUS_ARRAY status;
    QElapsedTimer timer;
    // The attachment is outside the timing; both times start at the transaction.
    timer.start();
    isc_tr_handle tr = 0;
    isc_start_transaction(status, &tr, 1, &db, 0, nullptr);
    checkStatus(status, "bare start");
    inserts(&db, &tr);
    BareSteps steps;
    // insert covers only the inserts. total also takes in UPDATE_SYNC_DATA, when staged, and the
    // commit.
    steps.insert = timer.nsecsElapsed() / 1e9;
    if (staged)
    {
        isc_dsql_execute_immediate(status, &db, &tr, 0, "EXECUTE PROCEDURE UPDATE_SYNC_DATA",
                                   SQL_DIALECT_V6, nullptr);
        checkStatus(status, "bare UPDATE_SYNC_DATA");
    }
    isc_commit_transaction(status, &tr);
    checkStatus(status, "bare commit");
    steps.total = timer.nsecsElapsed() / 1e9;
    // Detaching comes after the total is taken, and its status is not checked.
    isc_detach_database(status, &db);
    return steps;
}

// The month's lines in blocks into SYNC_DATA, or into SYNC_TMP_DATA and
// moved by UPDATE_SYNC_DATA; committed
BareSteps bareMonth(const BareConnection& conn, const QList<DataItem>& lines, bool staged)
{
    // Text parameters as wide as the month's longest value (in steps of
    // powers of two), as many rows a block as fit a message below 60 KB
    std::vector<int> widths(size_t(columnCount), 0);
    int rowBytes = 0;
    for (int c = 0; c < columnCount; ++c)
    {
        if (columns[c].kind == Kind::Text)
        {
            int chars = 0;
            for (const DataItem& line : lines)
                chars = qMax(chars, columns[c].width(line));
            // Widths start at 8 and double until they hold the longest value, with 256 as the cap.
            // A longest value of 20 characters gives 8, 16, then 32, and an empty month leaves 8.
            // Non-text columns keep width 0.
            int width = 8;
            while (width < chars && width < 256)
                width *= 2;
            widths[size_t(c)] = width;
        }
        rowBytes += paramBytes(columns[c].kind, widths[size_t(c)]);
    }
    // At least one row and at most 20 a block. A row of 2500 bytes gives 60000 / 2500 = 24, capped
    // to 20.
    const int blockRows = qBound(1, 60000 / rowBytes, 20);
    return inTransaction(conn, staged, [&](isc_db_handle* db, isc_tr_handle* tr) {
        Block block(db, tr, staged, blockRows, widths);
        int from = 0;
        // Full blocks reuse the one prepared statement. Any leftover rows get a second block
        // prepared for exactly that many: 45 lines in blocks of 20 run at 0 and 20, then a block
        // of 5 at 40.
        for (; from + blockRows <= lines.count(); from += blockRows)
            block.insert(lines, from);
        if (from < lines.count())
        {
            Block rest(db, tr, staged, int(lines.count()) - from, widths);
            rest.insert(lines, from);
        }
    });
}

// A value of the column made inside the server for line :I, shaped like
// the month's values: a text present in the same share of lines, as long
// as their mean
QByteArray serverValue(const Column& column, const QList<DataItem>& lines)
{
    // Non-text kinds get fixed expressions, some varied by the loop counter I.
    switch (column.kind)
    {
        case Kind::Uuid:
            return "GEN_UUID()";
        case Kind::Mark:
            return "DATEADD(:I MILLISECOND TO TIMESTAMP '2026-11-01 00:00')";
        case Kind::Double:
            return ":I * 0.5";
        case Kind::Smallint:
            return "MOD(:I, 7)";
        case Kind::Date:
            return "DATE '2026-11-05'";
        case Kind::Text:
            break;
    }
    // OT_PER is taken from the first line as one constant, so every row of the month shares it.
    if (QByteArray(column.name) == "OT_PER")
        return "'" + lines.first().OT_PER.toLatin1() + "'";
    // A line counts as present when its text is nonempty, including the NULL spellings such as
    // "NA".
    qint64 present = 0, chars = 0;
    for (const DataItem& line : lines)
        if (const int n = column.width(line))
        {
            ++present;
            chars += n;
        }
    if (present == 0)
        return "NULL";
    const int share = int(present * 100 / lines.count());
    const QByteArray text(int(chars / present), 'x');
    return "IIF(MOD(:I, 100) < " + QByteArray::number(share) + ", '" + text + "', NULL)";
}

} // namespace

// The same staged path as bareStagedMonth, but the rows are made by a loop inside the server. Only
// the count and the shape of the lines cross the wire. No parameters are bound: the statement is
// executed immediately.
BareSteps serverStagedMonth(const BareConnection& conn, const QList<DataItem>& lines)
{
    // Staging columns: all but the last (DATE_OT_PER)
    QByteArray names, values;
    for (int c = 0; c < columnCount - 1; ++c)
    {
        names += QByteArray(c ? "," : "") + columns[c].name;
        values += QByteArray(c ? "," : "") + serverValue(columns[c], lines);
    }
    const QByteArray sql = "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < "
                           + QByteArray::number(lines.count())
                           + ") DO BEGIN INSERT INTO SYNC_TMP_DATA (" + names + ") VALUES ("
                           + values + "); I = I + 1; END END";

    // staged is true, so inTransaction runs UPDATE_SYNC_DATA after the loop and times it with the
    // commit.
    return inTransaction(conn, true, [&sql](isc_db_handle* db, isc_tr_handle* tr) {
        ISC_STATUS_ARRAY status;
        isc_dsql_execute_immediate(status, db, tr, 0, sql.constData(), SQL_DIALECT_V6, nullptr);
        checkStatus(status, "server staging");
    });
}

double bareBulkInsert(const BareConnection& conn, const QList<DataItem>& lines)
{
    // Only the total time is returned: straight inserts into SYNC_DATA plus the commit.
    return bareMonth(conn, lines, false).total;
}

BareSteps bareStagedMonth(const BareConnection& conn, const QList<DataItem>& lines)
{
    // Both times are returned, so the staging inserts can be told apart from UPDATE_SYNC_DATA and
    // the commit.
    return bareMonth(conn, lines, true);
}

} // namespace bench
