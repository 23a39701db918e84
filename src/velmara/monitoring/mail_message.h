#pragma once

// Pieces of one SMTP delivery that need no socket: the address check, the
// subject header, the message text with its MIME frame and dot-stuffing, and
// the reply-line reading rules.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace monitoring {
namespace mail {

// A plain mail address: not empty, no control character (CR, LF ...), no blank
// and no angle bracket, so that it can stand in "RCPT TO:<...>" and in a header
bool isPlainAddress(const QString& address);

// The subject as it goes into the header: CR and LF become blanks; a text
// that is not pure ASCII is sent as RFC 2047 encoded words (UTF-8, Base64)
QString subjectHeader(const QString& subject);

// The whole message text with CR LF line ends (a line end of the body may be
// LF, CR LF or a lone CR) and dot-stuffed lines, without the final CR LF and
// "." line
QByteArray messageText(const QString& user, const QStringList& addresses, const QString& subject,
                       const QString& body);

// The code of a reply line: its first three characters as a number, 0 when
// they are not one
int replyCode(const QByteArray& line);

// The line ends a reply: more than three characters and a blank fourth
bool replyLast(const QByteArray& line);

} // namespace mail
} // namespace monitoring
