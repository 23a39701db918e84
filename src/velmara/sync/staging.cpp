#include "staging.h"

#include "database/sql_func.h"
#include "tasks/utils.h"

using namespace communication::data;

namespace dornsync {

namespace {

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

} // namespace

const QString& stagingInsert()
{
    static const QString text = sql::insertIntoStatement("SYNC_TMP_DATA", stagingColumns);
    return text;
}

void bindItem(QSqlQuery& q, const DataItem& d)
{
    using namespace task;
    auto bind = [&q](const char* name, const QVariant& value) {
        q.bindValue(QString::fromLatin1(name), value, QSql::In);
    };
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
