/*
 * Stages synchronised claim lines into SYNC_TMP_DATA, either one INSERT per line or many lines per
 * EXECUTE BLOCK statement. One table of columns drives both paths with each field's name,
 * parameter kind, bound value and text length, and its order must follow stagingColumns because
 * values are bound by position. prepare() sizes the text parameters from a packet, works out how
 * many lines fit a block under the byte budget and keeps one prepared block per shape in _blocks;
 * nextRows() and insert() then use it. insert() falls back to single inserts to find a failing
 * line, and each inserted line adds its key to _keys.
 */
#include "staging.h"

#include "database/firebird_convert.h"
#include "database/firebird_result.h"
#include "database/sql_func.h"
#include "tasks/utils.h"

#include <functional>

namespace dornsync {

using namespace communication::data;

namespace {

// Order matters: insertOne() binds the columns table by position into stagingInsert(), and each
// block line lists these columns against its parameters in table order.
const char* stagingColumns =
    "GKEY, IDSL, TIME_MARK, OT_PER, MSK_OT, CODE_MSK, VID_MP, USL_OK, PROFIL, MKB1, MKB2,"
    " MKB3, CODE_USL, CODE_MD, KOL_USL, KOL_FACT, ISH_MOV, RES_GOSP, TARIF_B, TARIF_S,"
    " TARIF_1K, SUM_RUB, VID_TR, EXTR, CODE_OTD, SOUF, SPEC_MD, DOMC_TYPE, OKATO_INS, NOVOR,"
    " CODE_LPU, VID_SF, NHISTORY, PERSCODE, DATE_IN, DATE_OUT, TARIF_D, VID_KOEFF, USL_TMP,"
    " BIRTHDAY, SEX, COUNTRY, SEX_P, BIRTHDAY_P, INV, DATE_NPR, FOR_POM, MSE, P_CEL, DN,"
    " TAL_P, PROFIL_K, NAPR_MO, MKB0, DS_ONK, VAL_KOEFF, C_ZAB, CODE_NOM1, CODE_NOM2,"
    " CODE_NOM3, VAL_TMP, TIME_FIX, TIME_IN, TIME_OUT, DATE_FIX, KATEG_MD, POST_MD, KOL_DEF,"
    " VID_PROV, MED_AREA, TAL_HMP, DATE_HMP, MCOD_OUT, NOM_NPR, SERIES, NAME_MSK, OKATO_NAS,"
    " PR_LG, EKMP, MEE";

// How a line field is declared and bound
enum class Kind
{
    Uuid,
    Mark,
    Text,
    Double,
    Smallint,
    Date
};

struct Column
{
    const char* name;
    Kind kind;
    QVariant (*value)(const DataItem&); // the bound value, as bindItem() binds it
    int (*width)(const DataItem&);      // characters of a text field
};

// Non-text columns report 0; prepare() reads widths only of Text columns.
int noWidth(const DataItem&)
{
    return 0;
}

// #F turns the field name into the column name; the capture-less lambdas convert to the plain
// function pointers that Column holds.
#define UUID_COLUMN(F)                                                                   \
    {                                                                                    \
#F, Kind::Uuid, [](const DataItem& d) { return sql::bindVariant(d.F); }, noWidth \
    }
#define MARK_COLUMN(F)                                                                   \
    {                                                                                    \
#F, Kind::Mark, [](const DataItem& d) { return sql::bindVariant(d.F); }, noWidth \
    }
// The width is the field's length in characters, whatever conversion the value goes through.
#define TEXT_COLUMN(F, CONVERT)                                                                      \
    {                                                                                                \
#F, Kind::Text,                                                                              \
            [](const DataItem& d) { return task::CONVERT(d.F); },                                    \
                                                               [](const DataItem&                    \
                                                                      d) { return int(d.F.size()); } \
    }
#define DOUBLE_COLUMN(F)                                                                 \
    {                                                                                    \
#F, Kind::Double, [](const DataItem& d) { return task::toDouble(d.F); }, noWidth \
    }
#define SMALLINT_COLUMN(F)                                                                   \
    {                                                                                        \
#F, Kind::Smallint, [](const DataItem& d) { return task::toSmallint(d.F); }, noWidth \
    }
#define DATE_COLUMN(F)                                                               \
    {                                                                                \
#F, Kind::Date, [](const DataItem& d) { return task::toDate(d.F); }, noWidth \
    }

// The columns of SYNC_TMP_DATA in the order of stagingColumns
const Column columns[] = {
    UUID_COLUMN(GKEY),
    UUID_COLUMN(IDSL),
    MARK_COLUMN(TIME_MARK),
    TEXT_COLUMN(OT_PER, toVarchar),
    TEXT_COLUMN(MSK_OT, toVarchar),
    TEXT_COLUMN(CODE_MSK, toVarchar),
    TEXT_COLUMN(VID_MP, toVarchar),
    TEXT_COLUMN(USL_OK, toVarchar),
    TEXT_COLUMN(PROFIL, toVarchar),
    TEXT_COLUMN(MKB1, toVarchar),
    TEXT_COLUMN(MKB2, toVarchar),
    TEXT_COLUMN(MKB3, toVarchar),
    TEXT_COLUMN(CODE_USL, toVarchar),
    TEXT_COLUMN(CODE_MD, toVarchar),
    DOUBLE_COLUMN(KOL_USL),
    DOUBLE_COLUMN(KOL_FACT),
    TEXT_COLUMN(ISH_MOV, toVarchar),
    TEXT_COLUMN(RES_GOSP, toVarchar),
    DOUBLE_COLUMN(TARIF_B),
    DOUBLE_COLUMN(TARIF_S),
    DOUBLE_COLUMN(TARIF_1K),
    DOUBLE_COLUMN(SUM_RUB),
    TEXT_COLUMN(VID_TR, toVarchar),
    SMALLINT_COLUMN(EXTR),
    TEXT_COLUMN(CODE_OTD, toVarchar),
    SMALLINT_COLUMN(SOUF),
    TEXT_COLUMN(SPEC_MD, toVarchar),
    TEXT_COLUMN(DOMC_TYPE, toVarchar),
    TEXT_COLUMN(OKATO_INS, toVarchar),
    TEXT_COLUMN(NOVOR, toVarchar),
    TEXT_COLUMN(CODE_LPU, toVarchar),
    TEXT_COLUMN(VID_SF, toVarchar),
    TEXT_COLUMN(NHISTORY, toVarchar),
    TEXT_COLUMN(PERSCODE, toVarchar),
    DATE_COLUMN(DATE_IN),
    DATE_COLUMN(DATE_OUT),
    DOUBLE_COLUMN(TARIF_D),
    TEXT_COLUMN(VID_KOEFF, toVarchar),
    TEXT_COLUMN(USL_TMP, toVarchar),
    DATE_COLUMN(BIRTHDAY),
    TEXT_COLUMN(SEX, toVarchar),
    TEXT_COLUMN(COUNTRY, toVarchar),
    TEXT_COLUMN(SEX_P, toVarchar),
    DATE_COLUMN(BIRTHDAY_P),
    SMALLINT_COLUMN(INV),
    DATE_COLUMN(DATE_NPR),
    SMALLINT_COLUMN(FOR_POM),
    SMALLINT_COLUMN(MSE),
    TEXT_COLUMN(P_CEL, toVarchar),
    SMALLINT_COLUMN(DN),
    DATE_COLUMN(TAL_P),
    SMALLINT_COLUMN(PROFIL_K),
    TEXT_COLUMN(NAPR_MO, toVarchar),
    TEXT_COLUMN(MKB0, toVarchar),
    SMALLINT_COLUMN(DS_ONK),
    DOUBLE_COLUMN(VAL_KOEFF),
    SMALLINT_COLUMN(C_ZAB),
    TEXT_COLUMN(CODE_NOM1, toVarchar),
    TEXT_COLUMN(CODE_NOM2, toVarchar),
    TEXT_COLUMN(CODE_NOM3, toVarchar),
    TEXT_COLUMN(VAL_TMP, toDouble),
    TEXT_COLUMN(TIME_FIX, toVarchar),
    TEXT_COLUMN(TIME_IN, toVarchar),
    TEXT_COLUMN(TIME_OUT, toVarchar),
    TEXT_COLUMN(DATE_FIX, toDate),
    TEXT_COLUMN(KATEG_MD, toVarchar),
    TEXT_COLUMN(POST_MD, toVarchar),
    TEXT_COLUMN(KOL_DEF, toDouble),
    TEXT_COLUMN(VID_PROV, toVarchar),
    TEXT_COLUMN(MED_AREA, toVarchar),
    TEXT_COLUMN(TAL_HMP, toVarchar),
    DATE_COLUMN(DATE_HMP),
    TEXT_COLUMN(MCOD_OUT, toVarchar),
    TEXT_COLUMN(NOM_NPR, toBigint),
    TEXT_COLUMN(SERIES, toVarchar),
    TEXT_COLUMN(NAME_MSK, toVarchar),
    TEXT_COLUMN(OKATO_NAS, toVarchar),
    TEXT_COLUMN(PR_LG, toVarchar),
    DOUBLE_COLUMN(EKMP),
    DOUBLE_COLUMN(MEE),
};

#undef UUID_COLUMN
#undef MARK_COLUMN
#undef TEXT_COLUMN
#undef DOUBLE_COLUMN
#undef SMALLINT_COLUMN
#undef DATE_COLUMN

// Number of entries in columns, and also the stride of the parameter numbers of a block line.
const int columnCount = int(sizeof(columns) / sizeof(columns[0]));

// Declared widths of text parameters: the characters of the longest value,
// rounded up, at most the columns' 256 (a longer value fails as it would
// in the single insert)
const int minWidth = 8;
const int maxWidth = 256;

// Doubles from 8 until it covers the longest value, stopping at 256: 0 or 5 characters give 8, 20
// give 32, 300 give 256.
int widthOf(int chars)
{
    int width = minWidth;
    while (width < chars && width < maxWidth)
        width *= 2;
    return width;
}

// Bytes of a parameter in the statement's message (UTF8 texts take up to
// four bytes a character), with its null indicator
int paramBytes(Kind kind, int width)
{
    // Each value adds 2 bytes of null indicator and a text 2 more of length, so VARCHAR(32) counts
    // 4 × 32 + 4 = 132 bytes.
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

// The SQL type of an EXECUTE BLOCK input parameter; a UUID travels as 16 raw octets.
QString paramType(Kind kind, int width)
{
    switch (kind)
    {
        case Kind::Uuid:
            return QStringLiteral("CHAR(16) CHARACTER SET OCTETS");
        case Kind::Mark:
            return QStringLiteral("TIMESTAMP");
        case Kind::Text:
            return QStringLiteral("VARCHAR(%1)").arg(width);
        case Kind::Double:
            return QStringLiteral("DOUBLE PRECISION");
        case Kind::Smallint:
            return QStringLiteral("SMALLINT");
        case Kind::Date:
            return QStringLiteral("DATE");
    }
    return QString();
}

// A block's input message is kept well below 64 KB
const int blockBytes = 60000;

} // namespace

const QString& stagingInsert()
{
    // Built once, on first use, and shared by all Staging objects.
    static const QString text = sql::insertIntoStatement("SYNC_TMP_DATA", stagingColumns);
    return text;
}

void bindItem(QSqlQuery& q, const DataItem& d)
{
    using namespace task;
    // Binds by placeholder name, so unlike insertOne() the order of the calls does not matter.
    auto bind = [&q](const char* name, const QVariant& value) {
        q.bindValue(QString::fromLatin1(name), value, QSql::In);
    };
    // The key and mark fields go through sql::bindValue; every other field gets the same task::
    // conversion as its entry in the columns table.
    sql::bindValue(q, ":GKEY", d.GKEY);
    sql::bindValue(q, ":IDSL", d.IDSL);
    sql::bindValue(q, ":TIME_MARK", d.TIME_MARK);
    bind(":OT_PER", toVarchar(d.OT_PER));
    bind(":MSK_OT", toVarchar(d.MSK_OT));
    bind(":CODE_MSK", toVarchar(d.CODE_MSK));
    bind(":VID_MP", toVarchar(d.VID_MP));
    bind(":USL_OK", toVarchar(d.USL_OK));
    bind(":PROFIL", toVarchar(d.PROFIL));
    bind(":MKB1", toVarchar(d.MKB1));
    bind(":MKB2", toVarchar(d.MKB2));
    bind(":MKB3", toVarchar(d.MKB3));
    bind(":CODE_USL", toVarchar(d.CODE_USL));
    bind(":CODE_MD", toVarchar(d.CODE_MD));
    bind(":KOL_USL", toDouble(d.KOL_USL));
    bind(":KOL_FACT", toDouble(d.KOL_FACT));
    bind(":ISH_MOV", toVarchar(d.ISH_MOV));
    bind(":RES_GOSP", toVarchar(d.RES_GOSP));
    bind(":TARIF_B", toDouble(d.TARIF_B));
    bind(":TARIF_S", toDouble(d.TARIF_S));
    bind(":TARIF_1K", toDouble(d.TARIF_1K));
    bind(":SUM_RUB", toDouble(d.SUM_RUB));
    bind(":VID_TR", toVarchar(d.VID_TR));
    bind(":EXTR", toSmallint(d.EXTR));
    bind(":CODE_OTD", toVarchar(d.CODE_OTD));
    bind(":SOUF", toSmallint(d.SOUF));
    bind(":SPEC_MD", toVarchar(d.SPEC_MD));
    bind(":DOMC_TYPE", toVarchar(d.DOMC_TYPE));
    bind(":OKATO_INS", toVarchar(d.OKATO_INS));
    bind(":NOVOR", toVarchar(d.NOVOR));
    bind(":CODE_LPU", toVarchar(d.CODE_LPU));
    bind(":VID_SF", toVarchar(d.VID_SF));
    bind(":NHISTORY", toVarchar(d.NHISTORY));
    bind(":PERSCODE", toVarchar(d.PERSCODE));
    bind(":DATE_IN", toDate(d.DATE_IN));
    bind(":DATE_OUT", toDate(d.DATE_OUT));
    bind(":TARIF_D", toDouble(d.TARIF_D));
    bind(":VID_KOEFF", toVarchar(d.VID_KOEFF));
    bind(":USL_TMP", toVarchar(d.USL_TMP));
    bind(":BIRTHDAY", toDate(d.BIRTHDAY));
    bind(":SEX", toVarchar(d.SEX));
    bind(":COUNTRY", toVarchar(d.COUNTRY));
    bind(":SEX_P", toVarchar(d.SEX_P));
    bind(":BIRTHDAY_P", toDate(d.BIRTHDAY_P));
    bind(":INV", toSmallint(d.INV));
    bind(":DATE_NPR", toDate(d.DATE_NPR));
    bind(":FOR_POM", toSmallint(d.FOR_POM));
    bind(":MSE", toSmallint(d.MSE));
    bind(":P_CEL", toVarchar(d.P_CEL));
    bind(":DN", toSmallint(d.DN));
    bind(":TAL_P", toDate(d.TAL_P));
    bind(":PROFIL_K", toSmallint(d.PROFIL_K));
    bind(":NAPR_MO", toVarchar(d.NAPR_MO));
    bind(":MKB0", toVarchar(d.MKB0));
    bind(":DS_ONK", toSmallint(d.DS_ONK));
    bind(":VAL_KOEFF", toDouble(d.VAL_KOEFF));
    bind(":C_ZAB", toSmallint(d.C_ZAB));
    bind(":CODE_NOM1", toVarchar(d.CODE_NOM1));
    bind(":CODE_NOM2", toVarchar(d.CODE_NOM2));
    bind(":CODE_NOM3", toVarchar(d.CODE_NOM3));
    bind(":VAL_TMP", toDouble(d.VAL_TMP));
    bind(":TIME_FIX", toVarchar(d.TIME_FIX));
    bind(":TIME_IN", toVarchar(d.TIME_IN));
    bind(":TIME_OUT", toVarchar(d.TIME_OUT));
    bind(":DATE_FIX", toDate(d.DATE_FIX));
    bind(":KATEG_MD", toVarchar(d.KATEG_MD));
    bind(":POST_MD", toVarchar(d.POST_MD));
    bind(":KOL_DEF", toDouble(d.KOL_DEF));
    bind(":VID_PROV", toVarchar(d.VID_PROV));
    bind(":MED_AREA", toVarchar(d.MED_AREA));
    bind(":TAL_HMP", toVarchar(d.TAL_HMP));
    bind(":DATE_HMP", toDate(d.DATE_HMP));
    bind(":MCOD_OUT", toVarchar(d.MCOD_OUT));
    bind(":NOM_NPR", toBigint(d.NOM_NPR));
    bind(":SERIES", toVarchar(d.SERIES));
    bind(":NAME_MSK", toVarchar(d.NAME_MSK));
    bind(":OKATO_NAS", toVarchar(d.OKATO_NAS));
    bind(":PR_LG", toVarchar(d.PR_LG));
    bind(":EKMP", toDouble(d.EKMP));
    bind(":MEE", toDouble(d.MEE));
}

} // namespace dornsync

namespace dornsync {

size_t Staging::KeyHash::operator() (const Key& k) const
{
    // XOR of the three parts' hashes; equal keys always hash equal, which is all the set needs.
    return qHash(k.gkey) ^ std::hash<qint64>()(k.mark) ^ size_t(k.hasMark);
}

Staging::Key Staging::keyOf(const DataItem& d)
{
    // As the driver stores them: a nil GKEY and an invalid mark are NULL,
    // a mark is stored as its local date and time of day
    Key k;
    k.gkey = d.GKEY;
    // An invalid mark leaves hasMark false and mark 0, so all such lines with one GKEY share a
    // key.
    if (d.TIME_MARK.isValid())
    {
        const ISC_TIMESTAMP ts = db::firebird::toTimeStamp(d.TIME_MARK);
        // The date's day number goes into the high 32 bits and the time of day, in ten-thousandths
        // of a second, into the low 32; e.g. day 60000 at 01:00:00 (time 36000000) gives 60000 ×
        // 2^32 + 36000000.
        k.mark = (qint64(ts.timestamp_date) << 32) | qint64(ts.timestamp_time);
        k.hasMark = true;
    }
    return k;
}

Staging::Staging(const db::firebird::Transaction::Ptr& transact) : _transact(transact)
{}

Staging::~Staging()
{
    qDeleteAll(_blocks);
}

bool Staging::prepare(const QList<DataItem>& items)
{
    // The single-line insert is prepared once per Staging; a failed prepare leaves it unset so the
    // next packet tries again.
    if (!_single)
    {
        _single.reset(new QSqlQuery(db::firebird::createResult(_transact)));
        if (!_single->prepare(stagingInsert()))
        {
            _single.reset();
            return false;
        }
    }

    // The text widths of the packet, never narrower than before, so that
    // a month's packets mostly share one statement
    QByteArray widths(columnCount, 0);
    // The message size of one line at these widths.
    int rowBytes = 0;
    for (int c = 0; c < columnCount; ++c)
    {
        int width = 0;
        if (columns[c].kind == Kind::Text)
        {
            int chars = 0;
            for (const DataItem& item : items)
                chars = qMax(chars, columns[c].width(item));
            // A width never drops below the last packet's: e.g. a stored code 4 (32 characters)
            // and a longest value of 10 characters keep 32, not widthOf(10) = 16.
            width = qMax(widthOf(chars), _widths.isEmpty() ? 0 : int(uchar(_widths[c])) * minWidth);
            // Stored in units of 8 so that the widest, 256, fits a byte as 32.
            widths[c] = char(width / minWidth);
        }
        // Non-text columns pass width 0, which paramBytes() does not use for them.
        rowBytes += paramBytes(columns[c].kind, width);
    }
    _widths = widths;
    // Lines per block, from 1 to maxBlockRows; e.g. a rowBytes of 3000 gives 60000 / 3000 = 20
    // lines.
    _blockRows = qBound(1, blockBytes / rowBytes, int(maxBlockRows));
    // A one-line block gains nothing and a packet shorter than a block cannot fill one, so such
    // packets go line by line through _single.
    if (_blockRows == 1 || items.count() < _blockRows)
    {
        _block = nullptr;
        return true;
    }

    // The cache key is the widths plus the line count, so packets of the same shape reuse one
    // prepared block.
    QByteArray shape = widths;
    shape.append(char(_blockRows));
    _block = _blocks.value(shape);
    if (_block)
        return true;

    // The parameter list and the body are built in one pass over lines and columns.
    QString params;
    QString body;
    for (int r = 0; r < _blockRows; ++r)
    {
        body += QStringLiteral(" INSERT INTO SYNC_TMP_DATA (%1) VALUES (")
                    .arg(QLatin1String(stagingColumns));
        for (int c = 0; c < columnCount; ++c)
        {
            // Parameters are numbered row-major, line r column c as P(r × columnCount + c), the
            // very index insert() binds by; e.g. the second line's GKEY is P(columnCount).
            const QString name = QStringLiteral("P%1").arg(r * columnCount + c);
            if (!params.isEmpty())
                params += QLatin1Char(',');
            // Declares each input as "Pn TYPE = ?", text ones at the packet's width.
            params += name + QLatin1Char(' ')
                      + paramType(columns[c].kind, int(uchar(widths[c])) * minWidth)
                      + QStringLiteral(" = ?");
            if (c > 0)
                body += QLatin1Char(',');
            // Each INSERT of the body takes its own line's parameters as :Pn.
            body += QLatin1Char(':') + name;
        }
        body += QStringLiteral(");");
    }
    // Cast to the Firebird result class to reach prepareAsWritten().
    auto* result = static_cast<db::firebird::Result*>(db::firebird::createResult(_transact));
    auto* block = new QSqlQuery(result);
    // A failed prepare caches nothing, so the next packet of this shape builds the block again.
    if (!result->prepareAsWritten(QStringLiteral("EXECUTE BLOCK (") + params
                                  + QStringLiteral(") AS BEGIN") + body + QStringLiteral(" END")))
    {
        delete block;
        return false;
    }
    _blocks.insert(shape, block);
    _block = block;
    return true;
}

int Staging::nextRows(int remaining) const
{
    // E.g. with 20-line blocks, 45 or 25 lines left give 20, while 5 left give 1.
    return (_block && remaining >= _blockRows) ? _blockRows : 1;
}

bool Staging::insertOne(const DataItem& item)
{
    // Binds by position in table order; the key is recorded only after the insert succeeded.
    for (int c = 0; c < columnCount; ++c)
        _single->bindValue(c, columns[c].value(item), QSql::In);
    if (!_single->exec())
        return false;
    _keys.insert(keyOf(item));
    return true;
}

bool Staging::insert(const QList<DataItem>& items, int from, int rows, int& failed)
{
    // Stays -1 unless a single line fails, when it holds that line's index in items.
    failed = -1;
    // The block is used only for a full block of lines; any other count goes line by line.
    if (rows == _blockRows && _block)
    {
        for (int r = 0; r < rows; ++r)
        {
            const DataItem& item = items.at(from + r);
            const int base = r * columnCount;
            for (int c = 0; c < columnCount; ++c)
                _block->bindValue(base + c, columns[c].value(item), QSql::In);
        }
        if (_block->exec())
        {
            // Keys are added only once the whole block succeeded.
            for (int r = 0; r < rows; ++r)
                _keys.insert(keyOf(items.at(from + r)));
            return true;
        }
        // The failed block left nothing behind: the lines one by one, to
        // find the one that fails
    }
    for (int r = 0; r < rows; ++r)
    {
        if (!insertOne(items.at(from + r)))
        {
            failed = from + r;
            return false;
        }
    }
    return true;
}

} // namespace dornsync
