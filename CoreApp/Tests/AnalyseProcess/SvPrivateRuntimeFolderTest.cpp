/*
 * Checks that named pipes are only made and used inside a folder that belongs to the current user
 * and is closed to everyone else. The tests prepare a folder, then loosen its mode or swap in a
 * foreign folder, a link or a plain file, and expect an error that names the reason. Two bare
 * connections stand for the two ends of a pipe, and their messages arrive through the message
 * loop, so a test has to pump it before looking at what was received.
 */
#include "AnalyseProcess/SvPrivateRuntimeFolder.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
mode_t modeOf (const juce::String& path)
{
    // lstat looks at a symbolic link itself, not at its target. The mask keeps the permission bits
    // with setuid, setgid and sticky, so the -1 for a failed call can never equal a real mode.
    struct stat info;
    return lstat (path.toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : (mode_t) -1;
}

/** A bare framework connection that keeps what it receives. */
class RecordingConnection : public juce::InterprocessConnection
{
public:
    // true delivers the callbacks on the message thread. Both ends need the same magic number, or
    // the receiver does not accept the message header.
    RecordingConnection() : juce::InterprocessConnection (true, 0x484C4131) {}
    // JUCE requires the derived class to disconnect here, while the callbacks and the received
    // list still exist.
    ~RecordingConnection() override { disconnect(); }

    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived (const juce::MemoryBlock& message) override { received.add (message.toString()); }

    juce::StringArray received;
};

class SvPrivateRuntimeFolderTest : public ::testing::Test
{
protected:
    svtest::TemporaryFolder temp;
    // Built from temp, so it must stay declared after it. The folder itself does not exist until a
    // test prepares it or creates a pipe.
    SvPrivateRuntimeFolder folder{temp.getChildFile ("run")};
};
} // namespace

TEST_F (SvPrivateRuntimeFolderTest, preparedFolderIsPrivateAndLooseModesOfOurOwnAreTightened)
{
    ASSERT_TRUE (folder.prepare().wasOk()) << folder.prepare().getErrorMessage();
    EXPECT_EQ (modeOf (folder.getFolder().getFullPathName()), 0700u);

    chmod (folder.getFolder().getFullPathName().toRawUTF8(), 0755);
    // verify reports the loosened mode as an error, whereas prepare sets it back to 0700.
    EXPECT_TRUE (folder.verify().getErrorMessage().contains ("open to other users (mode 0755)"));
    EXPECT_TRUE (folder.prepare().wasOk());
    EXPECT_EQ (modeOf (folder.getFolder().getFullPathName()), 0700u);
}

TEST_F (SvPrivateRuntimeFolderTest, foldersThatAreNotOursOrNotFoldersAreRefused)
{
    const auto foreign = temp.getChildFile ("foreign");
    foreign.createDirectory();
    // The mode is already right, so the owner is all that is left to object to.
    chmod (foreign.getFullPathName().toRawUTF8(), 0700);
    // As root the folder can be given away; otherwise a system folder stands in for it.
    const auto foreignPath =
        chown (foreign.getFullPathName().toRawUTF8(), 65534, 65534) == 0 ? foreign : juce::File ("/usr");

    const auto privateFolder = temp.getChildFile ("private");
    // The link gets a target that passes by itself, so the refusal can only be due to the link.
    ASSERT_TRUE (SvPrivateRuntimeFolder (privateFolder).prepare().wasOk());
    const auto link = temp.getChildFile ("link");
    ASSERT_TRUE (privateFolder.createSymbolicLink (link, true));
    const auto plainFile = temp.getChildFile ("file");
    plainFile.replaceWithText ("x");

    struct Case
    {
        juce::File path;
        const char* expected;
    };
    for (const auto& [path, expected] :
         {Case{foreignPath, "owned by another user"}, Case{link, "not a folder (or a symbolic link)"},
          Case{plainFile, "not a folder (or a symbolic link)"}})
    {
        const SvPrivateRuntimeFolder candidate (path);
        EXPECT_TRUE (candidate.prepare().getErrorMessage().contains (expected))
            << candidate.prepare().getErrorMessage();
        EXPECT_TRUE (candidate.verify().failed());
        RecordingConnection connection;
        // Creating and connecting have to refuse the folder by themselves, even when the caller
        // has ignored the result of prepare.
        EXPECT_TRUE (candidate.createPipe (connection, "pipe", -1).failed());
        EXPECT_TRUE (candidate.connectToPipe (connection, "pipe", -1).failed());
    }
}

TEST_F (SvPrivateRuntimeFolderTest, pipeFifosAreOwnerOnlyWhateverTheUmaskAndFramesFlowBothWays)
{
    // With a umask of 0 nothing is taken away from the mode a FIFO is created with, so the 0600
    // below has to come from the folder class.
    const auto oldMask = umask (0);
    RecordingConnection core, child;
    const auto created = folder.createPipe (core, "SvAppToAnalysisProcessPipe0123", -1);
    // The umask applies to the whole process, so it is put back before the first ASSERT that could
    // leave the test.
    umask (oldMask);
    ASSERT_TRUE (created.wasOk()) << created.getErrorMessage();

    const auto pipePath = folder.getPipePath ("SvAppToAnalysisProcessPipe0123");
    // A pipe consists of two FIFOs, one for each direction, and both must be closed to others.
    EXPECT_EQ (modeOf (pipePath + "_in"), 0600u);
    EXPECT_EQ (modeOf (pipePath + "_out"), 0600u);

    ASSERT_TRUE (folder.connectToPipe (child, "SvAppToAnalysisProcessPipe0123", -1).wasOk());
    ASSERT_TRUE (core.sendMessage (juce::MemoryBlock ("to child", 8)));
    ASSERT_TRUE (child.sendMessage (juce::MemoryBlock ("to core", 7)));
    EXPECT_TRUE (
        svtest::pumpMessagesUntil ([&] { return core.received.size() == 1 && child.received.size() == 1; }, 3000));
    EXPECT_EQ (child.received, juce::StringArray ("to child"));
    EXPECT_EQ (core.received, juce::StringArray ("to core"));
}

TEST_F (SvPrivateRuntimeFolderTest, connectingRefusesMissingOrLoosenedPipes)
{
    RecordingConnection core, child;
    EXPECT_TRUE (folder.connectToPipe (child, "pipe", -1).failed()) << "no folder yet";

    ASSERT_TRUE (folder.createPipe (core, "pipe", -1).wasOk());
    // Only one of the two FIFOs is loosened, so checking just the other would miss it.
    chmod ((folder.getPipePath ("pipe") + "_out").toRawUTF8(), 0666);
    const auto refused = folder.connectToPipe (child, "pipe", -1);
    EXPECT_TRUE (refused.getErrorMessage().contains ("pipe_out: open to other users (mode 0666)"))
        << refused.getErrorMessage();
    EXPECT_FALSE (child.isConnected());

    // A name becomes part of a path, so one with ".." or a slash could lead out of the folder that
    // was checked.
    for (auto name : {"", "..", "a/b"})
        EXPECT_TRUE (folder.createPipe (core, name, -1).getErrorMessage().contains ("is not a plain pipe name"));
}

TEST_F (SvPrivateRuntimeFolderTest, userFolderIsAPrivatePipesFolderOfTheUsersRuntimeFolder)
{
    const auto runtime = temp.getChildFile ("xdg");
    runtime.createDirectory();
    // Has to be set before forCurrentUser looks up the runtime folder.
    const svtest::ScopedEnvironmentVariable variable ("XDG_RUNTIME_DIR", runtime.getFullPathName());

    const auto userFolder = SvPrivateRuntimeFolder::forCurrentUser();
    EXPECT_TRUE (userFolder.getFolder().isAChildOf (runtime));
    EXPECT_EQ (userFolder.getFolder().getFileName(), "pipes");
    // The test never calls prepare itself, so forCurrentUser must return a folder that is already
    // prepared.
    EXPECT_TRUE (userFolder.verify().wasOk()) << userFolder.verify().getErrorMessage();
    EXPECT_EQ (modeOf (userFolder.getFolder().getFullPathName()), 0700u);
}
