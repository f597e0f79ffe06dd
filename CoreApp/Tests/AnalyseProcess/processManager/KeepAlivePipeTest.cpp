/*
 * Checks the two sides of the keep-alive pipes against bytes written out by hand. In the first two
 * tests one side is the real monitor and the other a FIFO end held by the test, so an error made
 * alike in both monitors would still show. The core side is fed messages and its answers are read
 * back; the child side is watched while it sends and while its reader goes away. The last test
 * tries names that lead to no usable pipe.
 */
#include "AnalyseProcess/processManager/KeepAlivePipe.h"

#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "AnalyseProcess/processManager/ChildHealthMonitor.h"
#include "AnalyseProcess/processManager/ParentHealthMonitor.h"
#include "DualProcessTestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

const Bytes heartbeatBytes{0x2C, 0x9E, 0xB4, 0xF2, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes acknowledgeBytes{0x2C, 0x9E, 0xB4, 0xF2, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};

/** One FIFO end opened by the test itself, so that the bytes on the pipe can be checked. */
struct RawEnd
{
    // With O_NONBLOCK a write-only open of a FIFO fails unless a reader is there already, so the
    // core's side must be open first. A failed open leaves fd negative, and write() then returns
    // false.
    RawEnd (const juce::String& path, int flags) : fd (::open (path.toRawUTF8(), flags | O_NONBLOCK | O_CLOEXEC)) {}
    ~RawEnd() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close (fd);
        // Marks the end as closed, so that the destructor does not close a descriptor number that
        // may belong to something else by then.
        fd = -1;
    }

    bool write (const Bytes& bytes) { return ::write (fd, bytes.data(), bytes.size()) == (ssize_t) bytes.size(); }

    /** Reads exactly `count` bytes within the time, or fewer when nothing more comes. */
    Bytes read (size_t count, int timeoutMs)
    {
        Bytes bytes;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (bytes.size() < count && juce::Time::getMillisecondCounter() < deadline)
        {
            // Waits in slices of 10 ms, so that the deadline is looked at again even when no byte
            // comes.
            pollfd p{fd, POLLIN, 0};
            if (::poll (&p, 1, 10) <= 0)
                continue;
            // Takes one byte at a time and so leaves whatever follows `count` bytes in the pipe
            // for the next read.
            unsigned char byte;
            if (::read (fd, &byte, 1) == 1)
                bytes.push_back (byte);
        }
        return bytes;
    }

    int fd;
};

class KeepAlivePipeTest : public testing::Test
{
protected:
    KeepAlivePipeTest() { EXPECT_TRUE (folder.prepare().wasOk()); }

    juce::String fifo (const char* suffix) const { return folder.getPipePath (pipeName) + suffix; }

    // Declared before the folder, whose place is looked up while the world's private runtime
    // folders are set up.
    dualtest::DualProcessWorld world;
    const SvPrivateRuntimeFolder folder{SvPrivateRuntimeFolder::forCurrentUser()};
    const juce::String pipeName = KeepAlivePipe::nameFor (juce::Uuid().toString());
    dualtest::LogCollector log;
};
} // namespace

TEST_F (KeepAlivePipeTest, coreAnswersEachHeartbeatAndIgnoresShortBodiesAndUnknownCodes)
{
    ChildHealthMonitor core (log.callback(), {});
    ASSERT_TRUE (core.openPipe (pipeName).wasOk());
    EXPECT_EQ (dualtest::modeOf (folder.getFolder()), 0700);
    EXPECT_EQ (dualtest::modeOf (juce::File (fifo ("_in"))), 0600);
    EXPECT_EQ (dualtest::modeOf (juce::File (fifo ("_out"))), 0600);

    RawEnd toCore (fifo ("_in"), O_WRONLY);
    RawEnd fromCore (fifo ("_out"), O_RDWR);
    // Two messages to be ignored go ahead of a good one. A single answer and a count of 1 show
    // that both were skipped whole and the heartbeat behind them was still recognised.
    ASSERT_TRUE (toCore.write ({0x2C, 0x9E, 0xB4, 0xF2, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00}));
    ASSERT_TRUE (toCore.write ({0x2C, 0x9E, 0xB4, 0xF2, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));
    ASSERT_TRUE (toCore.write (heartbeatBytes));

    EXPECT_EQ (fromCore.read (12, 2000), acknowledgeBytes);
    EXPECT_TRUE (fromCore.read (1, 200).empty());
    EXPECT_EQ (core.getHeartbeatCount(), 1);
}

TEST_F (KeepAlivePipeTest, childHeartbeatsAndNoticesAtOnceWhenNobodyReadsTheCoreEnd)
{
    DualProcessTiming timing;
    timing.timeScale = 0.1;
    for (const auto* suffix : {"_in", "_out"})
        ASSERT_EQ (::mkfifo (fifo (suffix).toRawUTF8(), 0600), 0);
    // O_RDWR opens a FIFO without waiting for a peer. The end is on the heap so that the test can
    // close it midway.
    auto coreReads = std::make_unique<RawEnd> (fifo ("_in"), O_RDWR);
    RawEnd coreWrites (fifo ("_out"), O_RDWR);

    ParentHealthMonitor child (log.callback(), timing);
    ASSERT_TRUE (child.connect (pipeName, 1000).wasOk());
    child.startHeartbeat();
    EXPECT_EQ (coreReads->read (12, 2000), heartbeatBytes);
    EXPECT_EQ (coreReads->read (12, 2000), heartbeatBytes);
    ASSERT_TRUE (coreWrites.write (acknowledgeBytes));

    coreReads.reset(); // the core is gone: its end of the pipe has no reader any more
    // coreWrites stays open, so the loss can show only on the pipe the child writes to.
    EXPECT_TRUE (log.waitFor ("Connection to parent lost", 2000));
    EXPECT_TRUE (log.waitFor ("Lost connection to parent during heartbeat", 2000));
}

TEST_F (KeepAlivePipeTest, childRefusesAPipeOutsideTheUsersPrivateFolder)
{
    ParentHealthMonitor child (log.callback(), {});
    const auto missing = child.connect (pipeName, 100);
    EXPECT_FALSE (missing.wasOk());
    EXPECT_FALSE (child.connect ("../" + pipeName, 0).wasOk());
}
