/*
 * Runs the user content engine over temporary folders and a database, from file events and mount
 * changes through the queue to the worker's scans and hashes. Some tests leave the worker stopped
 * and take the queue's work themselves, others start it and wait for items, hashes or online
 * states to appear. Much of the engine's work arrives through the message loop, so the tests pump
 * messages until a condition holds or a time limit passes. Small worlds supply the engine with
 * either the real watcher or a scripted one, and keep the objects it was given alive until it is
 * gone.
 */
#include "UserContent/UserContent.h"

#include "Databases/ArchiveDatabase.h"
#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Tags/OfflineTagManagerApi.h"
#include "SvAttribs.h"
#include "Tags/TagManager.h"
#include "UserContent/UcWorkerThread.h"
#include "UserContentWorld.h"

#include <juce_cryptography/juce_cryptography.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace
{
// Keeps the warnings as "title|body" strings, so a test can compare a whole notice or cut it at
// the first bar. The other events are ignored.
struct RecordingUiEvents final : public UserContentUiEvents
{
    void publishMissingUserContentWarning (const juce::String& title, const juce::String& body) override
    {
        // Warnings can arrive while the test thread reads the list, so adding takes the lock.
        const juce::ScopedLock sl (lock);
        notices.add (title + "|" + body);
    }
    void onStorageOverQuota (const juce::String&) override {}
    void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
    void onAnalysisStalled (const juce::String&, const juce::String&) override {}

    juce::CriticalSection lock;
    juce::StringArray notices;
};

/** A user-content world with the engine on top: its own queue, worker, hashing pool and the
    real inotify watcher. */
struct EngineWorld : svtest::UserContentWorld
{
    EngineWorld() { engine = std::make_unique<UserContent> (*database, archive, settings(), events, nullptr); }
    // Ends the engine before the archive, the events and the base world's database, all of which
    // it was given when it was built.
    ~EngineWorld() { engine.reset(); }

    ArchiveDatabase archive{temp.getChildFile ("archive.db")};
    RecordingUiEvents events;
    std::unique_ptr<UserContent> engine;
};

/** A user-content world whose engine (with the real watcher) starts and stops as the core's
    does, over one library. */
struct RestartingWorld : svtest::UserContentWorld
{
    ~RestartingWorld() { stop(); }

    /** Starts an engine and waits until it has set up the roots. */
    bool start()
    {
        // The assignment builds the new engine before it destroys an old one, so stop must come
        // first or two engines would briefly share one database. Returns false if the roots are
        // not set up within the time limit.
        engine = std::make_unique<UserContent> (*database, archive, settings(), events, nullptr);
        engine->startup (tags);
        return svtest::pumpMessagesUntil ([this] { return engine->isStartupComplete(); }, 10000);
    }
    void stop() { engine.reset(); }

    ArchiveDatabase archive{temp.getChildFile ("archive.db")};
    RecordingUiEvents events;
    svtest::OfflineTagManagerApi api;
    // Declared before the engine, and so destroyed after it, because startup is given this object.
    svsdk::TagManager tags{api, juce::File(), nullptr};
    std::unique_ptr<UserContent> engine;
};

/** Why this process cannot have a mount namespace of its own, or empty once it has one. Made
    before any thread of the engine, so that no other process, such as a test running beside
    this one, sees the mounts. */
std::string whyNoPrivateMountNamespace()
{
    // The order matters: unshare first gives the caller its own copy of the mount table, then
    // marking the whole tree private stops later mounts from spreading back to the original. If
    // the first call fails, the second is not tried and errno still holds its reason.
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string ("no private mount namespace here (needs root with CAP_SYS_ADMIN): ") + std::strerror (errno);
    return {};
}

/** A small tmpfs mounted on the folder when asked; never left behind, whatever fails. */
struct TmpfsVolume
{
    explicit TmpfsVolume (const juce::File& mountPoint) : path (mountPoint.getFullPathName().toStdString())
    {
        mountPoint.createDirectory();
    }
    // The lazy detach works even while files on the volume are open. If nothing is mounted the
    // call just fails, and the result is ignored, so this may follow a successful unmount.
    ~TmpfsVolume() { ::umount2 (path.c_str(), MNT_DETACH); }
    bool mount() const { return ::mount ("sv-test", path.c_str(), "tmpfs", 0, "size=4m") == 0; }
    // Without the lazy flag a busy volume refuses to unmount, so the test learns of it instead of
    // going on with a half-detached volume.
    bool unmount() const { return ::umount2 (path.c_str(), 0) == 0; }

    const std::string path;
};

// Empties the index part of the queue and returns the folders in the order they would be scanned.
// Moves and archive requests stay where they are.
std::vector<juce::File> takeIndexFolders (UserContentQueue& queue)
{
    std::vector<juce::File> folders;
    while (auto instruction = queue.getNextIndexInstruction())
        folders.push_back (instruction->folder);
    return folders;
}
} // namespace

TEST (UserContentTest, foldersThatCannotBeRootsAreNamedWithTheirReason)
{
    // Only the start of the reason is compared, so the wording after the file system's name may
    // vary.
    const struct
    {
        const char* folder;
        const char* reasonStart;
    } cases[] = {{"/", "it is the file-system root"},
                 {"/proc/self", "it lies on the virtual file system proc"},
                 {"/sys/kernel", "it lies on the virtual file system sysfs"},
                 {"/tmp", ""}};
    for (const auto& c : cases)
        EXPECT_TRUE (UserContent::whyFolderCannotBeRoot (juce::File (c.folder)).startsWith (c.reasonStart)) << c.folder;
}

TEST (UserContentTest, eventsBecomeQueueWork)
{
    EngineWorld world;
    world.tree.audio ("Drums/kick.wav");
    world.tree.audio ("Drums/snare.wav");
    const auto root = world.scanNewRoot (world.tree[""]);
    ASSERT_FALSE (root.isNull());
    auto& queue = world.engine->getQueue();
    const auto drums = world.tree["Drums"];

    // The worker has not been started, so nothing else takes from the queue and its content can be
    // checked directly. The same event twice leaves one instruction, since the second is covered
    // by the first.
    world.engine->fileEventCallback (tkf::FileAction::Unspecified, drums.getFullPathName().toStdString(), {});
    world.engine->fileEventCallback (tkf::FileAction::Unspecified, drums.getFullPathName().toStdString(), {});
    EXPECT_EQ (takeIndexFolders (queue), std::vector<juce::File>{drums});

    // Delete of a file inside a root: its folder is scanned again.
    world.engine->fileEventCallback (tkf::FileAction::Delete,
                                     drums.getChildFile ("kick.wav").getFullPathName().toStdString(), {});
    EXPECT_EQ (takeIndexFolders (queue), std::vector<juce::File>{drums});

    // Modified is ignored by the setting.
    world.settings().setOption (Sv::optionReindexUcOnModify, false);
    // The file is indexed and lies inside a root, so the setting alone explains why nothing is
    // queued.
    world.engine->fileEventCallback (tkf::FileAction::Modified,
                                     drums.getChildFile ("kick.wav").getFullPathName().toStdString(), {});
    EXPECT_TRUE (takeIndexFolders (queue).empty());

    // A move whose destination lies outside every root only queues the scans of both parents
    // (the one outside is refused by the queue) and never writes an orphan.
    queue.addMoveInstruction (drums.getChildFile ("snare.wav"), world.temp.getChildFile ("Elsewhere/snare.wav"));
    EXPECT_EQ (queue.identifyNonAnalysisAction(), UserContentQueue::moveAction);

    // Deleting the root marks it offline with the notice; its items stay.
    world.engine->handleDelete (world.tree[""]);
    EXPECT_FALSE (world.database->getAncestorOnlineCache().isOnline (root));
    ASSERT_EQ (world.events.notices.size(), 1);
    EXPECT_TRUE (world.events.notices[0].startsWith (
        "User content folder missing!|A user content folder is no longer accessible:\n\n"));
    EXPECT_TRUE (world.itemOf (drums.getChildFile ("kick.wav")).isValid());
}

TEST (UserContentTest, overlappingAndRefusedRootsAreDropped)
{
    EngineWorld world;
    const auto a = world.tree.folder ("A");
    world.tree.folder ("A/B");
    // These calls return before the queue has the work, hence the pumping below. A/B lies under A
    // and /proc is a virtual file system, so A should be the only root left.
    world.engine->asyncAddNewUserContentRoot (a);
    world.engine->asyncAddNewUserContentRoot (a.getChildFile ("B"));
    world.engine->asyncAddNewUserContentRoot (juce::File ("/proc"));
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.engine->getQueue().identifyNonAnalysisAction() == UserContentQueue::indexAction; }, 5000));
    const auto folders = takeIndexFolders (world.engine->getQueue());
    EXPECT_EQ (folders, std::vector<juce::File>{a});

    // cancel without deleteRoot changes nothing.
    world.engine->cancelUserContentRootIndexing (a, false);
    EXPECT_EQ (world.engine->getQueue().identifyNonAnalysisAction(), UserContentQueue::noAction);
}

TEST (UserContentTest, anAddedRootIsIndexedAndHashedByTheWorker)
{
    EngineWorld world;
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    // The braces make this a std::initializer_list whose array lives as long as the variable, so
    // the lambda below may read it by reference throughout the wait.
    const auto files = {world.tree.audio ("one.wav"), world.tree.audio ("two.flac"),
                        world.tree.audio ("sub/three.ogg")};
    world.engine->startup (tags);
    world.engine->asyncAddNewUserContentRoot (world.tree[""]);
    // Wakes the worker in case it is already resting.
    world.engine->getWorker().notify();

    // A SHA-256 digest is 32 bytes, or 64 hexadecimal digits, so this length means that the hash
    // has been stored. A file without an item yet gives a shorter string and keeps the wait going.
    const auto allHashed = [&]
    {
        for (const auto& file : files)
            if (world.itemOf (file).getAttribute (SvAttribs::sha256).length() != 64)
                return false;
        return true;
    };
    EXPECT_TRUE (svtest::pumpMessagesUntil (allHashed, 30000));
    // Each hash is computed again from the file on disk, which shows that the stored value belongs
    // to that file and is not merely the right length.
    for (const auto& file : files)
        EXPECT_EQ (world.itemOf (file).getAttribute (SvAttribs::sha256), juce::SHA256 (file).toHexString())
            << file.getFileName();
}

TEST (UserContentTest, aMountTableChangeTakesAVanishedRootOfflineAndBackOnline)
{
    EngineWorld world;
    world.tree.audio ("Root/a.wav");
    const auto folder = world.tree["Root"];
    const auto root = world.scanNewRoot (folder);
    ASSERT_FALSE (root.isNull());
    auto& online = world.database->getAncestorOnlineCache();
    const auto away = world.temp.getChildFile ("Away");

    // Moves the parent of the root, so the root's path disappears without a delete event for the
    // root folder itself being needed: the simulated mount change makes the engine look at its
    // roots again.
    ASSERT_TRUE (world.tree[""].moveFileTo (away));
    world.engine->simulateMountTableChange();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! world.events.notices.isEmpty(); }, 5000));
    EXPECT_FALSE (online.isOnline (root));
    EXPECT_EQ (world.events.notices[0], "Some user content folders are missing|The missing folders are: \n" +
                                            folder.getFullPathName() + " - could not access file");

    ASSERT_TRUE (away.moveFileTo (world.tree[""]));
    world.engine->simulateMountTableChange();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return online.isOnline (root); }, 5000));
    // The engine was never started, so this watch can only come from the root being brought back
    // online.
    EXPECT_TRUE (world.engine->getWatcher().getWatchedFolders().contains (folder.getFullPathName()));
    // Still the notice from before: coming back online adds none.
    EXPECT_EQ (world.events.notices.size(), 1);
}

TEST (UserContentTest, missingRootsAtStartUpAreListedInOneNotice)
{
    // Up to a limit all missing folders are listed, beyond it five are named and the rest counted:
    // 7 missing gives 5 lines and "2 others".
    const struct
    {
        int missing;
        const char* heading;
        int lines;
        const char* tail;
    } cases[] = {{2, "The missing folders are: ", 2, ""},
                 {7, "The missing folders include: ", 5, " ... and 2 others."}};
    for (const auto& c : cases)
    {
        EngineWorld world;
        for (int i = 0; i < c.missing; ++i)
        {
            world.tree.audio ("R" + juce::String (i) + "/a.wav");
            world.scanNewRoot (world.tree["R" + juce::String (i)]);
            // The root is scanned first and deleted afterwards, so the database still lists it
            // when the engine starts and finds no folder.
            world.tree["R" + juce::String (i)].deleteRecursively();
        }
        svtest::OfflineTagManagerApi api;
        svsdk::TagManager tags{api, juce::File(), nullptr};
        world.engine->startup (tags);
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.engine->isStartupComplete(); }, 10000));
        ASSERT_EQ (world.events.notices.size(), 1);
        // Drops the title and the bar, which leaves the heading, one line for each listed folder
        // and perhaps the tail.
        const auto body = world.events.notices[0].fromFirstOccurrenceOf ("|", false, false);
        auto lines = juce::StringArray::fromLines (body);
        EXPECT_EQ (lines[0], c.heading);
        int listed = 0;
        for (const auto& line : lines)
            listed += line.endsWith (" - could not access file") ? 1 : 0;
        EXPECT_EQ (listed, c.lines);
        // Checks that the body has no further lines. With 2 missing there are 3 lines less the
        // heading, with 7 missing there are 7 lines less the heading and the tail.
        EXPECT_EQ (juce::String (c.tail).isEmpty() ? lines.size() - 1 : lines.size() - 2, c.lines);
        if (juce::String (c.tail).isNotEmpty())
        {
            EXPECT_EQ (lines[lines.size() - 1], c.tail);
        }
    }
}

namespace
{
/** A watcher implementation that records its folders and answers from a script. */
struct ScriptedWatcher final : public tkf::SvFileWatcherBase
{
    int addWatchFolder (const std::string& path) override
    {
        // The path is recorded before the answer is chosen, so a refused attempt counts too and
        // the list shows how often the engine tried.
        added.push_back (path);
        if (results.empty())
            return watching;
        // Each scripted answer is used once, in order. When the script runs out, the folder counts
        // as watched.
        const auto result = results.front();
        results.erase (results.begin());
        return result;
    }
    void removeWatchFolder (const std::string&) override {}
    void update() override {}

    std::vector<std::string> added;
    std::vector<int> results;
};

// An engine over a given number of scanned roots, R0 upwards, whose watcher reports no file events
// of its own. New files are therefore found only if the engine decides to scan.
struct ScriptedEngineWorld : svtest::UserContentWorld
{
    explicit ScriptedEngineWorld (int roots)
    {
        for (int i = 0; i < roots; ++i)
        {
            tree.audio ("R" + juce::String (i) + "/a.wav");
            scanNewRoot (tree["R" + juce::String (i)]);
        }
        auto impl = std::make_unique<ScriptedWatcher>();
        // Taken before ownership moves into the engine's watcher. The pointer is only for looking
        // at the recording and is valid no longer than the engine.
        scripted = impl.get();
        engine = std::make_unique<UserContent> (*database, archive, settings(), events, nullptr, nullptr, nullptr, nullptr,
                                                std::make_unique<tkf::SvFileWatcher> (std::move (impl)));
    }
    // The tag manager and its api are declared after the engine, so they would otherwise be
    // destroyed before it. The explicit reset ends the engine while both still exist.
    ~ScriptedEngineWorld() { engine.reset(); }

    ArchiveDatabase archive{temp.getChildFile ("archive.db")};
    RecordingUiEvents events;
    ScriptedWatcher* scripted = nullptr;
    std::unique_ptr<UserContent> engine;
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
};
} // namespace

TEST (UserContentTest, rootsAreSetUpLastFirstAndGoOnline)
{
    ScriptedEngineWorld world (3);
    world.settings().setOption (Sv::optionEnableScanOnStartup, true);
    world.engine->startup (world.tags);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.engine->isStartupComplete(); }, 5000));

    // The expected paths are the database's base folders read backwards: for folders x, y, z the
    // watcher must be asked for z, y, x.
    std::vector<std::string> expected;
    const auto roots = world.database->getUserContentBaseFolders();
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
        expected.push_back (
            CloudItem (world.database.get(), *it).getAttribute (SvAttribs::localUserContentRoot).toStdString());
    EXPECT_EQ (world.scripted->added, expected);
    for (const auto& root : roots)
        EXPECT_TRUE (world.database->getAncestorOnlineCache().isOnline (root));
    EXPECT_TRUE (world.events.notices.isEmpty());
    world.settings().setOption (Sv::optionEnableScanOnStartup, false);
}

// What changed while the core was stopped is only seen by a scan: roots are scanned at start-up
// unless the setting is set off.
TEST (UserContentTest, rootsAreScannedAtStartupUnlessTheSettingIsOff)
{
    // An unset value and an empty string both count as on, and only an explicit false turns the
    // scan off.
    const struct
    {
        juce::var setting;
        bool scanned;
    } cases[] = {{juce::var(), true}, {"", true}, {true, true}, {false, false}};
    for (const auto& c : cases)
    {
        ScriptedEngineWorld world (1);
        world.settings().setOption (Sv::optionEnableScanOnStartup, c.setting);
        // Added after the root was scanned and unseen by the scripted watcher, so only a scan at
        // start-up can give it an item.
        const auto later = world.tree.audio ("R0/later.wav");
        world.engine->startup (world.tags);
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.engine->isStartupComplete(); }, 5000));
        if (c.scanned)
            EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return world.itemOf (later).isValid(); }, 10000))
                << c.setting.toString();
        else
            EXPECT_FALSE (svtest::pumpMessagesUntil ([&] { return world.itemOf (later).isValid(); }, 1000));
    }
    // No single world owns the settings, so the option is put back to off after the last row.
    ScriptedEngineWorld::settings().setOption (Sv::optionEnableScanOnStartup, false);
}

// A sound saved a moment before the core stops is still in the watcher's batch: the folder is
// kept with its root and scanned once the root is set up at the next start, whatever the
// setting.
TEST (UserContentTest, foldersChangedJustBeforeAStopAreScannedAtTheNextStart)
{
    RestartingWorld world;
    // With the start-up scan off, the late file can be found after the restart only through the
    // folder kept with the root.
    world.settings().setOption (Sv::optionEnableScanOnStartup, false);
    world.tree.audio ("Kit/a.wav");
    const auto rootFolder = world.tree[""];
    ASSERT_FALSE (world.scanNewRoot (rootFolder).isNull());
    ASSERT_TRUE (world.start());
    // The watch must be in place before the late file is written, or its event would be missed.
    ASSERT_TRUE (world.engine->getWatcher().getWatchedFolders().contains (rootFolder.getFullPathName()));

    const auto late = world.tree.audio ("Kit/late.wav");
    svtest::pumpMessagesFor (300); // seen by the watcher, well inside its 3-second window
    world.stop();
    // Stopping must not index the file, only remember its folder. The checks read the world's
    // database, which outlives the engine.
    EXPECT_FALSE (world.itemOf (late).isValid());
    EXPECT_TRUE (world.itemOf (rootFolder).hasAttribute (SvAttribs::ucFoldersToRescan));

    ASSERT_TRUE (world.start());
    // Once the scan has been done the remembered folders are cleared, so they are not scanned
    // again at each later start.
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return world.itemOf (late).isValid(); }, 10000));
    EXPECT_FALSE (world.itemOf (rootFolder).hasAttribute (SvAttribs::ucFoldersToRescan));
    world.settings().setOption (Sv::optionEnableScanOnStartup, true);
}

TEST (UserContentTest, aRootWhoseLastScanWasCutOffIsScannedAtStartupWhateverTheSetting)
{
    ScriptedEngineWorld world (3);
    world.settings().setOption (Sv::optionEnableScanOnStartup, false);
    {
        // As the indexer leaves a root whose scan was killed: no folder hash.
        SqlScopedTransaction transaction (world.database->getDatabase());
        // The block closes the transaction before the engine starts, so the missing hash is
        // already in the database when the engine looks for roots to scan.
        world.itemOf (world.tree["R1"]).removeAttribute (SvAttribs::ucIndexHash);
    }
    // All three roots get a new file, so the ones that turn up show which roots were scanned.
    for (int i = 0; i < 3; ++i)
        world.tree.audio ("R" + juce::String (i) + "/later.wav");

    world.engine->startup (world.tags);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.engine->isStartupComplete(); }, 5000));
    EXPECT_TRUE (
        svtest::pumpMessagesUntil ([&] { return world.itemOf (world.tree["R1/later.wav"]).isValid(); }, 10000));
    // The hash returning shows that the scan ran to its end, so the next start would no longer
    // treat this root as cut off.
    EXPECT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.itemOf (world.tree["R1"]).hasAttribute (SvAttribs::ucIndexHash); }, 10000));

    // Roots whose scans finished wait for the setting or the watcher.
    svtest::pumpMessagesFor (300);
    EXPECT_FALSE (world.itemOf (world.tree["R0/later.wav"]).isValid());
    EXPECT_FALSE (world.itemOf (world.tree["R2/later.wav"]).isValid());
}

TEST (UserContentTest, withoutUserContentNothingIsWatchedOrRun)
{
    ScriptedEngineWorld world (1);
    world.engine->startup (world.tags, {"--noUserContent"});
    // The tagger rules are loaded even with user content turned off, so startup does not simply
    // return at once.
    EXPECT_NE (world.engine->getDeepTaggerRules(), nullptr);
    // isStartupComplete stays false in this mode, so the test cannot wait for it and pumps for a
    // fixed time instead.
    svtest::pumpMessagesFor (300);
    EXPECT_TRUE (world.scripted->added.empty());
    EXPECT_FALSE (world.engine->getWorker().isThreadRunning());
    EXPECT_FALSE (world.engine->isStartupComplete());

    const auto root = world.database->getUserContentBaseFolders().front();
    // A direct request for a scan of a known root is dropped as well, since no worker runs to take
    // it.
    world.engine->rescanExistingFolder (CloudItem (world.database.get(), root), user_content::forceScan);
    EXPECT_EQ (world.engine->getQueue().identifyNonAnalysisAction(), UserContentQueue::noAction);
}

TEST (UserContentTest, aWatchThatKeepsAskingForRetriesFailsAfterThreeBackOffs)
{
    ScriptedEngineWorld world (1);
    // One answer for the first try and one for each of three retries, which gives the four
    // recorded paths. A fifth try would find the script empty, be told that the folder is watched
    // and bring the root online.
    world.scripted->results = {2, 2, 2, 2};
    world.engine->startup (world.tags);
    // Start-up counts as complete even though the watch failed. The longer limit leaves room for
    // the pauses between tries.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.engine->isStartupComplete(); }, 20000));
    EXPECT_EQ (world.scripted->added.size(), 4u);
    const auto root = world.database->getUserContentBaseFolders().front();
    EXPECT_FALSE (world.database->getAncestorOnlineCache().isOnline (root));
    ASSERT_EQ (world.events.notices.size(), 1);
    EXPECT_TRUE (world.events.notices[0].endsWith (" - could not add directory watcher"));
}

TEST (UserContentTest, changedIgnorePatternsApplyOnceTheWorkerRests)
{
    EngineWorld world;
    const auto drums = world.tree.folder ("Drums");
    // Scanned before any pattern is set, so it already has an item when a pattern naming it takes
    // effect.
    const auto held = world.tree.text ("Drums/held.wav");
    world.scanNewRoot (world.tree[""]);
    auto& queue = world.engine->getQueue();
    // Reports a new file by its second path, with the first left empty, and returns the folders
    // this queued. The named file need not exist, because the answer depends on the name and its
    // folder. Draining the queue keeps one call from covering the next.
    const auto add = [&] (const juce::String& name)
    {
        world.engine->fileEventCallback (tkf::FileAction::Add, {},
                                         drums.getChildFile (name).getFullPathName().toStdString());
        return takeIndexFolders (queue);
    };

    world.settings().setOption (Sv::optionIgnoredFiles, juce::String ("*.tmp;held.wav"));
    // The worker has not rested since the change: the old (empty) patterns still hold.
    EXPECT_EQ (add ("first.tmp"), std::vector<juce::File>{drums});

    world.engine->getWorker().startThread();
    world.engine->getWorker().notify();
    // It rests once it hashed the file the scan added.
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&]
        {
            // Idle alone does not show that the worker has done its work, so the stored hash is
            // required too.
            return world.engine->getWorker().getStatus() == user_content::idle &&
                   world.itemOf (held).getAttribute (SvAttribs::sha256).isNotEmpty();
        },
        15000));
    svtest::pumpMessagesFor (200);

    // The same kind of name was accepted before the worker rested, so the difference comes from
    // the new patterns alone. The next line shows that other names still pass.
    EXPECT_TRUE (add ("second.tmp").empty());
    EXPECT_EQ (add ("kick.wav"), std::vector<juce::File>{drums});
    // A matching file the library already holds is still followed.
    world.engine->fileEventCallback (tkf::FileAction::Delete, held.getFullPathName().toStdString(), {});
    EXPECT_EQ (takeIndexFolders (queue), std::vector<juce::File>{drums});
    world.settings().setOption (Sv::optionIgnoredFiles, juce::String());
}

TEST (UserContentTest, replacedRootsMakeWayForTheirParentOnlyOnceArchived)
{
    EngineWorld world;
    world.tree.text ("Parent/A/a.wav");
    world.tree.text ("Parent/B/b.wav");
    const auto a = world.scanNewRoot (world.tree["Parent/A"]);
    const auto b = world.scanNewRoot (world.tree["Parent/B"]);
    const auto parent = world.tree["Parent"];
    auto& queue = world.engine->getQueue();

    // Without a worker both roots stay in the archive queue and the parent waits.
    world.engine->replaceRootsWithParent (parent, {a, b});
    // Long enough to show that the parent is held back: both roots are waiting to be archived, and
    // the parent has neither an index instruction nor an item.
    svtest::pumpMessagesFor (800);
    EXPECT_TRUE (queue.isScheduledForArchival (a));
    EXPECT_TRUE (queue.isScheduledForArchival (b));
    EXPECT_NE (queue.identifyNonAnalysisAction(), UserContentQueue::indexAction);
    EXPECT_TRUE (world.uuidOf (parent).isNull());

    world.engine->getWorker().startThread();
    world.engine->getWorker().notify();
    // The parent's scan brings both files back under it, as new items.
    const auto indexedUnderParent = [&]
    {
        return ! world.uuidOf (parent).isNull() && ! world.uuidOf (world.tree["Parent/A/a.wav"]).isNull() &&
               ! world.uuidOf (world.tree["Parent/B/b.wav"]).isNull();
    };
    ASSERT_TRUE (svtest::pumpMessagesUntil (indexedUnderParent, 20000));
    // The old root items are gone, so the files now hang below the parent instead of below roots
    // nested inside it.
    EXPECT_FALSE (CloudItem (world.database.get(), a).isValid());
    EXPECT_FALSE (CloudItem (world.database.get(), b).isValid());

    // A parent that is no longer a folder is dropped with its warning.
    world.engine->replaceRootsWithParent (world.tree["Gone"], {});
    EXPECT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.coreLogLinesWith ("is no longer a folder, not adding it").size() == 1; }, 5000));
    EXPECT_TRUE (world.uuidOf (world.tree["Gone"]).isNull());
}

TEST (UserContentTest, aRealUnmountAndMountTakeTheRootOfflineAndBackOnline)
{
    // Must come before the world is built: unshare acts on the calling thread, threads started
    // later inherit its mounts, and threads already running would keep the old ones.
    if (const auto why = whyNoPrivateMountNamespace(); ! why.empty())
        GTEST_SKIP() << why;
    EngineWorld world;
    const auto mountPoint = world.temp.getChildFile ("Volume");
    // Declared after the world and so destroyed before it, which detaches the volume before the
    // world cleans up.
    const TmpfsVolume volume (mountPoint);
    if (! volume.mount())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): " << std::strerror (errno);

    // The root is a folder on the volume, not the mount point itself, so unmounting makes its path
    // vanish completely.
    const auto folder = mountPoint.getChildFile ("Root");
    const auto makeRootFolder = [&]
    { return folder.createDirectory() && folder.getChildFile ("a.wav").replaceWithText ("x"); };
    ASSERT_TRUE (makeRootFolder());
    const auto root = world.scanNewRoot (folder);
    ASSERT_FALSE (root.isNull());
    // The engine is not started in this test, so the watch is added by hand. A result of 0 means
    // that it is in place.
    ASSERT_EQ (world.engine->getWatcher().addWatchFolder (folder), 0);
    auto& online = world.database->getAncestorOnlineCache();

    ASSERT_TRUE (volume.unmount()) << std::strerror (errno);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! online.isOnline (root); }, 10000));
    // Whichever sees it first (the mount table or the watcher), the user is told once it is gone.
    EXPECT_TRUE (svtest::pumpMessagesUntil (
        [&]
        {
            // Notices may be added by another thread, so the list is read under its lock. Only the
            // folder's path is looked for, because the wording depends on which part of the engine
            // reported it.
            const juce::ScopedLock sl (world.events.lock);
            return world.events.notices.joinIntoString ("\n").contains (folder.getFullPathName());
        },
        5000));
    EXPECT_TRUE (world.itemOf (folder.getChildFile ("a.wav")).isValid());

    // Mounted again with the folder back (made before the change is handled on this thread).
    ASSERT_TRUE (volume.mount());
    // A fresh tmpfs is empty, so the folder and its file have to be made again before the root can
    // be found.
    ASSERT_TRUE (makeRootFolder());
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return online.isOnline (root); }, 10000));
    EXPECT_TRUE (world.engine->getWatcher().getWatchedFolders().contains (folder.getFullPathName()));
}

// A drive mounted on the root folder itself is unmounted: the root goes offline and keeps its
// items, through the rest of the session and a restart, instead of the empty folder left behind
// being scanned; mounted again, the root comes back online with its items and what the drive
// holds now is indexed.
TEST (UserContentTest, aRootThatIsAMountPointKeepsItsItemsWhileUnmountedAndIndexesTheVolumeAgain)
{
    if (const auto why = whyNoPrivateMountNamespace(); ! why.empty())
        GTEST_SKIP() << why;
    RestartingWorld world;
    // Here the mount point is itself the root. After an unmount its path still exists as an empty
    // folder, so checking that the folder exists is not enough to tell that the drive is gone.
    const auto volume = world.temp.getChildFile ("Volume");
    const TmpfsVolume drive (volume);
    if (! drive.mount())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): " << std::strerror (errno);

    const auto kick = volume.getChildFile ("Kit/kick.wav");
    const auto fillVolume = [&]
    { return kick.getParentDirectory().createDirectory() && kick.replaceWithText ("kick"); };
    ASSERT_TRUE (fillVolume());
    const auto root = world.scanNewRoot (volume);
    // Remembers the item's id. If the empty folder were scanned, the item would be lost, and a
    // later scan would give the same path a new id.
    const auto kickItem = world.uuidOf (kick);
    ASSERT_FALSE (kickItem.isNull());
    ASSERT_TRUE (world.start());
    auto& online = world.database->getAncestorOnlineCache();
    ASSERT_TRUE (online.isOnline (root));

    // Comparing the id as well as validity catches an item that was removed and made again under
    // the same path.
    const auto keptEverything = [&] { return world.uuidOf (kick) == kickItem && world.itemOf (kick).isValid(); };
    ASSERT_TRUE (drive.unmount()) << std::strerror (errno);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! online.isOnline (root); }, 10000));
    // Past the watcher's window, the worker's start and the offline roots' check.
    svtest::pumpMessagesFor (7000);
    EXPECT_FALSE (online.isOnline (root));
    EXPECT_TRUE (keptEverything());

    world.stop();
    ASSERT_TRUE (world.start());
    // The new engine has no memory of the unmount and sees only an empty folder, so it must
    // conclude from stored data that the root stays offline. The fixed wait gives a wrong scan
    // time to do its damage.
    svtest::pumpMessagesFor (6000);
    EXPECT_FALSE (world.database->getAncestorOnlineCache().isOnline (root));
    EXPECT_TRUE (keptEverything());

    ASSERT_TRUE (drive.mount());
    // The volume comes back as a new, empty tmpfs, so the old file is written again and one new
    // file is added to it.
    ASSERT_TRUE (fillVolume());
    const auto snare = volume.getChildFile ("Kit/snare.wav");
    ASSERT_TRUE (snare.replaceWithText ("snare"));
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.database->getAncestorOnlineCache().isOnline (root); },
                                            10000));
    // The new file shows that the returned volume was scanned, and the unchanged id below shows
    // that the old item was kept through that scan.
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return world.itemOf (snare).isValid(); }, 15000));
    EXPECT_EQ (world.uuidOf (kick), kickItem);
    EXPECT_TRUE (world.engine->getWatcher().getWatchedFolders().contains (volume.getFullPathName()));
}
