/*
 * Converts text to windows-1251 by feeding its UTF-8 bytes through iconv in rounds. Each character
 * iconv cannot map is replaced with a numeric character reference, and conversion resumes after
 * it.
 */
#include "win1251.h"

#include <QList>

#include <iconv.h>

#include <cerrno>

namespace report {

namespace {

// Owns one iconv descriptor from UTF-8 to windows-1251 and closes it on destruction only when the
// open succeeded; copying is disabled so the descriptor is closed once.
class Converter
{
public:
    Converter() : _cd(iconv_open("WINDOWS-1251", "UTF-8")) {}
    ~Converter()
    {
        if (valid())
            iconv_close(_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator= (const Converter&) = delete;

    bool valid() const { return _cd != iconv_t(-1); }
    iconv_t get() const { return _cd; }

private:
    iconv_t _cd;
};

// Length of the UTF-8 sequence that starts with the byte
int sequenceLength(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    // A continuation byte or an invalid lead byte counts as one byte, so the loop below always
    // advances.
    return 1;
}

} // namespace

QByteArray toWindows1251(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    if (utf8.isEmpty())
        return out;

    Converter cd;
    if (!cd.valid())
        return out;

    // windows-1251 never takes more bytes than UTF-8; references are
    // appended separately
    QByteArray buf(utf8.size(), Qt::Uninitialized);
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = size_t(utf8.size());

    while (inLeft > 0)
    {
        char* o = buf.data();
        size_t outLeft = size_t(buf.size());
        // iconv moves in and o forward and lowers both counters; what it wrote before stopping is
        // appended every round, and after E2BIG the buffer is simply reused for the rest.
        const size_t r = iconv(cd.get(), &in, &inLeft, &o, &outLeft);
        out.append(buf.constData(), buf.size() - int(outLeft));
        if (r != size_t(-1))
            break;
        if (errno == E2BIG)
            continue;

        // EILSEQ (or EINVAL at the end): one character without a code
        const int len = qMin(sequenceLength(static_cast<unsigned char>(*in)), int(inLeft));
        const QString ch = QString::fromUtf8(in, len);
        // A piece that decodes to nothing is referenced as 0xFFFD; otherwise the decimal code
        // point is written, e.g. U+2116 becomes "&#8470;".
        const uint code = ch.isEmpty() ? 0xFFFD : ch.toUcs4().value(0, 0xFFFD);
        out.append("&#" + QByteArray::number(code) + ";");
        in += len;
        inLeft -= size_t(len);
    }
    return out;
}

} // namespace report
