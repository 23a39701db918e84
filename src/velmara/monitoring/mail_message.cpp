#include "mail_message.h"

namespace monitoring {
namespace mail {

namespace {

// Longest encoded word (RFC 2047: 75 characters) minus "=?UTF-8?B?" and "?="
const int maxEncodedText = 75 - 12;

bool isAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7e || (c.unicode() < 0x20 && c != '\t'))
            return false;
    return true;
}

} // namespace

bool isPlainAddress(const QString& address)
{
    if (address.isEmpty())
        return false;
    for (QChar c : address)
    {
        const char16_t u = c.unicode();
        if (u < 0x21 || u == 0x7f || c == '<' || c == '>')
            return false;
    }
    return true;
}

QString subjectHeader(const QString& subject)
{
    QString text = subject;
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    if (isAscii(text))
        return text;

    // Each encoded word holds whole characters: at most 45 bytes of UTF-8
    // (60 Base64 characters), cut before a continuation byte
    const int maxBytes = maxEncodedText / 4 * 3;
    const QByteArray utf8 = text.toUtf8();
    QStringList words;
    int pos = 0;
    while (pos < utf8.size())
    {
        int len = qMin(maxBytes, int(utf8.size()) - pos);
        while (pos + len < utf8.size() && (uchar(utf8[pos + len]) & 0xC0) == 0x80)
            --len;
        words.append("=?UTF-8?B?" + QString::fromLatin1(utf8.mid(pos, len).toBase64()) + "?=");
        pos += len;
    }
    // Folded: each further word on a continuation line
    return words.join("\n ");
}

QByteArray messageText(const QString& user, const QStringList& addresses, const QString& subject,
                       const QString& body)
{
    QStringList recipients;
    for (const QString& address : addresses)
        recipients.append("<" + address + ">");

    QString text;
    text += "To: " + recipients.join(",") + "\n";
    text += "From: " + user + "\n";
    text += "Subject: " + subjectHeader(subject) + "\n";
    text += "MIME-Version: 1.0\n";
    text += "Content-Type: multipart/mixed; boundary=frontier\n\n";
    text += "--frontier\n";
    text += "Content-Type: text/plain;charset=utf-8\n\n";

    // Every line end of the body, CR LF and a lone CR as well, goes out as
    // CR LF: SMTP data allows no bare CR
    QString lines = body;
    lines.replace("\r\n", "\n");
    lines.replace('\r', '\n');
    text += lines;
    text += "\n\n";
    text += "--frontier--\n";

    text.replace("\n", "\r\n");

    // Transparency: a line that begins with a dot gets one more
    QByteArray out = text.toUtf8();
    if (out.startsWith('.'))
        out.prepend('.');
    out.replace("\r\n.", "\r\n..");
    return out;
}

int replyCode(const QByteArray& line)
{
    if (line.size() < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i)
    {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

bool replyLast(const QByteArray& line)
{
    return line.size() > 3 && line[3] == ' ';
}

} // namespace mail
} // namespace monitoring
