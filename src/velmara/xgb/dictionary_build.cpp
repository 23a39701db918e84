/*
 * Replaces a model's MODEL_DICTIONARY rows with the codes of the dictionary fields of the
 * SYNC_DATA lines in a period, each with its count and its rank within its field. buildDictionary
 * deletes the old rows and reads every field in one SELECT. It then counts each text per field,
 * merges texts that differ only in trailing spaces under keyOf, ranks them by count and then by
 * codeLess, and inserts them through EXECUTE BLOCK statements built by prepareBlock. Every
 * statement runs in the caller's transaction, and on any failure the function returns false and
 * leaves the commit or rollback to the caller.
 */
#include "dictionary_build.h"

#include "database/connect.h"
#include "database/firebird_result.h"
#include "database/sql_func.h"

#include <QHash>
#include <QSqlQuery>
#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

namespace task {

namespace {

// The dictionary fields and the text of their codes, as DICTIONARY_CODES
// reads them
struct Field
{
    const char* name;
    // Expression selected for the field; its position in fields is its column index in the SELECT,
    // so q.value(f) reads field f.
    const char* expr;
};

const Field fields[] = {
    {"MSK_OT", "S.MSK_OT"},
    {"VID_MP", "S.VID_MP"},
    {"USL_OK", "S.USL_OK"},
    {"PROFIL", "S.PROFIL"},
    {"MKB1", "S.MKB1"},
    {"MKB2", "S.MKB2"},
    {"CODE_USL", "S.CODE_USL"},
    {"CODE_MD", "S.CODE_MD"},
    {"ISH_MOV", "S.ISH_MOV"},
    {"RES_GOSP", "S.RES_GOSP"},
    {"VID_TR", "S.VID_TR"},
    {"EXTR", "CAST(S.EXTR AS VARCHAR(8))"},
    {"SPEC_MD", "S.SPEC_MD"},
    {"DOMC_TYPE", "S.DOMC_TYPE"},
    {"CODE_LPU", "S.CODE_LPU"},
    {"VID_SF", "S.VID_SF"},
    {"PERSCODE", "S.PERSCODE"},
    {"P_CEL", "S.P_CEL"},
    {"DN", "CAST(S.DN AS VARCHAR(8))"},
    {"MKB0", "S.MKB0"},
    {"MKB1SS", "SUBSTRING(S.MKB1 FROM 1 FOR 3)"},
    {"MKB1S", "SUBSTRING(S.MKB1 FROM 1 FOR 1)"},
    {"OKATO_INS", "S.OKATO_INS"},
    {"CODE_MSK", "S.CODE_MSK"},
};
const int fieldCount = int(sizeof(fields) / sizeof(fields[0]));

// One merged code of a field; rows point at these values inside the hash, which is not changed
// after ranking, so the pointers stay valid.
struct Code
{
    QString text;
    int last = 0;   // the last line read with the text
    QByteArray key; // UTF-8 without trailing spaces
    // Sum of the line counts of every text merged into this code.
    int count = 0;
};

struct Row
{
    int field;
    const Code* code;
    int ord;
};

// A block's input message stays well below 64 KB, its text below 64 KB
const int blockBytes = 60000;
const int maxBlockRows = 200;

QByteArray keyOf(const QString& code)
{
    QByteArray key = code.toUtf8();
    int n = key.size();
    // Only ' ' is stripped, so "A1  " becomes "A1" while a trailing tab stays.
    while (n > 0 && key[n - 1] == ' ')
        --n;
    key.truncate(n);
    return key;
}

// An insert of the given number of rows with codes up to width characters
QSqlQuery* prepareBlock(const db::firebird::Transaction::Ptr& transact, int rows, int width)
{
    // Parameter 0 is the model id, then each row r adds its F, C, O and N parameters in that
    // order, the positional order that the binds in buildDictionary follow.
    QString params = QStringLiteral("M CHAR(16) CHARACTER SET OCTETS = ?");
    QString body;
    for (int r = 0; r < rows; ++r)
    {
        params += QStringLiteral(
                      ", F%1 VARCHAR(10) = ?, C%1 VARCHAR(%2) = ?, O%1 INTEGER = ?,"
                      " N%1 INTEGER = ?")
                      .arg(r)
                      .arg(width);
        body += QStringLiteral(
                    " INSERT INTO MODEL_DICTIONARY (MODEL_ID, FIELD_NAME, CODE, ORD, CNT)"
                    " VALUES (:M, :F%1, :C%1, :O%1, :N%1);")
                    .arg(r);
    }
    auto* result = static_cast<db::firebird::Result*>(db::firebird::createResult(transact));
    auto* block = new QSqlQuery(result);
    // On failure the query is deleted along with the result it took; the caller owns a returned
    // query.
    if (!result->prepareAsWritten(QStringLiteral("EXECUTE BLOCK (") + params
                                  + QStringLiteral(") AS BEGIN") + body + QStringLiteral(" END")))
    {
        delete block;
        return nullptr;
    }
    return block;
}

} // namespace

// Bytes at the same position decide first; past the shorter key, the first non-space byte of the
// longer one is compared with a space, so "A" sorts before "A  B" and equals "A   " both ways.
bool codeLess(const QByteArray& a, const QByteArray& b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i])
            return uchar(a[i]) < uchar(b[i]);
    for (int i = n; i < a.size(); ++i)
        if (a[i] != ' ')
            return uchar(a[i]) < uchar(' ');
    for (int i = n; i < b.size(); ++i)
        if (b[i] != ' ')
            return uchar(' ') < uchar(b[i]);
    return false;
}

bool buildDictionary(const db::firebird::Transaction::Ptr& transact, const QUuidEx& model,
                     const QDateTime& periodBegin, const QDateTime& periodEnd)
{
    // The model's earlier rows go first, so a rebuild replaces them rather than adding to them.
    QSqlQuery q {db::firebird::createResult(transact)};
    if (!sql::exec(q, "DELETE FROM MODEL_DICTIONARY WHERE MODEL_ID = ?", model))
        return false;

    QString select = QStringLiteral("SELECT ");
    for (int f = 0; f < fieldCount; ++f)
        select += (f ? QStringLiteral(", ") : QString()) + QLatin1String(fields[f].expr);
    select += QStringLiteral(" FROM SYNC_DATA S WHERE S.DATE_OT_PER BETWEEN ? AND ?");
    if (!sql::exec(q, select, periodBegin, periodEnd))
        return false;

    // The lines per text (and the last line read with it), then per code:
    // texts that differ only in trailing spaces are one code for the
    // database, which keeps any one of them; here the text read last
    struct Seen
    {
        int count = 0;
        int last = 0;
    };
    std::vector<QHash<QString, Seen>> lines(fieldCount);
    int line = 0;
    while (q.next())
    {
        ++line;
        for (int f = 0; f < fieldCount; ++f)
        {
            const QVariant v = q.value(f);
            if (v.isNull())
                continue;
            Seen& seen = lines[f][v.toString()];
            ++seen.count;
            seen.last = line;
        }
    }
    // Tells a fetch error from the end of the rows, so counts are never built from a partly read
    // result.
    if (sql::fetchFailed(q))
        return false;
    std::vector<QHash<QByteArray, Code>> counts(fieldCount);
    for (int f = 0; f < fieldCount; ++f)
        for (auto it = lines[f].cbegin(); it != lines[f].cend(); ++it)
        {
            Code& code = counts[f][keyOf(it.key())];
            if (it.value().last > code.last)
            {
                code.text = it.key();
                code.last = it.value().last;
            }
            code.count += it.value().count;
        }

    std::vector<Row> rows;
    // Starting at 1 keeps the declared VARCHAR width above 0 when every code is empty; one width
    // serves all fields.
    int width = 1;
    for (int f = 0; f < fieldCount; ++f)
    {
        std::vector<const Code*> ranked;
        ranked.reserve(counts[f].size());
        for (auto it = counts[f].begin(); it != counts[f].end(); ++it)
        {
            it->key = it.key();
            ranked.push_back(&it.value());
            width = std::max(width, int(it->text.size()));
        }
        std::sort(ranked.begin(), ranked.end(), [](const Code* a, const Code* b) {
            return a->count != b->count ? a->count > b->count : codeLess(a->key, b->key);
        });
        for (size_t i = 0; i < ranked.size(); ++i)
            rows.push_back({f, ranked[i], int(i) + 1});
    }

    // Inserts in blocks of as many rows as fit, the rest one block more
    const int rowBytes = 4 * 10 + 4 + 4 * width + 4 + 6 + 6;
    // Example: width 20 gives 140 bytes per row and (60000 - 18) / 140 = 428 rows, capped to 200;
    // width 100 gives 460 bytes and 130 rows.
    const int blockRows = std::max(1, std::min(maxBlockRows, (blockBytes - 18) / rowBytes));
    std::unique_ptr<QSqlQuery> block;
    int blockSize = 0;
    for (size_t from = 0; from < rows.size(); from += size_t(blockSize))
    {
        const int n = int(std::min<size_t>(size_t(blockRows), rows.size() - from));
        // A block is prepared again only when its size changes, so 450 rows at 200 per block run
        // as 200, 200 and 50 with two prepares.
        if (!block || n != blockSize)
        {
            block.reset(prepareBlock(transact, n, width));
            if (!block)
                return false;
            blockSize = n;
        }
        block->bindValue(0, sql::bindVariant(model), QSql::In);
        for (int r = 0; r < n; ++r)
        {
            const Row& row = rows[from + size_t(r)];
            block->bindValue(1 + 4 * r, QString::fromLatin1(fields[row.field].name), QSql::In);
            block->bindValue(2 + 4 * r, row.code->text, QSql::In);
            block->bindValue(3 + 4 * r, row.ord, QSql::In);
            block->bindValue(4 + 4 * r, row.code->count, QSql::In);
        }
        if (!block->exec())
            return false;
    }
    return true;
}

} // namespace task
