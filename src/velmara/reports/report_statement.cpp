#include "report_statement.h"

#include "database/sql_func.h"

using namespace communication;

namespace report {

namespace {

// The claims' codes are texts of the fund server: a numeric reference table
// is joined only on a code that is the digits of an INTEGER, so that a code
// that is no number keeps its row without a name instead of failing the
// conversion
const char* numericCode =
    "CASE WHEN TRIM(RESULT.CODE) SIMILAR TO '[0-9]{1,9}'"
    " OR (TRIM(RESULT.CODE) SIMILAR TO '[0-9]{10}' AND TRIM(RESULT.CODE) <= '2147483647')"
    " THEN CAST(TRIM(RESULT.CODE) AS INTEGER) END";

QString numericJoin(const char* table, const char* column)
{
    return QString(" LEFT JOIN %1 ON %1.%2 = %3").arg(table, column, numericCode);
}

// Group column, name column and reference join of a report type
struct TypePieces
{
    const char* group;
    const char* name;
    QString join;
};

TypePieces typePieces(ReportType type)
{
    switch (type)
    {
        case ReportType::Lpu:
            return {"SYNC_DATA.CODE_LPU", "NSI_LPU.SHORT_NAME", numericJoin("NSI_LPU", "CODE")};
        case ReportType::Mkb:
            return {"SYNC_DATA.MKB1", "NSI_MKB.MKB_NAME",
                    " LEFT JOIN NSI_MKB ON NSI_MKB.MKB_CODE = RESULT.CODE"};
        case ReportType::Vidmp:
            return {"SYNC_DATA.VID_MP", "NSI_VIDMP.VMPNAME", numericJoin("NSI_VIDMP", "ID")};
        case ReportType::MedProfile:
            return {"SYNC_DATA.PROFIL", "NSI_PROFILE.PRNAME", numericJoin("NSI_PROFILE", "ID")};
        default:
            // Nothing follows GROUP BY: such a statement does not prepare
            return {nullptr, "''", QString()};
    }
}

// Summed quantity and limited column of a ranging
struct RangingPieces
{
    const char* sum;
    const char* limited;
};

RangingPieces rangingPieces(ReportRanging ranging)
{
    switch (ranging)
    {
        case ReportRanging::MeeScores:
            return {"SCORE_DATA.MEE", "SCORE_DATA.MEE"};
        case ReportRanging::MeeRisk:
            return {"SCORE_DATA.MEE * SYNC_DATA.SUM_RUB", "SCORE_DATA.MEE"};
        case ReportRanging::EkmpScores:
            return {"SCORE_DATA.EKMP", "SCORE_DATA.EKMP"};
        case ReportRanging::EkmpRisk:
            return {"SCORE_DATA.EKMP * SYNC_DATA.SUM_RUB", "SCORE_DATA.EKMP"};
        default:
            return {"0", nullptr};
    }
}

// List conditions in their order: column, list text, parameter prefix
struct ListField
{
    const char* column;
    const QString data::Report::*list;
    const char* param;
};

const ListField listFields[] = {
    {"SYNC_DATA.MKB1", &data::Report::mkb, ":MKB_"},
    {"SYNC_DATA.CODE_LPU", &data::Report::lpu, ":LPU_"},
    {"SYNC_DATA.VID_MP", &data::Report::vidmp, ":VIDMP_"},
    {"SYNC_DATA.PROFIL", &data::Report::medProfile, ":PROFIL_"},
};

} // namespace

QStringList listValues(const QString& text)
{
    QStringList values;
    if (text.trimmed().isEmpty())
        return values;

    QString t = text;
    t.remove(QChar(' '));
    t.remove(QChar('\''));
    for (const QString& v : t.split(QChar(',')))
    {
        // An empty piece stands for the empty code, not for NULL
        const QString value = v.isNull() ? QString("") : v;
        if (!values.contains(value))
            values.append(value);
    }
    return values;
}

RankingStatement rankingStatement(const data::Report& report)
{
    const bool ascending = (report.sort == ReportSort::Ascending);
    const TypePieces type = typePieces(report.type);
    const RangingPieces ranging = rangingPieces(report.ranging);

    RankingStatement st;
    st.binds.append({":SCORE_ID", sql::bindVariant(report.scoreId)});

    QString where = "SCORE_DATA.SCORE_ID = :SCORE_ID";
    if (ranging.limited)
    {
        where += QString(" AND %1 %2 :SCORE_LIMIT").arg(ranging.limited, ascending ? "<=" : ">=");
        st.binds.append({":SCORE_LIMIT", QVariant(report.threshold)});
    }
    for (const ListField& field : listFields)
    {
        const QStringList values = listValues(report.*field.list);
        if (values.isEmpty())
            continue;
        QStringList params;
        for (int i = 0; i < values.count(); ++i)
        {
            const QString param = field.param + QString::number(i);
            params.append(param);
            st.binds.append({param, QVariant(values[i])});
        }
        where += QString(" AND %1 IN (%2)").arg(field.column, params.join(", "));
    }

    const QString group = type.group ? QString(type.group) : QString("0");
    const QString grouping = QString(
                                 "SELECT COUNT(%1) AS CNT, SUM(%2) AS PREDICT, %1 AS CODE"
                                 " FROM SCORE_DATA"
                                 " LEFT JOIN SYNC_DATA ON SYNC_DATA.GKEY = SCORE_DATA.GKEY"
                                 " WHERE %3"
                                 " GROUP BY %4")
                                 .arg(group, ranging.sum, where, type.group ? type.group : "");

    st.sql = QString(
                 "SELECT FIRST %1 RESULT.CNT, RESULT.PREDICT, RESULT.CODE, %2 AS NAME"
                 " FROM (%3) RESULT%4"
                 " ORDER BY RESULT.PREDICT %5")
                 .arg(report.recordCount)
                 .arg(type.name, grouping, type.join, ascending ? "ASC" : "DESC");
    return st;
}

} // namespace report
