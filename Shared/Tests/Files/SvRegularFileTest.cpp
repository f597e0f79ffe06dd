/*
 * Checks that opening for reading accepts regular files and links to them, and refuses everything
 * else with a reason. One folder holds a sample of each kind under a .wav name, so the name cannot
 * decide the outcome. The second test then reads, seeks and runs off the end of a stream that was
 * opened this way.
 */
#include "Files/SvRegularFile.h"

#include "Files/FifoGuard.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
/** A listening Unix socket at the path, closed at the end. */
struct SocketFile
{
    // A failed step leaves bound false instead of throwing, so a test must check bound before it
    // relies on the socket.
    explicit SocketFile (const juce::File& file) : fd (::socket (AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy is cut to the fixed size of sun_path, terminator included. A longer path would
        // bind the socket under a different name, so the folder's path has to stay short.
        file.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        bound = fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 &&
                ::listen (fd, 1) == 0;
    }
    // Closing the descriptor does not remove the socket's entry from the folder.
    ~SocketFile() { ::close (fd); }
    int fd;
    bool bound = false;
};
} // namespace

// Only regular files are opened: everything else named like a sound is refused at once, and
// the open never waits for a FIFO's writer.
TEST (SvRegularFileTest, onlyRegularFilesAndLinksToThemAreOpened)
{
    svtest::TemporaryFolder temp;
    const auto regular = temp.getChildFile ("a.wav");
    ASSERT_TRUE (regular.replaceWithText ("RIFF"));
    const auto link = temp.getChildFile ("link.wav");
    // The receiver is the target and the argument is the link to be made.
    ASSERT_TRUE (regular.createSymbolicLink (link, true));
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait on it
    // forever.
    const auto fifo = temp.getChildFile ("x.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToFifo = temp.getChildFile ("fifo-link.wav");
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));
    const auto folder = temp.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto socketPath = temp.getChildFile ("s.wav");
    const SocketFile socket (socketPath);
    ASSERT_TRUE (socket.bound);

    // A link is judged by what it points to, hence the different results for the two links. A
    // missing file has its own reason, so callers can tell it from one of the wrong kind.
    const struct
    {
        juce::File file;
        bool opens;
        const char* reason;
    } cases[] = {
        {regular, true, ""},
        {link, true, ""},
        {fifo, false, "not a regular file"},
        {linkToFifo, false, "not a regular file"},
        {folder, false, "not a regular file"},
        {socketPath, false, "not a regular file"},
        {juce::File ("/dev/zero"), false, "not a regular file"},
        {temp.getChildFile ("missing.wav"), false, "no such file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName().toStdString());
        EXPECT_EQ (Sv::isRegularFile (c.file), c.opens);
        // The lambda holds its own copy of the file and returns the reason by value, so it refers
        // to nothing in the loop while the guarded call runs.
        const auto outcome = svtest::callWithoutHangingOn (fifo,
                                                           [file = c.file]
                                                           {
                                                               juce::String why;
                                                               auto stream = Sv::openRegularFileForReading (file, &why);
                                                               return std::make_pair (stream != nullptr, why);
                                                           });
        if (! outcome)
            continue;
        EXPECT_EQ (outcome->first, c.opens);
        EXPECT_EQ (outcome->second, juce::String (c.reason));
    }
}

TEST (SvRegularFileTest, theStreamReadsSeeksAndKnowsItsLength)
{
    svtest::TemporaryFolder temp;
    const auto file = temp.getChildFile ("data.bin");
    juce::MemoryBlock bytes;
    // Appends the first byte of i in memory, which on a little-endian machine is i modulo 256.
    // Offset 65535 therefore holds 0xff and offset 65536 holds 0x00, the two bytes read after the
    // seek below.
    for (int i = 0; i < 70000; ++i)
        bytes.append (&i, 1);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    auto stream = Sv::openRegularFileForReading (file);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength(), 70000);
    juce::MemoryBlock read;
    EXPECT_EQ (stream->readIntoMemoryBlock (read), 70000u);
    EXPECT_EQ (read, bytes);
    EXPECT_TRUE (stream->isExhausted());

    // Seeking has to work again after the stream was exhausted.
    ASSERT_TRUE (stream->setPosition (65535));
    char two[2] = {};
    EXPECT_EQ (stream->read (two, 2), 2);
    EXPECT_EQ ((juce::uint8) two[0], 0xff);
    EXPECT_EQ ((juce::uint8) two[1], 0x00);
    EXPECT_EQ (stream->getPosition(), 65537);
    ASSERT_TRUE (stream->setPosition (69999));
    EXPECT_EQ (stream->read (two, 2), 1) << "a short read only at the end";
}
