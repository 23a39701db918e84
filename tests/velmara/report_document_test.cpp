// The federal report document, its windows-1251 form, the archiver step and
// the analytic ranking statement's list handling; no database

#include <gtest/gtest.h>

#include "reports/archiver.h"
#include "reports/fed_document.h"
#include "reports/report_statement.h"
#include "reports/win1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace report;

namespace {

// Opens a hand-written reference file in the golden directory beside this source file. It finds
// that directory through __FILE__, so the current directory does not matter. A failed open is only
// an expectation failure and returns an empty array, so the comparison that follows fails instead
// of the test stopping.
QByteArray golden(const char* name)
{
    QFile f {QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + "/golden/" + name};
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Fills KindCounts from brace lists in order. Band values go to band[0], band[1] and so on, and
// each experts pair gives checked and defect at the same index; for example {{4, 1}, {3, 0}} sets
// checked[0]=4, defect[0]=1, checked[1]=3, defect[1]=0.
fed::KindCounts counts(std::initializer_list<qint64> band,
                       std::initializer_list<std::pair<qint64, qint64>> experts)
{
    fed::KindCounts c;
    int i = 0;
    for (qint64 v : band)
        c.band[i++] = v;
    i = 0;
    for (const auto& p : experts)
    {
        c.checked[i] = p.first;
        c.defect[i] = p.second;
        ++i;
    }
    return c;
}

// Waits up to 10 seconds and returns only standard output; the exit code is written only when a
// pointer is given.
QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(10000)) << program.toStdString();
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

} // namespace

// Declaration, indent of 2, escaped text, empty-element tags and the
// windows-1251 bytes of Cyrillic letters, against files written by hand
TEST(ReportFedDocument, GoldenBytes)
{
    {
        // The name mixes Cyrillic, the number sign and an ampersand, so one golden file covers
        // both escaping and the single-byte letters.
        fed::Document doc {QString::fromUtf8(u8"Отчет №1 & Co"), QDate(2024, 5, 15),
                           QDate(2024, 2, 1), QDate(2024, 2, 29)};
        // The first KindCounts is the MEE kind and the second is EKMP; the second has a zero first
        // band so empty bands are fixed by the golden file too.
        doc.addMonth(QDate(2024, 2, 1), QDate(2024, 2, 29),
                     counts({10, 5, 1}, {{4, 1}, {3, 0}, {1, 1}}),
                     counts({0, 2, 7}, {{0, 0}, {2, 2}, {6, 3}}));
        // The system iconv is asked to turn the golden bytes back into UTF-8, so the two forms are
        // compared without relying on toWindows1251 alone.
        const QByteArray bytes = toWindows1251(doc.text());
        EXPECT_EQ(bytes, golden("report_fed_one_month.xml"));
        // The same text as UTF-8 is what XML_DATA holds
        EXPECT_EQ(doc.text().toUtf8(),
                  QString::fromUtf8(run("iconv",
                                        {"-f", "CP1251", "-t", "UTF-8",
                                         QFileInfo(QString::fromUtf8(__FILE__)).absolutePath()
                                             + "/golden/report_fed_one_month.xml"}))
                      .toUtf8());
    }
    {
        // The begin month lies after the end month, so the document has no MONTH element at all.
        fed::Document doc {"RPE_0001", QDate(2024, 5, 15), QDate(2024, 3, 1), QDate(2024, 2, 29)};
        EXPECT_EQ(toWindows1251(doc.text()), golden("report_fed_no_months.xml"));
    }
}

TEST(ReportFedDocument, Windows1251)
{
    struct Case
    {
        const char* utf8;
        QByteArray expected;
    };
    // Empty input gives an empty array and ASCII passes through. Each letter that windows-1251
    // holds becomes one byte. Any other character becomes a decimal character reference of its
    // full code point, so U+1F600 gives one reference of 128512 rather than one per UTF-16 half.
    const Case cases[] = {
        {"", QByteArray()},
        {"RPE", QByteArray("RPE")},
        {u8"Отчет", QByteArray("\xCE\xF2\xF7\xE5\xF2")},
        {u8"Ёё №", QByteArray("\xA8\xB8 \xB9")},
        // No code in windows-1251: a character reference keeps the meaning
        {u8"a中b", QByteArray("a&#20013;b")},
        {u8"\U0001F600", QByteArray("&#128512;")},
        {u8"Я中中Я", QByteArray("\xDF&#20013;&#20013;\xDF")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toWindows1251(QString::fromUtf8(c.utf8)), c.expected) << c.utf8;

    // Longer than one conversion buffer of unrepresentable characters
    const QString many = QString(3000, QChar(0x4E2D));
    // Each of the 3000 characters becomes the 8 bytes of "&#20013;", so 24000 bytes must come out
    // with nothing lost at internal buffer borders.
    const QByteArray out = toWindows1251(many);
    EXPECT_EQ(out.size(), 3000 * 8);
    EXPECT_TRUE(out.startsWith("&#20013;&#20013;"));
}

// The archive holds the bare file name and the file's bytes
TEST(ReportFedArchiver, ZipStoresBareName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The source file sits in a subdirectory so that any stored directory part would show up in
    // the archive listing.
    QDir().mkpath(dir.path() + "/in");
    const QString name = QString::fromUtf8(u8"RPE_0007");
    const QString file = dir.path() + "/in/" + name;
    const QByteArray bytes = golden("report_fed_one_month.xml");
    {
        QFile f {file};
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString archive = dir.path() + "/" + name + ".oms";
    // Default ArchiverParams are used here; only the Failures test overrides the program and the
    // timeout.
    const ArchiverResult res = zipFile(archive, file);
    ASSERT_EQ(res.outcome, ArchiverResult::Success);
    EXPECT_EQ(res.exitCode, 0);

    // unzip -Z1 prints one entry name per line, so exactly the name plus one newline means a
    // single entry without any path.
    EXPECT_EQ(run("unzip", {"-Z1", archive}), name.toUtf8() + "\n");
    // unzip -p writes the named entry to standard output, which must equal the written bytes
    // exactly.
    EXPECT_EQ(run("unzip", {"-p", archive, name}), bytes);
}

TEST(ReportFedArchiver, Failures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/RPE";
    {
        QFile f {file};
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // This script sleeps 10 seconds, which is far past the 300 ms finishTimeout of its case, so
    // zipFile must report Timeout.
    const QString sleeper = dir.path() + "/slow-zip";
    {
        QFile f {sleeper};
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexec sleep 10\n");
        // Without the owner execute bit QProcess could not start the script, and the case would
        // end as NotStarted instead.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    struct Case
    {
        const char* what;
        QString program;
        QString archive;
        int finishTimeout;
        ArchiverResult::Outcome outcome;
        int exitCode;
    };
    // A missing program gives NotStarted and the sleeper gives Timeout. /bin/false exits with 1.
    // Real zip writing into a directory that does not exist exits with 15; both of these are
    // ExitCode.
    const Case cases[] = {
        {"no such program", dir.path() + "/no-zip", dir.path() + "/a.oms", 30000,
         ArchiverResult::NotStarted, 0},
        {"runs too long", sleeper, dir.path() + "/a.oms", 300, ArchiverResult::Timeout, 0},
        {"exit code", "/bin/false", dir.path() + "/a.oms", 30000, ArchiverResult::ExitCode, 1},
        {"zip refuses", "/usr/bin/zip", dir.path() + "/missing/a.oms", 30000,
         ArchiverResult::ExitCode, 15},
    };
    for (const Case& c : cases)
    {
        ArchiverParams params;
        params.program = c.program;
        params.finishTimeout = c.finishTimeout;
        const ArchiverResult res = zipFile(c.archive, file, params);
        EXPECT_EQ(res.outcome, c.outcome) << c.what;
        // The exit code is compared only for the ExitCode outcome; its value is not checked for
        // the other outcomes.
        if (c.outcome == ArchiverResult::ExitCode)
        {
            EXPECT_EQ(res.exitCode, c.exitCode) << c.what;
        }
    }
}

TEST(ReportRanking, ListValues)
{
    struct Case
    {
        const char* text;
        QStringList values;
    };
    // Text that is empty or only whitespace gives no values. Commas split, and an empty piece
    // between two commas is kept. Spaces and apostrophes are dropped inside a value, but a tab is
    // kept. Repeats collapse to one in first-seen order, so "," yields two empty pieces that
    // become one.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"A01, B02", {"A01", "B02"}},
        {"A01,,B02", {"A01", "", "B02"}},
        {"A 01", {"A01"}},
        {"A'01", {"A01"}},
        {"A\t01", {"A\t01"}},
        {"A01,A01, A01", {"A01"}},
        {",", {""}},
        {"x' OR '1'='1", {"xOR1=1"}},
    };
    for (const Case& c : cases)
    {
        const QStringList values = listValues(QString::fromUtf8(c.text));
        EXPECT_EQ(values, c.values) << c.text;
        // An empty value must still be an empty, not a null, QString.
        for (const QString& v : values)
            EXPECT_FALSE(v.isNull()) << c.text;
    }
}

// List texts reach the database only as bound values
TEST(ReportRanking, ListTextIsNeverStatementText)
{
    // Each list field holds text that would change the statement if it were pasted into the SQL.
    communication::data::Report r;
    r.type = communication::ReportType::Mkb;
    r.ranging = communication::ReportRanging::MeeRisk;
    r.mkb = "J18'); DELETE FROM REPORT; --";
    r.lpu = "101) OR (1=1";
    r.vidmp = "%1 %2";
    r.medProfile = ":SCORE_ID";
    const RankingStatement st = rankingStatement(r);

    // None of these fragments may appear in the statement text, whether from the MKB, LPU or VIDMP
    // value.
    for (const char* part : {"DELETE", "1=1", "%1", "J18"})
        EXPECT_EQ(st.sql.indexOf(part), -1) << part << " in " << st.sql.toStdString();
    // Exactly one ":SCORE_ID" means the statement's own placeholder, with the medProfile text
    // equal to it not copied in beside it.
    EXPECT_EQ(st.sql.count(":SCORE_ID"), 1);

    QStringList bound;
    for (const auto& b : st.binds)
        bound.append(b.second.toString());
    // Bound values appear as listValues leaves them, with spaces and apostrophes removed.
    for (const char* v : {"J18);DELETEFROMREPORT;--", "101)OR(1=1", "%1%2", ":SCORE_ID"})
        EXPECT_TRUE(bound.contains(v)) << v;
}
