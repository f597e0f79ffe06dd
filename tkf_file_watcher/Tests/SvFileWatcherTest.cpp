/*
 * Drives the folder watcher against real files in a temporary folder and checks which events reach
 * a recorder, and when. Each test changes the disk, then pumps the message loop for longer than
 * the batch window, since events are delivered by messages and would not arrive while the test
 * thread merely slept. Counts of held watches are read straight from the implementation, which the
 * wrapper owns. The last tests replace the delivery function, to hold batches back, and unmount a
 * volume under a watched root.
 */
#include "Platform/InotifyFileWatcher.h"
#include "SvFileWatcher.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace
{
struct RecordedEvent
{
    tkf::FileAction action;
    std::string first;
    std::string second;
    juce::uint32 at;
};

// Needs no lock: the default delivery runs the callback on the message thread, the one the tests
// pump and read `events` from.
class EventRecorder : public tkf::SvFileWatcherCallback
{
public:
    void fileEventCallback (tkf::FileAction action, const std::string& first, const std::string& second) override
    {
        events.push_back ({ action, first, second, juce::Time::getMillisecondCounter() });
    }

    std::vector<RecordedEvent> events;
};

/** A watcher with a short window, so most tests need not wait the real 3 seconds. */
class SvFileWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override { makeWatcher (0.3); }

    // Replaces any earlier watcher. The raw pointer is taken before ownership moves into the
    // wrapper, and is valid only as long as that wrapper lives.
    void makeWatcher (double latencySeconds)
    {
        auto impl = std::make_unique<tkf::InotifyFileWatcher> (latencySeconds);
        implementation = impl.get();
        watcher = std::make_unique<tkf::SvFileWatcher> (std::move (impl));
        watcher->getImplementation().setCallback (&recorder);
    }

    juce::File makeFolder (const juce::String& relative)
    {
        auto folder = temp.getChildFile (relative);
        folder.createDirectory();
        return folder;
    }

    svtest::TemporaryFolder temp;
    EventRecorder recorder;
    tkf::InotifyFileWatcher* implementation = nullptr;
    // Declared last so that it is destroyed first, while the recorder it reports to and the
    // folders it watches still exist.
    std::unique_ptr<tkf::SvFileWatcher> watcher;
};
} // namespace

TEST_F (SvFileWatcherTest, fileCreatedGivesOneUnspecifiedEventForItsFolderAfterTheWindow)
{
    // Replaces the 0.3 second watcher from SetUp, as this test measures the real window.
    makeWatcher (3.0);
    const auto root = makeFolder ("root");
    ASSERT_EQ (watcher->addWatchFolder (root), 0);

    const auto start = juce::Time::getMillisecondCounter();
    root.getChildFile ("kick.wav").replaceWithText ("x");
    root.getChildFile ("kick.wav").appendText ("more");
    root.getChildFile ("snare.wav").replaceWithText ("y");

    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! recorder.events.empty(); }, 6000));
    // Leaves time for a wrong second event to show up before the count is checked.
    svtest::pumpMessagesFor (500);

    ASSERT_EQ (recorder.events.size(), 1u);
    EXPECT_EQ (recorder.events[0].action, tkf::FileAction::Unspecified);
    EXPECT_EQ (recorder.events[0].first, root.getFullPathName().toStdString());
    EXPECT_EQ (recorder.events[0].second, "");
    const auto delay = recorder.events[0].at - start;
    // The window opens at the first change, so about 3000 ms are expected; 100 ms less allows for
    // clock rounding and 1000 ms more for a busy machine.
    EXPECT_GE (delay, 2900u);
    EXPECT_LE (delay, 4000u);
}

TEST_F (SvFileWatcherTest, addingTwiceWatchesOnceAndRemoveStopsEvents)
{
    const auto root = makeFolder ("root");
    makeFolder ("root/a/b");
    EXPECT_EQ (watcher->addWatchFolder (root), 0);
    EXPECT_EQ (watcher->addWatchFolder (root), 0);
    EXPECT_EQ (watcher->getWatchedFolders().size(), 1);
    // One watch each for root, a and b; the second add must not raise the number.
    EXPECT_EQ (implementation->getNumWatches(), 3u);

    watcher->removeWatchFolder (root);
    EXPECT_TRUE (watcher->getWatchedFolders().isEmpty());
    EXPECT_EQ (implementation->getNumWatches(), 0u);

    root.getChildFile ("late.wav").replaceWithText ("x");
    // 800 ms is well past the 300 ms window, so an event still on its way would have arrived.
    svtest::pumpMessagesFor (800);
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (SvFileWatcherTest, changesCollectedBeforeRemovalAreNotDelivered)
{
    const auto root = makeFolder ("root");
    ASSERT_EQ (watcher->addWatchFolder (root), 0);
    root.getChildFile ("a.wav").replaceWithText ("x");
    // Long enough for the reader thread to collect the change, but inside the 300 ms window: the
    // removal has to discard a batch that is still open.
    svtest::pumpMessagesFor (100);
    watcher->removeWatchFolder (root);
    svtest::pumpMessagesFor (800);
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (SvFileWatcherTest, backslashesAreStoredAsSlashes)
{
    // On Linux a backslash is an ordinary character in a name, so this makes one folder, not two
    // nested ones.
    const auto root = makeFolder ("with\\backslash");
    ASSERT_EQ (watcher->addWatchFolder (root), 4); // the slash form names no folder
    EXPECT_TRUE (watcher->getWatchedFolders().isEmpty());

    makeFolder ("with/backslash");
    ASSERT_EQ (watcher->addWatchFolder (root), 0);
    EXPECT_EQ (watcher->getWatchedFolders()[0], temp.getFolder().getFullPathName() + "/with/backslash");
}

TEST_F (SvFileWatcherTest, missingFolderReturnsFourAndRecordsNothing)
{
    EXPECT_EQ (watcher->addWatchFolder (temp.getChildFile ("missing")), 4);
    EXPECT_TRUE (watcher->getWatchedFolders().isEmpty());
    EXPECT_EQ (implementation->getNumWatches(), 0u);

    // A later attempt, once the folder exists, succeeds.
    makeFolder ("missing");
    // Works only because the failed attempt was not listed as watched; otherwise the wrapper would
    // return 0 without asking the implementation.
    EXPECT_EQ (watcher->addWatchFolder (temp.getChildFile ("missing")), 0);
}

TEST_F (SvFileWatcherTest, nestedAndNewFoldersAreReportedByTheirOwnPath)
{
    const auto root = makeFolder ("root");
    const auto deep = makeFolder ("root/a/b");
    ASSERT_EQ (watcher->addWatchFolder (root), 0);

    deep.getChildFile ("deep.wav").replaceWithText ("x");
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! recorder.events.empty(); }, 3000));
    EXPECT_EQ (recorder.events[0].first, deep.getFullPathName().toStdString());

    // A folder made after the watch started is watched as well.
    recorder.events.clear();
    const auto fresh = makeFolder ("root/fresh");
    // Lets the event for the creation of the folder itself arrive, so that after the clear below
    // only the write inside it can be the cause of an event.
    svtest::pumpMessagesFor (700);
    recorder.events.clear();
    fresh.getChildFile ("new.wav").replaceWithText ("x");
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! recorder.events.empty(); }, 3000));
    EXPECT_EQ (recorder.events[0].first, fresh.getFullPathName().toStdString());
}

TEST_F (SvFileWatcherTest, movedAwayFolderStopsReportingUnderItsOldPath)
{
    const auto root = makeFolder ("root");
    const auto inside = makeFolder ("root/inside");
    const auto outside = makeFolder ("outside");
    ASSERT_EQ (watcher->addWatchFolder (root), 0);
    EXPECT_EQ (implementation->getNumWatches(), 2u);

    ASSERT_TRUE (inside.moveFileTo (outside.getChildFile ("moved")));
    svtest::pumpMessagesFor (700);
    // An inotify watch follows the folder, not its path. Unless it is dropped on the move, the
    // write below would be reported under root/inside, where nothing is left.
    EXPECT_EQ (implementation->getNumWatches(), 1u);

    recorder.events.clear();
    outside.getChildFile ("moved/x.wav").replaceWithText ("x");
    svtest::pumpMessagesFor (700);
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (SvFileWatcherTest, destroyingWithFoldersWatchedDeliversNothingLater)
{
    const auto root = makeFolder ("root");
    ASSERT_EQ (watcher->addWatchFolder (root), 0);
    root.getChildFile ("a.wav").replaceWithText ("x");
    svtest::pumpMessagesFor (400); // the batch has been posted to the message queue by now
    watcher.reset();
    svtest::pumpMessagesFor (300);
    SUCCEED(); // reaching here without touching the destroyed watcher is the test
}

TEST_F (SvFileWatcherTest, aDeletedOrMovedRootIsReportedAsDeleteAndNoLongerWatched)
{
    // The first pass deletes the root and the second renames it; both must look the same to the
    // receiver.
    for (const bool moveIt : { false, true })
    {
        recorder.events.clear();
        const auto root = makeFolder (moveIt ? "movedRoot" : "deletedRoot");
        makeFolder ((moveIt ? "movedRoot" : "deletedRoot") + juce::String ("/sub"));
        ASSERT_EQ (watcher->addWatchFolder (root), 0);

        if (moveIt)
            ASSERT_TRUE (root.moveFileTo (temp.getChildFile ("elsewhere")));
        else
            ASSERT_TRUE (root.deleteRecursively());
        svtest::pumpMessagesFor (700);

        // Counts only deletes of the root's own path, so other events, such as changes of its
        // folders, may come along without failing the test.
        const auto deletes = std::count_if (recorder.events.begin(), recorder.events.end(), [&] (const auto& e) {
            return e.action == tkf::FileAction::Delete && e.first == root.getFullPathName().toStdString();
        });
        EXPECT_EQ (deletes, 1) << (moveIt ? "moved" : "deleted");
        EXPECT_EQ (implementation->getNumWatches(), 0u);

        if (moveIt)
        {
            // The moved tree still exists under its new name, so a watch left on its sub folder
            // would show here.
            recorder.events.clear();
            temp.getChildFile ("elsewhere/sub/x.wav").replaceWithText ("x");
            svtest::pumpMessagesFor (700);
            EXPECT_TRUE (recorder.events.empty());
        }
        // The wrapper still lists the root, as nothing tells it of the delete. This also checks
        // that removing a root the implementation has already dropped does no harm.
        watcher->removeWatchFolder (root);
    }
}

TEST_F (SvFileWatcherTest, changesNotYetReportedAreTakenForAStopAndNeverReported)
{
    // Batches handed over are held here, as a message queue that has not run them yet.
    std::vector<std::function<void()>> held;
    // The delivery function runs on the watcher's reader thread while the test thread looks into
    // `held`.
    std::mutex heldLock;
    auto impl = std::make_unique<tkf::InotifyFileWatcher> (0.2, [&] (std::function<void()> work) {
        const std::scoped_lock scoped (heldLock);
        held.push_back (std::move (work));
    });
    implementation = impl.get();
    watcher = std::make_unique<tkf::SvFileWatcher> (std::move (impl));
    watcher->getImplementation().setCallback (&recorder);
    const auto root = makeFolder ("root");
    const auto handedOver = makeFolder ("root/handedOver"), open = makeFolder ("root/open");
    ASSERT_EQ (watcher->addWatchFolder (root), 0);

    handedOver.getChildFile ("a.wav").replaceWithText ("x");
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] {
        const std::scoped_lock scoped (heldLock);
        return ! held.empty();
    }, 3000));
    // Written after the first batch was handed over, so it opens a second one. At the take below,
    // one change sits in each of the two states: handed over but not run, and still collecting.
    open.getChildFile ("b.wav").replaceWithText ("y");
    svtest::pumpMessagesFor (50); // read, well inside the next batch's window

    auto taken = watcher->getImplementation().takeUnreportedChanges();
    // The order of the taken folders is not part of what is promised, so both sides are compared
    // sorted.
    std::sort (taken.begin(), taken.end());
    EXPECT_EQ (taken, (std::vector<std::string> { handedOver.getFullPathName().toStdString(),
                                                  open.getFullPathName().toStdString() }));
    EXPECT_TRUE (watcher->getImplementation().takeUnreportedChanges().empty());

    // Outlasts the 200 ms window of the second batch, which must now have nothing left to hand
    // over.
    svtest::pumpMessagesFor (500);
    const std::scoped_lock scoped (heldLock);
    // Runs the late deliveries as a message queue would; their folders were taken, so they must
    // report nothing.
    for (auto& work : held)
        work();
    EXPECT_TRUE (recorder.events.empty());
}

// A volume mounted on the root itself is unmounted: the root is reported gone, as a deleted
// root is, and none of its folders as changed (the empty folder left behind holds nothing of
// the volume).
TEST_F (SvFileWatcherTest, aRootWhoseVolumeIsUnmountedIsReportedGoneAndItsFoldersUnchanged)
{
    // A mount namespace of this process's own, so no other process sees the mount.
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here (needs root with CAP_SYS_ADMIN): " << std::strerror (errno);
    const auto root = makeFolder ("volume");
    const auto path = root.getFullPathName().toStdString();
    if (::mount ("sv-test", path.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror (errno);
    // Made after the mount, so the folder lies on the volume and disappears with it.
    makeFolder ("volume/Kit");
    ASSERT_EQ (watcher->addWatchFolder (root), 0);

    // Succeeds although the folders are watched, because inotify watches do not keep a file system
    // busy.
    ASSERT_EQ (::umount2 (path.c_str(), 0), 0) << std::strerror (errno);
    svtest::pumpMessagesFor (700);
    // Exactly one event in all: an additional change report for the root or for Kit would fail
    // here.
    ASSERT_EQ (recorder.events.size(), 1u);
    EXPECT_EQ (recorder.events[0].action, tkf::FileAction::Delete);
    EXPECT_EQ (recorder.events[0].first, path);
    EXPECT_EQ (implementation->getNumWatches(), 0u);
}
