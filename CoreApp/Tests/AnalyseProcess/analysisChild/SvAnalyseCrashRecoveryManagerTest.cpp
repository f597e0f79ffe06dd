/*
 * Tests the records that tell which files were being decoded when an analysis process died. Each
 * running decode has a file named after its task id, holding the path, in a folder that belongs to
 * one instance uuid. The next manager with that uuid reads and deletes leftover records, while an
 * orderly shutdown removes the folder. Starting a manager also sweeps away folders of other
 * instances, except those whose lock is held. The tests place records, locks and obstacles by hand
 * and check the folders and the log.
 */
#include "AnalyseProcess/analysisChild/SvAnalyseCrashRecoveryManager.h"

#include "../RecordingLogger.h"
#include "SharedTestEnvironment.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace
{
class SvAnalyseCrashRecoveryManagerTest : public ::testing::Test
{
protected:
    // A new random uuid for each test gives it a folder of its own.
    juce::File folder() const { return SvAnalyseCrashRecoveryManager::folderFor (uuid); }

    juce::StringArray warnings() const
    {
        juce::StringArray found;
        // Strips the level, so that tests can compare the whole list of warnings and notice an
        // extra one.
        for (const auto& line : log.getLines())
            if (line.startsWith ("warn: "))
                found.add (line.fromFirstOccurrenceOf ("warn: ", false, false));
        return found;
    }

    svtest::SharedTestEnvironment env;
    svtest::RecordingLogger log;
    juce::Uuid uuid;
};

/** Holds a folder's lock on a thread of its own, as a live analysis process would. */
class ForeignHolder
{
public:
    explicit ForeignHolder (const juce::File& folder)
        : thread (
              [this, folder]
              {
                  // The lock is taken and given up on this same thread, and lives until the
                  // destructor sets the release promise.
                  SvCrashRecoveryFolderLock lock (folder);
                  held.set_value (lock.tryToAcquire().wasOk());
                  release.get_future().wait();
              })
    {
    }
    ~ForeignHolder()
    {
        // Must come before the join, which would otherwise wait forever for a thread that is
        // itself waiting.
        release.set_value();
        thread.join();
    }
    // Blocks until the thread has tried the lock. Call it once only: a second get_future on the
    // same promise throws.
    bool isHeld() { return held.get_future().get(); }

private:
    std::promise<bool> held;
    std::promise<void> release;
    // Declared last, so that both promises exist before the thread starts to use them.
    std::thread thread;
};
} // namespace

TEST_F (SvAnalyseCrashRecoveryManagerTest, recordsLeftByACrashAreReportedOncePerFileAndDeleted)
{
    const auto first = env.getTemporaryFolder().getChildFile ("kick one.wav");
    const auto second = env.getTemporaryFolder().getChildFile ("snare.wav");
    {
        // What a child that crashed while decoding two files leaves behind.
        ASSERT_TRUE (folder().createDirectory());
        // Five records lead to two victims: 1 and 3 name the same file, 2 names another, 4 is a
        // relative path and 5 is blank.
        folder().getChildFile ("1.txt").replaceWithText (first.getFullPathName());
        // A record holds the path's bytes only: this one names a file whose name ends in a line break.
        folder().getChildFile ("2.txt").replaceWithText (second.getFullPathName() + "\n", false, false, nullptr);
        folder().getChildFile ("3.txt").replaceWithText (first.getFullPathName());
        folder().getChildFile ("4.txt").replaceWithText ("relative/hat.wav");
        folder().getChildFile ("5.txt").replaceWithText ("  \n");
    }

    SvAnalyseCrashRecoveryManager manager (uuid, log);
    auto victims = manager.getCrashVictimFiles();
    // The order in which a folder lists its files is not fixed, so sort before comparing.
    victims.sort (false);

    EXPECT_EQ (victims, juce::StringArray (first.getFullPathName(), second.getFullPathName() + "\n"));
    const auto warned = warnings();
    EXPECT_TRUE (warned.contains ("Found 5 files recording items being read at time of previous unscheduled shutdown"));
    EXPECT_TRUE (warned.contains ("Invalid file recording previous read operation. Content: 4.txt"));
    EXPECT_TRUE (warned.contains ("Invalid file recording previous read operation. Content: 5.txt"));
    EXPECT_TRUE (warned.contains ("Found 2 unique files describing operations in progress at time of crash."));
    EXPECT_TRUE (folder().isDirectory());
    EXPECT_TRUE (folder().findChildFiles (juce::File::findFiles, false, "*.txt").isEmpty());
    // The first call deleted the records, so a second one reports nothing; the folder itself stays
    // for the decodes to come.
    EXPECT_TRUE (manager.getCrashVictimFiles().isEmpty());
    EXPECT_TRUE (log.hasLineStartingWith ("debug: Crash recovery directory exists but is empty"));
}

TEST_F (SvAnalyseCrashRecoveryManagerTest, aRecordHoldsThePathWhileItsDecodeRunsAndShutdownRemovesTheFolder)
{
    const auto file = env.getTemporaryFolder().getChildFile ("caf\xc3\xa9 loop.wav");
    {
        SvAnalyseCrashRecoveryManager manager (uuid, log);
        manager.recordTaskStart (7, file);
        EXPECT_EQ (manager.getSentinelFile (7), folder().getChildFile ("7.txt"));
        EXPECT_EQ (manager.getSentinelFile (7).loadFileAsString(), file.getFullPathName()) << "no line end, no BOM";
        // Compares bytes, not characters: the accented letter takes two in UTF-8, so the 13
        // characters of the file name make 14 bytes. A line end or a BOM would make the record
        // larger.
        EXPECT_EQ (manager.getSentinelFile (7).getSize(), (juce::int64) file.getFullPathName().getNumBytesAsUTF8());

        manager.clearTaskComplete (7);
        EXPECT_FALSE (manager.getSentinelFile (7).exists());
        // Left open on purpose: the destructor has to remove the folder even with a record still
        // in it.
        manager.recordTaskStart (8, file);
    }
    EXPECT_FALSE (folder().exists());
    EXPECT_TRUE (log.hasLineStartingWith ("debug: Deleting crash recovery directory on shutdown"));

    SvAnalyseCrashRecoveryManager next (uuid, log);
    // Constructing a manager makes the folder, so it is deleted here to reach the case where none
    // is found.
    folder().deleteRecursively();
    EXPECT_TRUE (next.getCrashVictimFiles().isEmpty());
    EXPECT_TRUE (log.hasLineStartingWith ("debug: No crash recovery directory found (clean previous shutdown)"));
}

TEST_F (SvAnalyseCrashRecoveryManagerTest, startDeletesOnlyTheOldFoldersThatNoLiveProcessHolds)
{
    const auto files = env.getFilesFolder();
    const auto abandoned = files.getChildFile ("crashRecovery_0123456789abcdef0123456789abcdef");
    const auto live = files.getChildFile ("crashRecovery_fedcba9876543210fedcba9876543210");
    // Has no underscore after the common first words, so the sweep must not take it for a crash
    // folder.
    const auto unrelated = files.getChildFile ("crashRecoveryNotes");
    const auto elsewhere = env.getTemporaryFolder().getChildFile ("elsewhere");
    for (const auto& made : {abandoned, live, unrelated, elsewhere})
    {
        ASSERT_TRUE (made.createDirectory());
        made.getChildFile ("1.txt").replaceWithText ("/kick.wav");
    }
    const auto link = files.getChildFile ("crashRecovery_link");
    // The link carries the prefix of a crash folder but points outside the files folder. The sweep
    // has to remove the link alone; following it would delete the records in the target.
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));

    ForeignHolder holder (live);
    // Makes sure the lock is held before the manager below starts its sweep, or the live folder
    // could be deleted as abandoned.
    ASSERT_TRUE (holder.isHeld());
    {
        // The sweep happens in the constructor; the checks that follow need no further call.
        SvAnalyseCrashRecoveryManager manager (uuid, log);
        EXPECT_TRUE (folder().isDirectory());
        EXPECT_FALSE (abandoned.exists());
        EXPECT_TRUE (live.getChildFile ("1.txt").existsAsFile()) << "a running child's records are kept";
        EXPECT_TRUE (unrelated.isDirectory());
        EXPECT_FALSE (link.exists());
        EXPECT_TRUE (elsewhere.getChildFile ("1.txt").existsAsFile()) << "a link's target is never entered";
        EXPECT_TRUE (
            log.hasLineStartingWith ("debug: Deleted old crash recovery directory: " + abandoned.getFileName()));
        EXPECT_TRUE (log.hasLineStartingWith (
            "debug: Kept crash recovery directory in use by another analysis process: " + live.getFileName()));

        // A child of another run (a self-check, say) leaves this live child's folder alone. Its
        // own thread stands for its own process: within one thread the lock is re-entrant.
        std::thread ([this] { SvAnalyseCrashRecoveryManager other (juce::Uuid(), log); }).join();
        EXPECT_TRUE (folder().isDirectory());
    }
}

TEST_F (SvAnalyseCrashRecoveryManagerTest, failuresToKeepRecordsAreWarnedAboutAndDecodingGoesOn)
{
    {
        SvAnalyseCrashRecoveryManager manager (uuid, log);
        // The folder is replaced by a file: it can be made neither before nor after the write.
        ASSERT_TRUE (folder().deleteRecursively());
        ASSERT_TRUE (folder().replaceWithText ("in the way"));
        // Neither call may throw or stop the caller. Two records fail, but only the first is
        // warned about, so a long run of decodes does not flood the log.
        manager.recordTaskStart (1, juce::File ("/a.wav"));
        manager.recordTaskStart (2, juce::File ("/b.wav"));
        EXPECT_EQ (warnings(), juce::StringArray ("Failed to create taskID file when reading " +
                                                  manager.getSentinelFile (1).getFullPathName() +
                                                  "; crashes will not be traced to the file being read"));
    }

    log.clear();
    // Puts the file in the way again, whatever the first manager's shutdown left there, this time
    // before a manager is constructed.
    ASSERT_TRUE (folder().replaceWithText ("in the way"));
    SvAnalyseCrashRecoveryManager disabled (uuid, log);
    EXPECT_FALSE (disabled.isEnabled());
    // A disabled manager ignores the call without another warning: the only one is the
    // constructor's, about the folder.
    disabled.recordTaskStart (1, juce::File ("/a.wav"));
    EXPECT_EQ (warnings(),
               juce::StringArray ("Failed to create crash recovery directory: " + folder().getFullPathName()));
}
