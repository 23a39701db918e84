// Read-ahead of a TCP connection's incoming bytes

#include "shared/qt/communication/transport/tcp_input.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/socket.h>
#include <unistd.h>

using communication::transport::tcp::Input;
using communication::transport::tcp::pendingBytes;

namespace {

// Tests tcp::Input over a connected AF_UNIX stream socket pair, with bytes written into fd[1] and
// read from fd[0]. fill buffers what the socket holds, take hands buffered bytes out in order, and
// read drains the buffer before reading the socket directly. The cases check that stream order
// holds across buffer and socket, that untaken bytes stay in front when fill adds more, and that a
// closed write side reports End.
struct Pair
{
    int fd[2] = {-1, -1};
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~Pair()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
    void write(const QByteArray& bytes) const
    {
        // Loops because one write may accept fewer bytes than asked; ASSERT_GT returns from this
        // helper on a zero or failed write.
        qsizetype done = 0;
        while (done < bytes.size())
        {
            const ssize_t n = ::write(fd[1], bytes.constData() + done, size_t(bytes.size() - done));
            ASSERT_GT(n, 0);
            done += n;
        }
    }
};

// Byte i is (i * 31 + seed) & 0xFF, e.g. seed 1 gives 1, 32, 63, so each stream has its own
// content and a misplaced chunk fails the comparison.
QByteArray pattern(int size, int seed)
{
    QByteArray res(size, '\0');
    for (int i = 0; i < size; ++i)
        res[i] = char((i * 31 + seed) & 0xFF);
    return res;
}

} // namespace

TEST(TransportInput, SmallAndLargeReadsKeepTheStreamOrder)
{
    Pair p;
    const QByteArray head = pattern(100, 1);
    // Twice the chunk size plus 333 means the body cannot fit in one fill.
    const QByteArray body = pattern(int(Input::ChunkSize) * 2 + 333, 2); // read past the chunk
    p.write(head + body);

    Input in;
    ASSERT_EQ(in.fill(p.fd[0]), Input::Result::Data);
    QByteArray got(100, '\0');
    ASSERT_EQ(in.take(got.data(), 100), 100);
    EXPECT_EQ(got, head);

    // What the chunk holds comes first, the rest straight from the socket
    QByteArray rest(body.size(), '\0');
    // take returns what is left of the chunk, and read fetches the rest from the socket.
    qint64 done = in.take(rest.data(), rest.size());
    Input::Result result;
    done += in.read(p.fd[0], rest.data() + done, rest.size() - done, result);
    EXPECT_EQ(done, body.size());
    EXPECT_EQ(result, Input::Result::Data);
    EXPECT_EQ(rest, body);

    EXPECT_EQ(pendingBytes(p.fd[0]), 0);
    EXPECT_EQ(in.fill(p.fd[0]), Input::Result::Nothing);
}

TEST(TransportInput, FillKeepsUntakenBytesInFront)
{
    Pair p;
    p.write("abcdef");
    Input in;
    ASSERT_EQ(in.fill(p.fd[0]), Input::Result::Data);
    char two[2];
    ASSERT_EQ(in.take(two, 2), 2);

    p.write("ghi");
    ASSERT_EQ(in.fill(p.fd[0]), Input::Result::Data);
    // Four untaken bytes ("cdef") plus three new ones ("ghi") make 7.
    ASSERT_EQ(in.buffered(), 7);
    QByteArray all(7, '\0');
    ASSERT_EQ(in.take(all.data(), 7), 7);
    EXPECT_EQ(all, QByteArray("cdefghi"));
}

TEST(TransportInput, EndOfStreamAfterTheLastBytes)
{
    Pair p;
    p.write("xyz");
    ::shutdown(p.fd[1], SHUT_WR);

    Input in;
    char buff[16];
    Input::Result result;
    // One call returns the last 3 bytes and reports End together with them.
    EXPECT_EQ(in.read(p.fd[0], buff, sizeof(buff), result), 3);
    EXPECT_EQ(result, Input::Result::End);
    EXPECT_EQ(in.fill(p.fd[0]), Input::Result::End);
    // Once End is seen, fill keeps reporting End, even for descriptor -1.
    EXPECT_EQ(in.fill(-1), Input::Result::End);
}
