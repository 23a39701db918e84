/*
 * Holds the fixed feature column list and turns it into names, SELECT text, column indexes and
 * semicolon-separated dump lines, along with the conversion of column values to rounded floats.
 * featureNames parses the list once into a function-local static. rowsStatement, featureIndexes
 * and dumpHeader all follow its order with KOL_DEF last, so a dump header lines up with the matrix
 * columns.
 */
#include "features.h"

#include <QSqlRecord>

#include <cmath>

namespace task {

const char* const featureList =
    "MSK_OT_ORD, VID_MP_ORD, USL_OK_ORD, PROFIL_ORD, MKB1_ORD, MKB2_ORD, CODE_USL_ORD,"
    " CODE_MD_ORD, KOL_USL, KOL_FACT, ISH_MOV_ORD, RES_GOSP_ORD, TARIF_B, TARIF_S,"
    " VID_TR_ORD, EXTR_ORD, SPEC_MD_ORD, DOMC_TYPE_ORD, CODE_LPU_ORD, VID_SF_ORD,"
    " PERSCODE_ORD, VID_KOEFF, USL_TMP, SEX, FOR_POM, P_CEL_ORD, DN_ORD, MKB0_ORD, DS_ONK,"
    " MKB1SS_ORD, MKB1S_ORD, DATE_NPR_OF_WEEK, DATE_NPR_MONTH, DATE_NPR_DIF,"
    " DATE_IN_OF_WEEK, DATE_IN_MONTH, DATE_OUT_OF_WEEK, DATE_OUT_MONTH, DATE_DIFF, OLD_VAR,"
    " KOL_USL_per_Day, KOL_FACT_per_Day, DATE_NPR_DIF_RATE, KOL_USLKOL_FACT, TARIF_BTARIF_D,"
    " TARIF_BSUM_RUB, KOL_USLKOL_FACT_p, TARIF_BSUM_RUB_p, KOL_USL_rate, KOL_FACT_rate,"
    " DIF_OT, AGGR_LPU_KOL_DEF, AGGR_LPU_COUNT, AGGR_LPU_RATE, AGGR_MSK_OT_KOL_DEF,"
    " AGGR_MSK_OT_COUNT, AGGR_MSK_OT_RATE, OKATO_INS_ORD, CODE_MSK_ORD, SUM_PER_DAY";

const QStringList& featureNames()
{
    static const QStringList names = [] {
        QStringList list;
        // The list has spaces after its commas, so each piece is trimmed.
        for (const QString& name : QString::fromLatin1(featureList).split(','))
            list.append(name.trimmed());
        return list;
    }();
    return names;
}

int featureCount()
{
    return int(featureNames().size());
}

float featureValue(const QVariant& v)
{
    if (v.isNull())
        return 0;

    double f = 0;
    // Types other than the listed ones, such as bool, give 0.
    switch (v.metaType().id())
    {
        case QMetaType::QString:
        {
            bool ok = false;
            f = v.toString().toFloat(&ok);
            if (!ok)
                return 0;
            break;
        }
        case QMetaType::Double:
        case QMetaType::Int:
        case QMetaType::LongLong:
            f = float(v.toDouble());
            break;
        default:
            return 0;
    }
    // Example: 0.123456789 becomes 12345.6789, rounds to 12346 and gives 0.12346.
    return float(std::round(f * 100000.0) / 100000.0);
}

float toFloat(const QSqlRecord& record, const QString& name)
{
    const int idx = record.indexOf(name.trimmed());
    if (idx < 0)
        return 0;
    return featureValue(record.value(idx));
}

// Feature indexes come first and extra ones after, so position k of indexes is matrix column k; on
// a missing name, indexes keeps what was found before it.
bool featureIndexes(const QSqlQuery& q, const QStringList& extra, std::vector<int>& indexes)
{
    const QSqlRecord rec = q.record();
    indexes.clear();
    for (const QStringList* names : {&featureNames(), &extra})
        for (const QString& name : *names)
        {
            const int idx = rec.indexOf(name);
            if (idx < 0)
                return false;
            indexes.push_back(idx);
        }
    return true;
}

QString rowsStatement(const char* keys, const char* procedure, int kind)
{
    // keys is pasted as given, so it must be empty or end with ", "; for example "ID, " gives
    // "SELECT ID, MSK_OT_ORD, ...".
    QString sql = QString("SELECT ") + keys;
    for (const QString& name : featureNames())
        sql += name + ", ";
    sql += QString("KOL_DEF FROM %1(:MODEL_ID, :PERIOD_BEGIN, :PERIOD_END, %2);")
               .arg(QString::fromLatin1(procedure))
               .arg(kind);
    return sql;
}

QByteArray dumpHeader()
{
    QByteArray header;
    for (const QString& name : featureNames())
        header += name.toLatin1() + ';';
    header += "KOL_DEF\n";
    return header;
}

void dumpValue(QByteArray& line, float value)
{
    char buf[32];
    // %g of a float fits in the buffer, and the return of snprintf is the length appended.
    const int n = std::snprintf(buf, sizeof(buf), "%g", double(value));
    line.append(buf, n);
}

void dumpFeatures(QByteArray& line, const Ret2DArray& data, qint64 row)
{
    line.clear();
    for (int c = 0; c < data.columns(); ++c)
    {
        dumpValue(line, data.at(qint32(row), c));
        line += ';';
    }
}

} // namespace task
