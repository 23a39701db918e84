#pragma once

// Claim record of the fund server's register, as it arrives in the items of
// a GetSyncData answer. Texts are kept as they came; the rules of storing
// them (no value for empty, "NA" and "None"; the seven date fields as local
// calendar dates) are the helpers below.
//
// Numbers are parsed by the shared JSON reader with RapidJSON's normal (not
// full) precision, on purpose: a decimal of up to 15 significant digits and
// a small exponent, as the fund's amounts are, is converted by one correctly
// rounded operation and arrives exactly; only longer digit strings may
// differ in the last bit, which no use of these fields can notice. Full
// precision would slow down every packet for nothing.

#include "shared/qt/communication/serialization/json.h"
#include "shared/qt/quuidex.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace communication {
namespace data {

struct DataItem
{
    QUuidEx GKEY;        // record key; scores are stored under it
    QUuidEx IDSL;        // claim the record belongs to
    QDateTime TIME_MARK; // time mark at the fund server
    QString OT_PER;      // reporting period, as text
    QString MSK_OT;
    QString CODE_MSK;
    QString VID_MP; // kind of medical care
    QString USL_OK;
    QString PROFIL; // medical profile
    QString MKB1;   // main diagnosis
    QString MKB2;
    QString MKB3;
    QString CODE_USL;
    QString CODE_MD;
    double KOL_USL = {0.0};
    double KOL_FACT = {0.0};
    QString ISH_MOV;
    QString RES_GOSP;
    double TARIF_B = {0.0};
    double TARIF_S = {0.0};
    double TARIF_1K = {0.0};
    double SUM_RUB = {0.0}; // amount of the record
    QString VID_TR;
    qint16 EXTR = {0};
    QString CODE_OTD;
    qint16 SOUF = {0};
    QString SPEC_MD;
    QString DOMC_TYPE;
    QString OKATO_INS;
    QString NOVOR;
    QString CODE_LPU; // clinic code
    QString VID_SF;
    QString NHISTORY;
    QString PERSCODE;
    qint32 DATE_IN = {0}; // dates: seconds since the epoch, 0 = none (toDate)
    qint32 DATE_OUT = {0};
    double TARIF_D = {0.0};
    QString VID_KOEFF;
    QString USL_TMP;
    qint32 BIRTHDAY = {0};
    QString SEX;
    QString COUNTRY;
    QString SEX_P;
    qint32 BIRTHDAY_P = {0};
    qint16 INV = {0};
    qint32 DATE_NPR = {0};
    qint16 FOR_POM = {0};
    qint16 MSE = {0};
    QString P_CEL;
    qint16 DN = {0};
    qint32 TAL_P = {0};
    qint16 PROFIL_K = {0};
    QString NAPR_MO;
    QString MKB0;
    qint16 DS_ONK = {0};
    double VAL_KOEFF = {0.0};
    qint16 C_ZAB = {0};
    QString CODE_NOM1; // optional keys from here to PR_LG
    QString CODE_NOM2;
    QString CODE_NOM3;
    QString VAL_TMP;
    QString TIME_FIX;
    QString TIME_IN;
    QString TIME_OUT;
    QString DATE_FIX;
    QString KATEG_MD;
    QString POST_MD;
    QString KOL_DEF;
    QString VID_PROV;
    QString MED_AREA;
    QString TAL_HMP;
    qint32 DATE_HMP = {0};
    QString MCOD_OUT;
    QString NOM_NPR;
    QString SERIES;
    QString NAME_MSK;
    QString OKATO_NAS;
    QString PR_LG;
    double EKMP = {0.0}; // expertise outcomes: < 0 not examined, 0 no defects, > 0 defects
    double MEE = {0.0};

    // True when a text field is stored as no value: empty, "NA" or "None"
    static bool isNoValue(const QString& text);

    // Calendar date in local time of a date field; 0 gives a null date
    static QDate toDate(qint32 secondsSinceEpoch);

    // Expertise outcome (MEE, EKMP): examined when not negative, defective
    // when positive
    static bool isExamined(double outcome) { return outcome >= 0.0; }
    static bool isDefective(double outcome) { return outcome > 0.0; }

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(GKEY)
        J_SERIALIZE_ITEM(IDSL)
        J_SERIALIZE_ITEM(TIME_MARK)
        J_SERIALIZE_ITEM(OT_PER)
        J_SERIALIZE_ITEM(MSK_OT)
        J_SERIALIZE_ITEM(CODE_MSK)
        J_SERIALIZE_ITEM(VID_MP)
        J_SERIALIZE_ITEM(USL_OK)
        J_SERIALIZE_ITEM(PROFIL)
        J_SERIALIZE_ITEM(MKB1)
        J_SERIALIZE_ITEM(MKB2)
        J_SERIALIZE_ITEM(MKB3)
        J_SERIALIZE_ITEM(CODE_USL)
        J_SERIALIZE_ITEM(CODE_MD)
        J_SERIALIZE_ITEM(KOL_USL)
        J_SERIALIZE_ITEM(KOL_FACT)
        J_SERIALIZE_ITEM(ISH_MOV)
        J_SERIALIZE_ITEM(RES_GOSP)
        J_SERIALIZE_ITEM(TARIF_B)
        J_SERIALIZE_ITEM(TARIF_S)
        J_SERIALIZE_ITEM(TARIF_1K)
        J_SERIALIZE_ITEM(SUM_RUB)
        J_SERIALIZE_ITEM(VID_TR)
        J_SERIALIZE_ITEM(EXTR)
        J_SERIALIZE_ITEM(CODE_OTD)
        J_SERIALIZE_ITEM(SOUF)
        J_SERIALIZE_ITEM(SPEC_MD)
        J_SERIALIZE_ITEM(DOMC_TYPE)
        J_SERIALIZE_ITEM(OKATO_INS)
        J_SERIALIZE_ITEM(NOVOR)
        J_SERIALIZE_ITEM(CODE_LPU)
        J_SERIALIZE_ITEM(VID_SF)
        J_SERIALIZE_ITEM(NHISTORY)
        J_SERIALIZE_ITEM(PERSCODE)
        J_SERIALIZE_ITEM(DATE_IN)
        J_SERIALIZE_ITEM(DATE_OUT)
        J_SERIALIZE_ITEM(TARIF_D)
        J_SERIALIZE_ITEM(VID_KOEFF)
        J_SERIALIZE_ITEM(USL_TMP)
        J_SERIALIZE_ITEM(BIRTHDAY)
        J_SERIALIZE_ITEM(SEX)
        J_SERIALIZE_ITEM(COUNTRY)
        J_SERIALIZE_ITEM(SEX_P)
        J_SERIALIZE_ITEM(BIRTHDAY_P)
        J_SERIALIZE_ITEM(INV)
        J_SERIALIZE_ITEM(DATE_NPR)
        J_SERIALIZE_ITEM(FOR_POM)
        J_SERIALIZE_ITEM(MSE)
        J_SERIALIZE_ITEM(P_CEL)
        J_SERIALIZE_ITEM(DN)
        J_SERIALIZE_ITEM(TAL_P)
        J_SERIALIZE_ITEM(PROFIL_K)
        J_SERIALIZE_ITEM(NAPR_MO)
        J_SERIALIZE_ITEM(MKB0)
        J_SERIALIZE_ITEM(DS_ONK)
        J_SERIALIZE_ITEM(VAL_KOEFF)
        J_SERIALIZE_ITEM(C_ZAB)
        J_SERIALIZE_OPT(CODE_NOM1)
        J_SERIALIZE_OPT(CODE_NOM2)
        J_SERIALIZE_OPT(CODE_NOM3)
        J_SERIALIZE_OPT(VAL_TMP)
        J_SERIALIZE_OPT(TIME_FIX)
        J_SERIALIZE_OPT(TIME_IN)
        J_SERIALIZE_OPT(TIME_OUT)
        J_SERIALIZE_OPT(DATE_FIX)
        J_SERIALIZE_OPT(KATEG_MD)
        J_SERIALIZE_OPT(POST_MD)
        J_SERIALIZE_OPT(KOL_DEF)
        J_SERIALIZE_OPT(VID_PROV)
        J_SERIALIZE_OPT(MED_AREA)
        J_SERIALIZE_OPT(TAL_HMP)
        J_SERIALIZE_OPT(DATE_HMP)
        J_SERIALIZE_OPT(MCOD_OUT)
        J_SERIALIZE_OPT(NOM_NPR)
        J_SERIALIZE_OPT(SERIES)
        J_SERIALIZE_OPT(NAME_MSK)
        J_SERIALIZE_OPT(OKATO_NAS)
        J_SERIALIZE_OPT(PR_LG)
        J_SERIALIZE_ITEM(EKMP)
        J_SERIALIZE_ITEM(MEE)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
