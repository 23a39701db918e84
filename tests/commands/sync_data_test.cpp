// Fund claim record and the data synchronisation messages

#include "commands_support.h"

#include "commands/sync_data.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace communication;

namespace {

// All 80 keys in the writer's order
const QByteArray fullItem =
    "{"
    "\"GKEY\":\"0a4359c7-e1e0-4cb6-89be-9d798930dc2c\","
    "\"IDSL\":\"545535a0-ed69-4587-bdf7-f6cb19b8da60\",\"TIME_MARK\":1577826000123,"
    "\"OT_PER\":\"2019-12\",\"MSK_OT\":\"т5\",\"CODE_MSK\":\"v6\",\"VID_MP\":\"т7\",\"USL_OK\":\"v8\","
    "\"PROFIL\":\"т9\",\"MKB1\":\"J06.9\",\"MKB2\":\"т11\",\"MKB3\":\"v12\",\"CODE_USL\":\"т13\","
    "\"CODE_MD\":\"v14\",\"KOL_USL\":15.25,\"KOL_FACT\":16.25,\"ISH_MOV\":\"т17\",\"RES_GOSP\":\"v18\","
    "\"TARIF_B\":19.25,\"TARIF_S\":20.25,\"TARIF_1K\":21.25,\"SUM_RUB\":12345678.91,"
    "\"VID_TR\":\"т23\",\"EXTR\":24,\"CODE_OTD\":\"т25\",\"SOUF\":26,\"SPEC_MD\":\"т27\","
    "\"DOMC_TYPE\":\"v28\",\"OKATO_INS\":\"т29\",\"NOVOR\":\"v30\",\"CODE_LPU\":\"470001\","
    "\"VID_SF\":\"v32\",\"NHISTORY\":\"т33\",\"PERSCODE\":\"v34\",\"DATE_IN\":1577826000,"
    "\"DATE_OUT\":1577825999,\"TARIF_D\":37.25,\"VID_KOEFF\":\"v38\",\"USL_TMP\":\"т39\","
    "\"BIRTHDAY\":-315630000,\"SEX\":\"т41\",\"COUNTRY\":\"v42\",\"SEX_P\":\"т43\",\"BIRTHDAY_P\":0,"
    "\"INV\":45,\"DATE_NPR\":0,\"FOR_POM\":47,\"MSE\":48,\"P_CEL\":\"т49\",\"DN\":50,\"TAL_P\":0,"
    "\"PROFIL_K\":52,\"NAPR_MO\":\"т53\",\"MKB0\":\"v54\",\"DS_ONK\":55,\"VAL_KOEFF\":56.25,\"C_ZAB\":57,"
    "\"CODE_NOM1\":\"v58\",\"CODE_NOM2\":\"т59\",\"CODE_NOM3\":\"v60\",\"VAL_TMP\":\"None\","
    "\"TIME_FIX\":\"v62\",\"TIME_IN\":\"т63\",\"TIME_OUT\":\"v64\",\"DATE_FIX\":\"2019-12-31\","
    "\"KATEG_MD\":\"v66\",\"POST_MD\":\"т67\",\"KOL_DEF\":\"NA\",\"VID_PROV\":\"т69\",\"MED_AREA\":\"v70\","
    "\"TAL_HMP\":\"т71\",\"DATE_HMP\":1577912400,\"MCOD_OUT\":\"т73\",\"NOM_NPR\":\"12345678901\","
    "\"SERIES\":\"т75\",\"NAME_MSK\":\"v76\",\"OKATO_NAS\":\"т77\",\"PR_LG\":\"v78\",\"EKMP\":-1.0,"
    "\"MEE\":0.5"
    "}";

// The default DataItem JSON: text, uuid and TIME_MARK keys are null, floating fields 0.0, integer
// and seconds fields 0, all in the same key order as fullItem.
const QByteArray defaultItem =
    "{"
    "\"GKEY\":null,\"IDSL\":null,\"TIME_MARK\":null,\"OT_PER\":null,\"MSK_OT\":null,"
    "\"CODE_MSK\":null,\"VID_MP\":null,\"USL_OK\":null,\"PROFIL\":null,\"MKB1\":null,\"MKB2\":null,"
    "\"MKB3\":null,\"CODE_USL\":null,\"CODE_MD\":null,\"KOL_USL\":0.0,\"KOL_FACT\":0.0,"
    "\"ISH_MOV\":null,\"RES_GOSP\":null,\"TARIF_B\":0.0,\"TARIF_S\":0.0,\"TARIF_1K\":0.0,"
    "\"SUM_RUB\":0.0,\"VID_TR\":null,\"EXTR\":0,\"CODE_OTD\":null,\"SOUF\":0,\"SPEC_MD\":null,"
    "\"DOMC_TYPE\":null,\"OKATO_INS\":null,\"NOVOR\":null,\"CODE_LPU\":null,\"VID_SF\":null,"
    "\"NHISTORY\":null,\"PERSCODE\":null,\"DATE_IN\":0,\"DATE_OUT\":0,\"TARIF_D\":0.0,"
    "\"VID_KOEFF\":null,\"USL_TMP\":null,\"BIRTHDAY\":0,\"SEX\":null,\"COUNTRY\":null,\"SEX_P\":null,"
    "\"BIRTHDAY_P\":0,\"INV\":0,\"DATE_NPR\":0,\"FOR_POM\":0,\"MSE\":0,\"P_CEL\":null,\"DN\":0,"
    "\"TAL_P\":0,\"PROFIL_K\":0,\"NAPR_MO\":null,\"MKB0\":null,\"DS_ONK\":0,\"VAL_KOEFF\":0.0,"
    "\"C_ZAB\":0,\"CODE_NOM1\":null,\"CODE_NOM2\":null,\"CODE_NOM3\":null,\"VAL_TMP\":null,"
    "\"TIME_FIX\":null,\"TIME_IN\":null,\"TIME_OUT\":null,\"DATE_FIX\":null,\"KATEG_MD\":null,"
    "\"POST_MD\":null,\"KOL_DEF\":null,\"VID_PROV\":null,\"MED_AREA\":null,\"TAL_HMP\":null,"
    "\"DATE_HMP\":0,\"MCOD_OUT\":null,\"NOM_NPR\":null,\"SERIES\":null,\"NAME_MSK\":null,"
    "\"OKATO_NAS\":null,\"PR_LG\":null,\"EKMP\":0.0,\"MEE\":0.0"
    "}";

// The 21 keys a DataItem may lack when read; mandatoryOnly strips all of them and the read must
// still succeed.
const char* const optionalKeys[] = {
    "CODE_NOM1", "CODE_NOM2", "CODE_NOM3", "VAL_TMP", "TIME_FIX", "TIME_IN",   "TIME_OUT",
    "DATE_FIX",  "KATEG_MD",  "POST_MD",   "KOL_DEF", "VID_PROV", "MED_AREA",  "TAL_HMP",
    "DATE_HMP",  "MCOD_OUT",  "NOM_NPR",   "SERIES",  "NAME_MSK", "OKATO_NAS", "PR_LG"};

// The JSON without one key and its value (values hold no quotes or commas)
QByteArray withoutKey(const QByteArray& json, const char* key)
{
    // Works on QString so the regular expression runs over the Cyrillic texts as characters rather
    // than raw UTF-8 bytes.
    QString text = QString::fromUtf8(json);
    // The value is either a quoted string or any run of characters up to the next comma or closing
    // brace, followed by an optional comma. For "EXTR":24 the match takes in the comma after it
    // too, so no empty slot is left.
    const QRegularExpression re(QString("\"%1\":(\"[^\"]*\"|[^,}]*),?").arg(key));
    // Flags a key that is not in the text, so a misspelled name in a key list cannot pass
    // silently.
    EXPECT_TRUE(text.contains(re)) << key;
    text.remove(re);
    // Removing the last key leaves the comma of the key before it, as in ...,"EKMP":-1.0,} after
    // dropping MEE; this line makes the JSON valid again.
    text.replace(",}", "}");
    return text.toUtf8();
}

QByteArray mandatoryOnly()
{
    // Starts from fullItem so the kept keys keep their filled values; OnlyMandatoryKeys relies on
    // C_ZAB still being 57 and MEE being 0.5.
    QByteArray json = fullItem;
    for (const char* key : optionalKeys)
        json = withoutKey(json, key);
    return json;
}

QByteArray answerWith(const QByteArray& items)
{
    // Wraps an items text in a GetSyncData answer body. The stated count of 2 matches the two
    // items the callers pass, and an empty text gives an empty array.
    return "{\"period\":{\"begin\":1575147600000,\"end\":1577739600000},"
           "\"timeMark\":-2208999600000,\"count\":2,\"items\":["
           + items + "]}";
}

} // namespace

TEST(DataItem, DefaultRecord)
{
    EXPECT_EQ(data::DataItem().toJson(), defaultItem);
}

TEST(DataItem, AllKeys)
{
    data::DataItem item;
    ASSERT_TRUE(bool(item.fromJson(fullItem)));
    EXPECT_EQ(item.GKEY, QUuid("0a4359c7-e1e0-4cb6-89be-9d798930dc2c"));
    // TIME_MARK keeps milliseconds, since the trailing 123 survives, while DATE_IN and the other
    // date keys hold whole seconds as plain integers.
    EXPECT_EQ(item.TIME_MARK.toMSecsSinceEpoch(), 1577826000123);
    EXPECT_EQ(item.MKB1, QString("J06.9"));
    EXPECT_EQ(item.MSK_OT, QString("т5"));
    EXPECT_EQ(item.SUM_RUB, 12345678.91);
    EXPECT_EQ(item.EXTR, 24);
    EXPECT_EQ(item.DATE_IN, 1577826000);
    // Negative seconds are accepted, for dates before the epoch.
    EXPECT_EQ(item.BIRTHDAY, -315630000);
    // The no-value text is stored unchanged; isNoValue is what recognises it.
    EXPECT_EQ(item.KOL_DEF, QString("NA")); // kept as it came
    EXPECT_EQ(item.NOM_NPR, QString("12345678901"));
    EXPECT_EQ(item.DATE_HMP, 1577912400);
    EXPECT_EQ(item.PR_LG, QString("v78"));
    // An EKMP of -1.0 reads unchanged; ExpertiseOutcome shows that -1 means not examined.
    EXPECT_EQ(item.EKMP, -1.0);
    EXPECT_EQ(item.MEE, 0.5);

    // Written back byte for byte: key order, texts and numbers
    EXPECT_EQ(item.toJson(), fullItem);
}

TEST(DataItem, AmountsArriveExactly)
{
    // Normal-precision parsing: amounts of up to 15 digits come back bit for bit
    for (double amount : {0.1, 0.01, 1596.47, 12345678.91, 99999999999.99, 123456789012.345, -0.5})
    {
        data::DataItem item;
        // TARIF_B gets a tenth of the amount, so a second value with other digits, such as 159.647
        // from 1596.47, takes the same round trip.
        item.SUM_RUB = amount;
        item.TARIF_B = amount / 10;
        data::DataItem read;
        // Writes the item and reads the output into a fresh one; the checks below compare doubles
        // exactly, so any loss in writing or parsing fails them.
        ASSERT_TRUE(bool(read.fromJson(item.toJson()))) << amount;
        EXPECT_EQ(read.SUM_RUB, amount);
        EXPECT_EQ(read.TARIF_B, amount / 10);
    }
}

TEST(DataItem, OnlyMandatoryKeys)
{
    data::DataItem item;
    ASSERT_TRUE(bool(item.fromJson(mandatoryOnly())));
    // C_ZAB is not among optionalKeys, so it still has the value from fullItem.
    EXPECT_EQ(item.C_ZAB, 57);
    EXPECT_TRUE(item.CODE_NOM1.isEmpty());
    EXPECT_TRUE(item.KOL_DEF.isEmpty());
    EXPECT_TRUE(item.PR_LG.isEmpty());
    // Absent optional texts read as empty and the absent DATE_HMP as 0, the defaults of a new
    // item.
    EXPECT_EQ(item.DATE_HMP, 0);
    EXPECT_EQ(item.MEE, 0.5);

    // Every other key is required
    test::LogCapture log;
    // One key of each kind: uuid, millisecond date-time, text, double, seconds date, integer and
    // both expertise doubles.
    for (const char* key :
         {"GKEY", "TIME_MARK", "OT_PER", "SUM_RUB", "DATE_IN", "C_ZAB", "EKMP", "MEE"})
    {
        data::GetSyncData answer;
        // The key is dropped only from the second item, so one bad element is enough to fail the
        // whole GetSyncData answer.
        const SResult res = answer.fromJson(answerWith(fullItem + "," + withoutKey(fullItem, key)));
        EXPECT_FALSE(bool(res)) << key;
        // The failure is also logged with the key's name, which LogCapture collects.
        EXPECT_TRUE(log.contains("Field '" + std::string(key) + "' not found")) << key;
    }
}

TEST(DataItem, WrongKindsFail)
{
    // Each pair swaps a valid value for one of the wrong JSON kind: a quoted number for a double,
    // a bool for an integer, a number for a text and a text for a millisecond date-time.
    const std::pair<const char*, const char*> cases[] = {
        {"\"SUM_RUB\":12345678.91", "\"SUM_RUB\":\"12345678.91\""},
        {"\"EXTR\":24", "\"EXTR\":true"},
        {"\"MKB1\":\"J06.9\"", "\"MKB1\":6"},
        {"\"TIME_MARK\":1577826000123", "\"TIME_MARK\":\"2020-01-01\""},
    };
    for (const auto& c : cases)
    {
        QByteArray json = fullItem;
        json.replace(c.first, c.second);
        EXPECT_FALSE(bool(data::DataItem().fromJson(json))) << c.second;
    }
}

TEST(DataItem, NoValueTexts)
{
    // Only a null or empty text and the exact spellings NA and None count as no value; other
    // letter cases, a leading space, lookalikes and "0" do not.
    const std::pair<QString, bool> cases[] = {
        {QString(), true}, {"", true},      {"NA", true},           {"None", true},
        {"na", false},     {"NONE", false}, {"N/A", false},         {" NA", false},
        {"0", false},      {"NAN", false},  {"Nonexistent", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data::DataItem::isNoValue(c.first), c.second) << c.first.toStdString();
}

TEST(DataItem, DateFields)
{
    // Local time is Europe/Moscow (UTC+3) in the tests
    ASSERT_EQ(qgetenv("TZ"), QByteArray("Europe/Moscow"));
    struct Case
    {
        qint32 seconds;
        QDate date;
    };
    // Zero seconds gives an invalid QDate, not the date of the epoch. The second and third cases
    // are one second apart and straddle local midnight, so they fall on consecutive dates.
    const Case cases[] = {
        {0, QDate()},
        {1577826000, QDate(2020, 1, 1)}, // 2019-12-31 21:00 UTC
        {1577825999, QDate(2019, 12, 31)},
        {1577912400, QDate(2020, 1, 2)},
        {2147483647, QDate(2038, 1, 19)}, // needs 64 bits in milliseconds
        {-315630000, QDate(1960, 1, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data::DataItem::toDate(c.seconds), c.date) << c.seconds;
}

TEST(DataItem, ExpertiseOutcome)
{
    struct Case
    {
        double value;
        bool examined, defective;
    };
    // -1 means not examined; 0 means examined and found without defects; any positive value, 0.5
    // or 3.0 alike, means examined and defective.
    const Case cases[] = {
        {0.0, true, false}, {-1.0, false, false}, {0.5, true, true}, {3.0, true, true}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(data::DataItem::isExamined(c.value), c.examined) << c.value;
        EXPECT_EQ(data::DataItem::isDefective(c.value), c.defective) << c.value;
    }
}

TEST(GetSyncData, RequestAndAnswer)
{
    data::GetSyncData request;
    // A default request asks for 5000 items, with period and timeMark null until set.
    EXPECT_EQ(request.toJson(),
              QByteArray("{\"period\":{\"begin\":null,\"end\":null},\"timeMark\":null,"
                         "\"count\":5000,\"items\":[]}"));

    // A request is always a Command
    request.count = 1;
    Message::Ptr m = createMessage(request, CreateMessageParams(Message::Type::Event,
                                                                SerializationFormat::Json));
    // Asked for as an Event, the request still becomes a Command bound to GetSyncData.
    EXPECT_EQ(m->type(), Message::Type::Command);
    EXPECT_EQ(m->command(), command::GetSyncData);

    data::GetSyncData answer;
    // Preloaded with five elements, so the count of exactly two below shows that reading replaces
    // the list instead of appending to it.
    answer.items.resize(5);
    // One full and one mandatory-only item in one answer: items[0] keeps KOL_DEF as NA and
    // items[1] has it empty.
    ASSERT_TRUE(bool(answer.fromJson(answerWith(fullItem + "," + mandatoryOnly()))));
    EXPECT_EQ(answer.count, 2);
    ASSERT_EQ(answer.items.count(), 2);
    EXPECT_EQ(answer.items[0].KOL_DEF, QString("NA"));
    EXPECT_TRUE(answer.items[1].KOL_DEF.isEmpty());
    // timeMark may lie before the epoch.
    EXPECT_EQ(answer.timeMark.toMSecsSinceEpoch(), -2208999600000);

    // The array must be one; a missing answer key fails
    EXPECT_FALSE(bool(data::GetSyncData().fromJson(answerWith("").replace("[]", "null"))));
    EXPECT_FALSE(bool(data::GetSyncData().fromJson(
        QByteArray(answerWith("")).replace("\"timeMark\":-2208999600000,", ""))));
}

TEST(SyncDataCountCheck, UnsignedValues)
{
    data::SyncDataCheck check;
    EXPECT_EQ(check.toJson(),
              QByteArray("{\"period\":{\"begin\":null,\"end\":null},\"timeMark\":null,"
                         "\"count\":0,\"crc\":0}"));

    // crc holds the largest unsigned 64-bit value, 2^64 - 1.
    const QByteArray big =
        "{\"period\":{\"begin\":null,\"end\":null},\"timeMark\":null,"
        "\"count\":3,\"crc\":18446744073709551615}";
    ASSERT_TRUE(bool(check.fromJson(big)));
    EXPECT_EQ(check.crc, quint64(0xffffffffffffffffULL));
    // Written back byte for byte, so the value stays unsigned through reading and writing.
    EXPECT_EQ(check.toJson(), big);

    data::SyncDataCount count;
    // 2^63 is one past the largest signed 64-bit value and is written without a sign as
    // 9223372036854775808.
    count.count = quint64(1) << 63;
    EXPECT_EQ(count.toJson(),
              QByteArray("{\"period\":{\"begin\":null,\"end\":null},\"timeMark\":null,"
                         "\"count\":9223372036854775808}"));
    // A negative count is refused.
    EXPECT_FALSE(bool(data::SyncDataCount().fromJson(
        "{\"period\":{\"begin\":null,\"end\":null},\"timeMark\":null,\"count\":-1}")));
    // Without timeMark the read fails, so SyncDataCount requires it.
    EXPECT_FALSE(bool(
        data::SyncDataCount().fromJson("{\"period\":{\"begin\":null,\"end\":null},\"count\":0}")));
}

TEST(TaskSyncData, Settings)
{
    data::TaskSyncDataInfoA info;
    // The run time starts out valid, while current starts at -1.
    EXPECT_TRUE(info.runDateTime.isValid());
    EXPECT_EQ(info.current, -1);
    info.runDateTime = QDateTime::fromMSecsSinceEpoch(1546300800000);
    info.nextDateTime = QDateTime();
    info.current = 33;
    info.total = 100;
    // current and total were set, yet neither appears in the JSON; attemptInterval defaults to 15
    // and both enum fields to 0.
    EXPECT_EQ(info.toJson(),
              QByteArray("{\"taskId\":null,\"isEnabled\":false,\"runDateTime\":1546300800000,"
                         "\"nextDateTime\":null,\"attemptLimit\":0,\"attemptInterval\":15,"
                         "\"taskExecStatus\":0,\"relPeriodDuration\":0}"));

    data::TaskSyncDataEdit edit;
    // The JSON has no taskId, taskExecStatus or relPeriodDuration and still reads; those fields
    // keep their defaults, 0 and NotRun.
    ASSERT_TRUE(bool(
        edit.fromJson("{\"isEnabled\":true,\"runDateTime\":null,\"nextDateTime\":1546300800000,"
                      "\"attemptLimit\":3,\"attemptInterval\":10}")));
    EXPECT_TRUE(edit.isEnabled);
    EXPECT_EQ(edit.relPeriodDuration, 0);
    EXPECT_EQ(edit.taskExecStatus, TaskExecStatus::NotRun);
    // Without isEnabled the edit is refused.
    EXPECT_FALSE(bool(data::TaskSyncDataEdit().fromJson(
        "{\"runDateTime\":null,\"nextDateTime\":null,\"attemptLimit\":3,\"attemptInterval\":10}")));

    // The info answer type is bound to the TaskSyncDataInfo command and is not accepted in a
    // Command message.
    EXPECT_EQ(data::TaskSyncDataInfoA::command(), command::TaskSyncDataInfo);
    EXPECT_FALSE(data::TaskSyncDataInfoA::forCommandMessage());
    EXPECT_FALSE(data::TaskSyncDataEdit::forAnswerMessage());
}
