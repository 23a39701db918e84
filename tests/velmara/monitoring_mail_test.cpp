// The SMTP mail sender: the message text and the address and subject rules,
// the queue, and deliveries to a real SMTP server on 127.0.0.1 (aiosmtpd,
// plain and implicit TLS with a throwaway CA): the recorded dialogue, the
// decoded credentials and the message bytes, a wrong password, a refused
// recipient, a silent server and an untrusted certificate.

#include "monitoring/mail_message.h"
#include "monitoring/mail_smtp.h"

#include "log_capture.h"
#include "support/smtp/smtp_server.h"
#include "test_support.h"

#include "shared/qt/config/config.h"

#include <QSslConfiguration>
#include <QTcpServer>

#include <gtest/gtest.h>

using monitoring::MailSmtp;
namespace mail = monitoring::mail;

namespace {

// The sender's login and From address; startServer always gives the test server this pair, so
// configure with another password makes authentication fail.
const char* const user = "robot@example.org";
const char* const password = "S3cret-pa55";

// The default argument is evaluated on each call, so every mail gets a fresh random trigger id
// unless one is passed in; that matters because the queue drops a second mail with an id it
// already holds.
MailSmtp::MailData::Ptr makeMail(const QStringList& addresses, const QString& subject,
                                 const QString& body, const QString& type = "cpu",
                                 const QUuidEx& triggerId = QUuidEx(QUuid::createUuid()))
{
    MailSmtp::MailData::Ptr m {new MailSmtp::MailData};
    m->triggerType = type;
    m->triggerId = triggerId;
    m->addresses = addresses;
    m->subject = subject;
    m->body = body;
    return m;
}

// ---- The message text and the rules for addresses and subjects ----

TEST(MailMessage, PlainAddresses)
{
    // Only the two ordinary addresses pass: the empty one, and any holding CR, LF, an angle
    // bracket, a space or a tab, are not plain.
    const struct
    {
        const char* address;
        bool plain;
    } cases[] = {
        {"ops@example.org", true},
        {"first.last+tag@mail.example.org", true},
        {"", false},
        {"ops@example.org>\r\nRCPT TO:<evil@example.org", false},
        {"ops@example.org\nBcc: evil@example.org", false},
        {"ops@example.org\r", false},
        {"<ops@example.org>", false},
        {"ops @example.org", false},
        {"ops\t@example.org", false},
    };
    // The address is streamed into the failure message, so a failing case names itself.
    for (const auto& c : cases)
        EXPECT_EQ(mail::isPlainAddress(QString::fromUtf8(c.address)), c.plain) << c.address;
}

// ASCII subjects stay as they are, with each CR and each LF turned into a space, so CR LF becomes
// two spaces. Non-ASCII subjects become a single RFC 2047 Base64 encoded word.
TEST(MailMessage, SubjectHeader)
{
    const struct
    {
        const char* subject;
        const char* header;
    } cases[] = {
        {"CPU load", "CPU load"},
        {"line\r\nBcc: evil@example.org", "line  Bcc: evil@example.org"},
        {"a\nb", "a b"},
        // "Нагрузка" in UTF-8, Base64
        {"Нагрузка", "=?UTF-8?B?0J3QsNCz0YDRg9C30LrQsA==?="},
        {"Нагрузка\r\nBcc: x", "=?UTF-8?B?0J3QsNCz0YDRg9C30LrQsCAgQmNjOiB4?="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail::subjectHeader(QString::fromUtf8(c.subject)), QString::fromUtf8(c.header))
            << c.subject;
}

// A long non-ASCII subject is folded into several encoded words joined by LF and a space. Each
// word must be at most 75 characters, as RFC 2047 allows, and must decode on its own.
TEST(MailMessage, LongSubjectIsFoldedOnCharacterBoundaries)
{
    const QString subject =
        QString::fromUtf8("Ошибка синхронизации с ДОРН сервером за период, повтор");
    const QString header = mail::subjectHeader(subject);
    const QStringList words = header.split("\n ");
    ASSERT_GT(words.count(), 1);
    QByteArray decoded;
    for (const QString& word : words)
    {
        EXPECT_LE(word.size(), 75) << word.toStdString();
        ASSERT_TRUE(word.startsWith("=?UTF-8?B?") && word.endsWith("?="));
        // The 10 characters of "=?UTF-8?B?" in front and the 2 of "?=" at the end are cut off,
        // leaving only the Base64 payload.
        const QByteArray part = QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1());
        // Every word is whole UTF-8 on its own
        EXPECT_EQ(QString::fromUtf8(part).toUtf8(), part);
        decoded += part;
    }
    // Joined back together, the pieces must rebuild the whole subject, so no character is lost at
    // a fold.
    EXPECT_EQ(QString::fromUtf8(decoded), subject);
}

TEST(MailMessage, TextWithFrameAndDotStuffing)
{
    const QByteArray text = mail::messageText(user, {"a@example.org", "b@example.org"}, "Test",
                                              QString::fromUtf8(".first\nмежду\n.\n..two\nlast"));
    const QByteArray expected =
        "To: <a@example.org>,<b@example.org>\r\n"
        "From: robot@example.org\r\n"
        "Subject: Test\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=frontier\r\n"
        "\r\n"
        "--frontier\r\n"
        "Content-Type: text/plain;charset=utf-8\r\n"
        "\r\n"
        "..first\r\n"
        "\xd0\xbc\xd0\xb5\xd0\xb6\xd0\xb4\xd1\x83\r\n"
        "..\r\n"
        "...two\r\n"
        "last\r\n"
        "\r\n"
        "--frontier--\r\n";
    // Each address goes into angle brackets, joined by commas, and From is bare. Body lines that
    // start with a dot get one more: ".first" becomes "..first", "." becomes "..", "..two" becomes
    // "...two". LF becomes CR LF, and the body is closed by CR LF, a blank line and the closing
    // boundary.
    EXPECT_EQ(text, expected);
}

// Whatever line ends the body has, only CR LF reaches the wire, and a dot
// after any of them is stuffed
TEST(MailMessage, LineEndsOfTheBody)
{
    const struct
    {
        const char* name;
        const char* body;
        QByteArray wire;
    } cases[] = {
        {"line feed", "a\nb", "a\r\nb\r\n"},
        {"lone carriage return", "a\rb", "a\r\nb\r\n"},
        {"carriage return and line feed", "a\r\nb", "a\r\nb\r\n"},
        {"two lone carriage returns", "a\r\rb", "a\r\n\r\nb\r\n"},
        {"carriage return at the end", "a\r", "a\r\n\r\n"},
        {"dot after a lone carriage return", "a\r.b", "a\r\n..b\r\n"},
        {"line feed then carriage return", "a\n\rb", "a\r\n\r\nb\r\n"},
    };
    // head and tail bracket the body: from after the text part's header to before the closing
    // boundary.
    const QByteArray head = "Content-Type: text/plain;charset=utf-8\r\n\r\n";
    const QByteArray tail = "\r\n--frontier--\r\n";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QByteArray text = mail::messageText(user, {"a@example.org"}, "Test", c.body);
        const int begin = text.indexOf(head);
        ASSERT_GE(begin, 0);
        ASSERT_TRUE(text.endsWith(tail));
        // The length is the total minus the tail, minus everything up to the end of head.
        const QByteArray body = text.mid(begin + head.size(),
                                         text.size() - tail.size() - begin - head.size());
        EXPECT_EQ(body, c.wire);
        // Together these two checks mean every CR and every LF in the whole message belongs to a
        // CR LF pair.
        EXPECT_EQ(text.count('\r'), text.count("\r\n")) << "a bare CR";
        EXPECT_EQ(text.count('\n'), text.count("\r\n")) << "a bare LF";
    }
}

// replyCode gives the leading three-digit code, or 0 when there are no digits ("xyz") or too few
// ("55"). replyLast is checked on its own: "xyz text" counts as last although its code is 0, while
// a bare "250" does not.
TEST(MailMessage, ReplyLines)
{
    const struct
    {
        const char* line;
        int code;
        bool last;
    } cases[] = {
        {"250 OK\r\n", 250, true}, {"250-smtp.test\r\n", 250, false},
        {"250\r\n", 250, false},   {"xyz text\r\n", 0, true},
        {"55\r\n", 0, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(mail::replyCode(c.line), c.code) << c.line;
        EXPECT_EQ(mail::replyLast(c.line), c.last) << c.line;
    }
}

// ---- The queue ----

TEST(MailQueue, DuplicatesEmptyAndRefusedAddresses)
{
    // Collects the log so the refusal message can be checked below.
    test::LogCapture log;
    MailSmtp smtp;
    const QUuidEx trigger {QUuid::createUuid()};

    smtp.send(makeMail({"a@example.org"}, "one", "", "cpu", trigger));
    smtp.send(makeMail({"a@example.org"}, "two", "", "ram", trigger)); // same trigger: dropped
    // The second mail has the same trigger id, so it is dropped even though its type differs.
    EXPECT_EQ(smtp.queued(), 1);

    smtp.send(makeMail({"a@example.org"}, "evlog 1", "", "evlog", trigger));
    smtp.send(makeMail({"a@example.org"}, "evlog 2", "", "evlog", trigger));
    // evlog mails are queued every time, even when they share a trigger id: 1 + 2 = 3.
    EXPECT_EQ(smtp.queued(), 3);

    // Test mails share the null trigger id
    smtp.send(makeMail({"a@example.org"}, "test 1", "", "cpu", QUuidEx()));
    smtp.send(makeMail({"a@example.org"}, "test 2", "", "cpu", QUuidEx()));
    // Only the first of the two null-id mails is queued: 3 + 1 = 4.
    EXPECT_EQ(smtp.queued(), 4);

    MailSmtp::MailData::Ptr m = makeMail({"", "ok@example.org", "x@example.org>\r\nDATA", ""}, "s",
                                         "");
    // send edits the mail's address list in place. Empty entries and the address holding CR LF are
    // removed.
    smtp.send(m);
    EXPECT_EQ(m->addresses, QStringList {"ok@example.org"});
    EXPECT_TRUE(log.contains("Mail address refused"));
    // The refusal is logged without the raw CR LF text of the refused address.
    EXPECT_FALSE(log.contains("\r\nDATA"));
}

// ---- Deliveries ----

class MailDelivery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process-wide default SSL configuration is saved, because trust() replaces it and
        // TearDown must put it back.
        _defaultSsl = QSslConfiguration::defaultConfiguration();
        _timing.connectMs = 5000;
        _timing.ioMs = 5000;
        _timing.disconnectMs = 1000;
        _timing.idleWaitMs = 200;
        // Zero pauses let each failed attempt be retried at once, so the maxAttempts attempts fit
        // in the waits below.
        _timing.failPauseS = 0;
        _timing.sentPauseS = 0;
    }

    void TearDown() override
    {
        // The sender is stopped, with a 10 s bound, before the default SSL configuration is
        // restored, so no delivery is still running on the changed configuration.
        _smtp.stop(10000);
        QSslConfiguration::setDefaultConfiguration(_defaultSsl);
    }

    void configure(quint16 port, const QString& pass = password)
    {
        // The sender is pointed at the local server through monitoring.mail_smtp in the base
        // config. The password is quoted so YAML reads it as a string.
        const QString yaml = QString(
                                 "monitoring:\n"
                                 "  mail_smtp:\n"
                                 "    address: 127.0.0.1\n"
                                 "    port: %1\n"
                                 "    user: %2\n"
                                 "    password: \"%3\"\n")
                                 .arg(port)
                                 .arg(user)
                                 .arg(pass);
        ASSERT_TRUE(config::base().readString(yaml.toStdString()));
    }

    bool startServer() { return startServer(test::SmtpServer::Options()); }

    // The options are taken by value so the fixed credentials can be filled in, whatever the
    // caller set.
    bool startServer(test::SmtpServer::Options options)
    {
        options.user = user;
        options.password = password;
        return _server.start(options);
    }

    void run(const MailSmtp::MailData::Ptr& mail)
    {
        // The timing is set before the mail is queued and the sender started; awake asks for an
        // attempt now, rather than after the idle wait.
        _smtp.setTiming(_timing);
        _smtp.send(mail);
        _smtp.start();
        _smtp.awake();
    }

    void trust(bool on)
    {
        // The CA is added to a copy of the saved default, so trust(false) simply restores the
        // saved default, under which the test CA is unknown.
        QSslConfiguration ssl = _defaultSsl;
        if (on)
            ssl.addCaCertificates(_server.caCertificates());
        QSslConfiguration::setDefaultConfiguration(ssl);
    }

    // The lines the log must never hold
    void expectNoPassword(const QString& pass)
    {
        // Both the clear text and its Base64 form are searched, because AUTH LOGIN sends the
        // password Base64-encoded.
        const std::string text = _log.text();
        EXPECT_EQ(text.find(pass.toStdString()), std::string::npos);
        EXPECT_EQ(text.find(pass.toUtf8().toBase64().toStdString()), std::string::npos);
    }

    test::LogCapture _log;
    test::SmtpServer _server;
    // Members are destroyed in reverse order, so _smtp goes before _server and _log.
    MailSmtp _smtp;
    MailSmtp::Timing _timing;
    QSslConfiguration _defaultSsl;
};

// A lone dot line and a dot-leading line test dot stuffing on a real delivery. The LF ends become
// CR LF on the wire.
const char* const body = "Строка 1\n.\n.скрытая\nend";

// What the server records for body: the messageText layout with LF turned into CR LF, plus one
// more CR LF after the closing boundary.
QByteArray expectedContent(const QStringList& addresses, const QString& subjectHeader)
{
    QStringList to;
    for (const QString& a : addresses)
        to.append("<" + a + ">");
    return "To: " + to.join(",").toUtf8() + "\r\n"
           "From: robot@example.org\r\n"
           "Subject: " + subjectHeader.toUtf8() + "\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=frontier\r\n"
           "\r\n"
           "--frontier\r\n"
           "Content-Type: text/plain;charset=utf-8\r\n"
           "\r\n"
           + QByteArray(body).replace("\n", "\r\n") + "\r\n"
           "\r\n"
           "--frontier--\r\n"
           "\r\n";
}

TEST_F(MailDelivery, PlainWithSeveralRecipients)
{
    ASSERT_TRUE(startServer());
    configure(_server.port());
    const QStringList to {"a@example.org", "b@example.org"};
    run(makeMail(to, QString::fromUtf8("Нагрузка"), QString::fromUtf8(body)));

    // A delivery is given up to 20 s; on timeout the captured log is printed.
    ASSERT_TRUE(test::waitFor([&] { return _server.messages().count() == 1; }, 20000))
        << _log.text();
    EXPECT_EQ(_server.messages().at(0),
              expectedContent(to, "=?UTF-8?B?0J3QsNCz0YDRg9C30LrQsA==?="));

    // The server records the decoded AUTH LOGIN credentials, one record per authentication.
    const QList<QJsonObject> auth = _server.records("auth");
    ASSERT_EQ(auth.count(), 1);
    EXPECT_EQ(auth[0].value("mechanism").toString(), "LOGIN");
    EXPECT_EQ(auth[0].value("login").toString(), user);
    EXPECT_EQ(auth[0].value("password").toString(), password);

    // QUIT comes after DATA is accepted, so the whole dialogue is compared only once it arrives.
    ASSERT_TRUE(test::waitFor([&] { return _server.commands().contains("QUIT"); }, 5000));
    EXPECT_EQ(_server.commands(),
              (QStringList {"EHLO localhost", "MAIL FROM:<robot@example.org>",
                            "RCPT TO:<a@example.org>", "RCPT TO:<b@example.org>", "DATA", "QUIT"}));
    // The success line lists the recipients in the same bracketed form as the To header.
    ASSERT_TRUE(_log.waitFor("отправлено следующим адресатам: <a@example.org>,<b@example.org>"));
    EXPECT_TRUE(_log.contains("Try connect to host (without encryption) 127.0.0.1:"));
    EXPECT_EQ(_smtp.queued(), 0);
    expectNoPassword(password);
}

TEST_F(MailDelivery, ImplicitTlsWithTrustedCertificate)
{
    test::SmtpServer::Options options;
    options.tls = true;
    ASSERT_TRUE(startServer(options));
    trust(true);
    // Setting tlsPort to the server's port makes the sender open TLS at connect, which the log
    // marks as "with encryption".
    _timing.tlsPort = _server.port();
    configure(_server.port());
    run(makeMail({"a@example.org"}, "TLS", QString::fromUtf8(body)));

    ASSERT_TRUE(test::waitFor([&] { return _server.messages().count() == 1; }, 20000))
        << _log.text();
    EXPECT_EQ(_server.messages().at(0), expectedContent({"a@example.org"}, "TLS"));
    EXPECT_TRUE(_log.contains("Try connect to host (with encryption) 127.0.0.1:"));
    expectNoPassword(password);
}

TEST_F(MailDelivery, UntrustedCertificateIsRefused)
{
    test::SmtpServer::Options options;
    options.tls = true;
    ASSERT_TRUE(startServer(options));
    trust(false);
    _timing.tlsPort = _server.port();
    configure(_server.port());
    run(makeMail({"a@example.org"}, "TLS", "body"));

    // Every attempt ends before the greeting; the mail is dropped at last
    ASSERT_TRUE(_log.waitFor("не отправлено после 5 попыток", 30000)) << _log.text();
    // The failed handshake shows up as a response timeout, at least once per attempt. After
    // maxAttempts attempts the mail is dropped, and the server never sees authentication or data.
    EXPECT_GE(_log.count("Timeout expired for response from server"), MailSmtp::maxAttempts);
    EXPECT_TRUE(_server.records("auth").isEmpty());
    EXPECT_TRUE(_server.messages().isEmpty());
    EXPECT_EQ(_smtp.queued(), 0);
}

TEST_F(MailDelivery, WrongPasswordIsRetriedThenDropped)
{
    ASSERT_TRUE(startServer());
    const QString wrong = "Wr0ng-pa55";
    configure(_server.port(), wrong);
    run(makeMail({"a@example.org"}, "wrong password", "body"));

    ASSERT_TRUE(_log.waitFor("не отправлено после 5 попыток", 30000)) << _log.text();
    EXPECT_TRUE(_log.contains("Incorrect response code. Expected code 235, received code 535"));
    const QList<QJsonObject> auth = _server.records("auth");
    // Each attempt authenticates once and gets 535, so there is exactly one auth record per
    // attempt, all carrying the wrong password.
    EXPECT_EQ(auth.count(), MailSmtp::maxAttempts);
    for (const QJsonObject& a : auth)
        EXPECT_EQ(a.value("password").toString(), wrong);
    EXPECT_TRUE(_server.messages().isEmpty());
    EXPECT_EQ(_smtp.queued(), 0);
    // The wrong password must not reach the log in either form.
    expectNoPassword(wrong);
}

TEST_F(MailDelivery, RefusedRecipientDropsTheMailOnly)
{
    test::SmtpServer::Options options;
    // The server answers 550 only to the RCPT for b.
    options.replies = QStringList {"RCPT:b@example.org=550 5.1.1 No such user"};
    ASSERT_TRUE(startServer(options));
    configure(_server.port());
    run(makeMail({"a@example.org", "b@example.org", "c@example.org"}, "refused", "body"));

    ASSERT_TRUE(_log.waitFor("отклонено почтовым сервером", 20000)) << _log.text();
    EXPECT_TRUE(_log.contains("Incorrect response code. Expected code 250, received code 550"));
    // The dialogue stops at the refused RCPT: c is never tried and DATA is never sent. The single
    // auth record shows the mail was dropped without a retry.
    EXPECT_EQ(_server.commands(),
              (QStringList {"EHLO localhost", "MAIL FROM:<robot@example.org>",
                            "RCPT TO:<a@example.org>", "RCPT TO:<b@example.org>"}));
    EXPECT_EQ(_server.records("auth").count(), 1);

    // The next mail is not held up behind it
    _smtp.send(makeMail({"c@example.org"}, "next", "body"));
    // A second mail queued afterwards is delivered, so the dropped mail does not block the queue.
    _smtp.awake();
    ASSERT_TRUE(test::waitFor([&] { return _server.messages().count() == 1; }, 20000))
        << _log.text();
    EXPECT_EQ(_smtp.queued(), 0);
}

TEST_F(MailDelivery, SilentServerIsBounded)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The silent server accepts the connection but never sends a greeting, so each attempt ends
    // when the 300 ms wait for a reply runs out.
    _timing.ioMs = 300;
    configure(silent.serverPort());
    run(makeMail({"a@example.org"}, "silent", "body"));

    ASSERT_TRUE(_log.waitFor("не отправлено после 5 попыток", 30000)) << _log.text();
    EXPECT_GE(_log.count("Timeout expired for response from server"), MailSmtp::maxAttempts);
    EXPECT_EQ(_smtp.queued(), 0);
}

TEST_F(MailDelivery, NoServerKeepsTheMail)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    // Once the listener is closed, the port refuses connections.
    closed.close();
    configure(port);
    run(makeMail({"a@example.org"}, "kept", "body"));

    // A refused connection is not the mail's fault: it stays queued
    ASSERT_TRUE(_log.waitFor("Failed connect to host 127.0.0.1:" + std::to_string(port), 10000));
    // Reaching maxAttempts + 1 failures shows that refused connections do not use up the mail's
    // attempts. It stays queued.
    ASSERT_TRUE(test::waitFor(
        [&] { return _log.count("Failed connect to host") >= MailSmtp::maxAttempts + 1; }, 20000));
    EXPECT_TRUE(test::waitFor([&] { return _smtp.queued() == 1; }, 2000));
}

} // namespace
