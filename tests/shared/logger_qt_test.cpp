// Log printers of Qt value types

#include "log_capture.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/quuidex.h"

#include <gtest/gtest.h>

#include <QPoint>

using namespace alog;

namespace {

// Takes the text out of the line's buffer before the line is destroyed; a line that got no impl,
// as in NothingAboveLevel, gives an empty string.
std::string textOf(Line&& line)
{
    std::string s;
    if (line.impl)
        line.impl->buff.take(s);
    return s;
}

struct QtPrinters : public testing::Test
{
    // The capture saver at Debug2 raises the logger level so that info lines get a buffer. Start
    // is never called, so each test reads the text straight from the line.
    QtPrinters() { logger.addSaver(SaverPtr(new test::CaptureSaver("c", Debug2))); }
    Line line() { return logger.info(nullptr, nullptr, 0); }
    Logger logger;
};

} // namespace

struct LogTestCustom
{
    int x = {0};
};
// Registering the type lets QVariant::fromValue hold it, which gives the "user type" case of the
// Variants table.
Q_DECLARE_METATYPE(LogTestCustom)

TEST_F(QtPrinters, ValueTypes)
{
    const QUuid uuid("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
    const QDate date(2026, 12, 13);
    const QTime time(18, 5, 3, 7);

    EXPECT_EQ(textOf(line() << QString::fromUtf8("Привет")), "Привет");
    // The + operators bind tighter than <<, so the whole five-character string is streamed, and
    // the printer stops at the embedded null character.
    EXPECT_EQ(textOf(line() << QString("ab") + QChar(0) + "cd"), "ab");
    EXPECT_EQ(textOf(line() << QByteArray("ab\0cd", 5)), "ab");
    EXPECT_EQ(textOf(line() << uuid), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(textOf(line() << QUuidEx(uuid)), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(textOf(line() << QHostAddress("10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(textOf(line() << QHostAddress()), "undefined");
    // A QDate streamed directly prints as day.month.year, unlike the ISO form the same date takes
    // inside a QVariant.
    EXPECT_EQ(textOf(line() << date), "13.12.2026");
    EXPECT_EQ(textOf(line() << time), "18:05:03.007");
    EXPECT_EQ(textOf(line() << QDateTime(date, time)), "13.12.2026 18:05:03.007");
}

TEST_F(QtPrinters, Variants)
{
    const QDate date(2026, 12, 13);
    const QTime time(18, 5, 3);
    const QUuid uuid("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");

    struct Case
    {
        QVariant v;
        std::string text;
    };
    // QVariant values print in their own forms. An empty QString becomes two quote marks, invalid
    // dates name their type, and unsupported types report their type name instead of failing.
    const Case cases[] = {
        {QVariant(1.5f), "1.5"},
        {QVariant(true), "true"},
        {QVariant(-3), "-3"},
        {QVariant(3u), "3"},
        {QVariant(qlonglong(-1234567890123)), "-1234567890123"},
        {QVariant(qulonglong(1234567890123)), "1234567890123"},
        {QVariant(2.25), "2.25"},
        {QVariant(QString("text")), "text"},
        {QVariant(QString()), "\"\""},
        {QVariant(QByteArray("bytes")), "bytes"},
        {QVariant(date), "2026-12-13"},
        {QVariant(time), "18:05:03"},
        {QVariant(QDateTime(date, time)), "2026-12-13T18:05:03"},
        {QVariant(QDate()), "Invalid QDate"},
        {QVariant(QTime()), "Invalid QTime"},
        {QVariant(QDateTime()), "Invalid QDateTime"},
        {QVariant(uuid), "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
        {QVariant::fromValue(QUuidEx(uuid)), "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
        {QVariant(QPoint(1, 2)), "Unsupported QVariant type for logger; Type name: QPoint"},
        {QVariant::fromValue(LogTestCustom()),
         "Unsupported QVariant user type for logger; Type name: LogTestCustom"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(line() << c.v), c.text) << c.text;
}

TEST_F(QtPrinters, NothingAboveLevel)
{
    // Its only saver is at Info, so the debug line gets no buffer and neither printer adds any
    // text.
    Logger quiet;
    quiet.addSaver(SaverPtr(new test::CaptureSaver("c", Info)));
    EXPECT_EQ(textOf(quiet.debug(nullptr, nullptr, 0) << QString("x") << QVariant(1)), "");
}
