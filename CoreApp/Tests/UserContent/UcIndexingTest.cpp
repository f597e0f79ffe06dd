/*
 * Runs the user-content scan on real temporary folders and checks the items, flags, counters and
 * log lines it leaves in the database and the world around it. scanNewRoot registers a root and
 * returns the uuid that later rescan calls need; useFolderHash lets an unchanged tree be skipped,
 * while forceScan walks it regardless. Things gone from disk are handed over as archive targets,
 * and taking them empties the list. The root's stored hash marks a tree as fully indexed, so many
 * tests read it to tell a finished scan from one that was stopped.
 */
#include "UserContent/UcIndexing.h"

#include "Databases/ItemLibraryFixture.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "SvAttribs.h"
#include "UserContent/IndexHashStream.h"
#include "UserContentWorld.h"
#include "Data/SvUtf8Text.h"
#include "Files/ByteFileNames.h"
#include "Files/SvFileStatus.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <set>

using namespace svtest;

namespace
{
class UcIndexingTest : public ::testing::Test
{
protected:
    // The path is relative to the test tree. A path without an item gives an invalid CloudItem,
    // which is what hasItem relies on.
    CloudItem item (const juce::String& path) { return world.itemOf (world.tree[path]); }
    bool hasItem (const juce::String& path) { return item (path).isValid(); }

    /** The names of every user-content item below the folder item, as "/"-joined paths. */
    std::set<juce::String> namesBelow (const CloudItem& folder, const juce::String& prefix = {})
    {
        std::set<juce::String> names;
        for (const auto& child : folder.getAllChildren (CloudItem::foldersAndFiles))
        {
            const auto name = prefix + child.getFileName();
            names.insert (name);
            // The folder's own name is already in the set before its children are added, so a
            // folder Sub holding clap.wav gives both "Sub" and "Sub/clap.wav".
            if (child.isDirectory())
                for (const auto& below : namesBelow (child, name + "/"))
                    names.insert (below);
        }
        return names;
    }

    UserContentWorld world;
};
} // namespace

TEST_F (UcIndexingTest, firstScanOfANewRootCreatesEveryItem)
{
    // Set before the scan, because the root item records the machine id when it is added.
    world.settings().setOption (Sv::optionMachineId, "machine-42");
    world.tree.audio ("Root/kick.wav");
    world.tree.audio ("Root/snare.flac");
    world.tree.audio ("Root/hat.ogg");
    world.tree.audio ("Root/Sub/clap.wav");

    const auto root = world.scanNewRoot (world.tree["Root"]);

    const auto rootItem = item ("Root");
    ASSERT_TRUE (rootItem.isValid());
    EXPECT_EQ (rootItem.getParentUuid(), LocalSampleDatabase::rootDirUuid);
    EXPECT_EQ (rootItem.getAttribute (SvAttribs::localUserContentRoot), world.tree["Root"].getFullPathName());
    EXPECT_EQ (rootItem.getAttribute (SvAttribs::ocAddedMachineId), "machine-42");
    EXPECT_EQ (rootItem.getAttribute (SvAttribs::ocAddedMachineName), juce::SystemStats::getComputerName());
    EXPECT_TRUE (rootItem.getAttribute (SvAttribs::ocAddedTimestamp).containsChar ('T'));
    // The hash is computed afresh from the disk after the scan, so the stored value has to
    // describe the tree as it stands now.
    EXPECT_EQ (rootItem.getAttribute (SvAttribs::ucIndexHash),
               IndexHashStream::generateHashForDirectory (world.tree["Root"]));
    EXPECT_EQ (world.database->getUserContentBaseFolders(), std::vector<juce::Uuid>{root});

    EXPECT_EQ (namesBelow (rootItem),
               (std::set<juce::String>{"kick.wav", "snare.flac", "hat.ogg", "Sub", "Sub/clap.wav"}));
    // The whole flag value is compared, so one extra flag on the folder would fail the test.
    EXPECT_EQ (item ("Root/Sub").getFlags().toInt64(), (juce::int64) CloudItemFlags::newUserContentFolder);
    for (const auto* file : {"Root/kick.wav", "Root/snare.flac", "Root/hat.ogg", "Root/Sub/clap.wav"})
        EXPECT_EQ (item (file).getFlags().toInt64(), 0x100000300) << file;

    // Tagging runs for the four files, not for the folders Root and Sub.
    EXPECT_EQ (world.tagged.size(), 4u);
    // One results line for each scanned folder, Root and Sub. The counts cover a folder's own
    // files, so Root reports three added and clap.wav is counted in Sub's line.
    EXPECT_EQ (world.loggerLinesStartingWith ("debug: scanChildFiles results:").size(), 2);
    EXPECT_TRUE (world.logger.getLines().contains (
        "debug: scanChildFiles results: ignored: [0] unchanged: [0] added: [3] removed: [0] changed: [0]"));
    EXPECT_EQ (world.perf.directoriesIndexed.load(), 2);
    EXPECT_EQ (world.perf.directoriesAdded.load(), 2);
    EXPECT_EQ (world.perf.filesAdded.load(), 4);
    EXPECT_EQ (world.ui.totalFilesKnown, 4);
    EXPECT_EQ (world.ui.totalFilesAwaitingAnalysis, 4);
}

TEST_F (UcIndexingTest, newFilesCarryTheirSizeAndTimesAndCountOnceAtEachAncestor)
{
    // The three files have different sizes, 14, 4 and 3000 bytes, so a size stored with the wrong
    // item would show.
    const auto kick = world.tree.text ("Root/kick.wav", "kick kick kick");
    const auto clap = world.tree.text ("Root/Sub/clap.wav", "clap");
    const auto hat = world.tree.text ("Root/Sub/hat.wav", juce::String::repeatedString ("h", 3000));
    // A hidden file gets no item and must not raise the totals checked below.
    world.tree.text ("Root/Sub/.hidden.wav");
    // Taken before the scan so that it is a lower bound for every addedDate.
    const auto before = juce::Time::currentTimeMillis();

    world.scanNewRoot (world.tree["Root"]);

    for (const auto& file : {kick, clap, hat})
    {
        const auto what = file.getFileName();
        const auto fileItem = world.itemOf (file);
        ASSERT_TRUE (fileItem.isValid()) << what;
        EXPECT_EQ (fileItem.getSize(), file.getSize()) << what;
        EXPECT_EQ ((juce::int64) fileItem.getAttribute (SvAttribs::lastModifiedDate).getLargeIntValue(),
                   file.getLastModificationTime().toMilliseconds())
            << what;
        EXPECT_GE ((juce::int64) fileItem.getAttribute (SvAttribs::addedDate).getLargeIntValue(), before) << what;
    }
    // Root's total is kick.wav plus the two files in Sub, so 3; the folder Sub itself is not
    // counted.
    EXPECT_EQ (world.database->getAggregateTotalChildren (item ("Root").getUuid()), 3);
    EXPECT_EQ (world.database->getAggregateTotalChildren (item ("Root/Sub").getUuid()), 2);
}

TEST_F (UcIndexingTest, unchangedRootWithFolderHashIsSkippedWithoutWriting)
{
    world.tree.audio ("Root/kick.wav");
    world.tree.audio ("Root/Sub/clap.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    // The count of database changes is taken after the first scan. A skipped rescan has to leave
    // it exactly as it was, so even rewriting the same hash would fail.
    const auto changesBefore = world.totalChanges();
    world.logger.clear();

    world.rescan (world.tree["Root"], root, user_content::useFolderHash);

    EXPECT_EQ (world.totalChanges(), changesBefore);
    EXPECT_EQ (world.coreLogLinesWith ("Directory Structure save reindex").size(), 1);
    EXPECT_TRUE (world.loggerLinesStartingWith ("debug: scanFolder for").isEmpty());

    // forceScan on the root scans again and finds everything unchanged.
    world.rescan (world.tree["Root"], root, user_content::forceScan);
    // The single unchanged file is the one directly in the scanned folder. Root and Sub each hold
    // one, so both would log this same line.
    EXPECT_TRUE (world.logger.getLines().contains (
        "debug: scanChildFiles results: ignored: [0] unchanged: [1] added: [0] removed: [0] changed: [0]"));
    EXPECT_TRUE (world.takeArchiveTargets().empty());
}

// Each case needs a database and tree of its own, so this is a plain TEST that builds a world
// inside the loop.
TEST (UcIndexingChangesTest, changesOnDiskBetweenScansAreFollowed)
{
    struct Case
    {
        const char* name;
        // Edits the disk between the first scan and the rescans.
        std::function<void (UserContentTestTree&)> change;
        // Paths that must have a fresh item after the rescans. A rename or move is followed as one
        // new item plus one archived item, so the uuid is not carried over.
        std::vector<const char*> newItems;
        // Paths whose former items must be handed over for archiving. For a deleted folder only
        // the folder is named, not the files it held.
        std::vector<const char*> archived;
    };
    const std::vector<Case> cases = {
        {"renamed file",
         [] (UserContentTestTree& t) { t["A/kick.wav"].moveFileTo (t["A/Kick 2.wav"]); },
         {"A/Kick 2.wav"},
         {"A/kick.wav"}},
        {"moved within the root",
         [] (UserContentTestTree& t) { t["A/kick.wav"].moveFileTo (t["A/Sub/kick.wav"]); },
         {"A/Sub/kick.wav"},
         {"A/kick.wav"}},
        {"moved to another root",
         [] (UserContentTestTree& t) { t["A/kick.wav"].moveFileTo (t["B/kick.wav"]); },
         {"B/kick.wav"},
         {"A/kick.wav"}},
        {"deleted file", [] (UserContentTestTree& t) { t["A/Sub/clap.wav"].deleteFile(); }, {}, {"A/Sub/clap.wav"}},
        {"deleted subfolder", [] (UserContentTestTree& t) { t["A/Sub"].deleteRecursively(); }, {}, {"A/Sub"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UserContentWorld w;
        w.tree.audio ("A/kick.wav");
        w.tree.audio ("A/Sub/clap.wav");
        w.tree.audio ("B/snare.wav");
        const auto rootA = w.scanNewRoot (w.tree["A"]);
        const auto rootB = w.scanNewRoot (w.tree["B"]);
        // The uuids have to be read before the change, while the paths still lead to their old
        // items.
        std::map<juce::String, juce::Uuid> before;
        for (const auto* path : c.archived)
            before[path] = w.uuidOf (w.tree[path]);

        c.change (w.tree);
        // The folder hash is enough here: each change alters the names in a tree, so the hash of
        // that root no longer matches. Both roots are rescanned because a file may move from A to
        // B.
        w.rescan (w.tree["A"], rootA, user_content::useFolderHash);
        w.rescan (w.tree["B"], rootB, user_content::useFolderHash);

        for (const auto* path : c.newItems)
        {
            const auto created = w.itemOf (w.tree[path]);
            ASSERT_TRUE (created.isValid()) << path;
            EXPECT_EQ (created.getFlags().toInt64(), 0x100000300) << path;
        }
        std::vector<juce::Uuid> expectedArchived;
        for (const auto* path : c.archived)
            expectedArchived.push_back (before[path]);
        // The whole list is compared, so a surplus or repeated target fails as well as a missing
        // one.
        EXPECT_EQ (w.takeArchiveTargets(), expectedArchived);
    }
}

TEST_F (UcIndexingTest, foldersWhoseChildrenChangedAreAnnouncedAsStructureChanges)
{
    world.tree.audio ("Root/kick.wav");
    world.tree.audio ("Root/Sub/clap.wav");
    world.tree.audio ("Root/Other/hat.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    const auto sub = item ("Root/Sub").getUuid();
    const auto other = item ("Root/Other").getUuid();
    AnnouncementRecorder recorder (world.database->getNotifier(), {root, sub, other});
    // The first scan makes announcements of its own. They are flushed out and forgotten here so
    // that the flags read below come from the rescan alone.
    ASSERT_TRUE (recorder.flush());
    recorder.reset();

    world.tree["Root/Sub/clap.wav"].deleteFile();
    world.rescan (world.tree["Root"], root, user_content::useFolderHash);
    ASSERT_TRUE (recorder.flush());

    // Only the bit with value 2 is looked at; other announcements for the same folder may set
    // further bits without failing the test.
    EXPECT_EQ (recorder.flagsOf (sub) & 2u, 2u) << "a file of Sub vanished";
    EXPECT_EQ (recorder.flagsOf (root) & 2u, 2u) << "the parent of every scanned folder";
    EXPECT_EQ (recorder.flagsOf (other) & 2u, 0u) << "nothing in Other changed";
}

TEST_F (UcIndexingTest, touchedFileIsMarkedForRehashingAndCountedAsChanged)
{
    world.tree.audio ("Root/kick.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    {
        // The analysis flags are cleared in a transaction that ends with this block, before the
        // scan starts to write. Without this step the file would still be awaiting analysis from
        // its first scan and the test could prove nothing.
        SqlScopedTransaction transaction (world.database->getDatabase());
        item ("Root/kick.wav").clearAnalysisFlags (false);
    }
    ASSERT_FALSE (item ("Root/kick.wav").awaitingAnalysis());

    // A new modification time is not part of the folder hash, so the hash scan skips the tree.
    // Only forceScan compares the file itself and notices the change.
    UserContentTestTree::touch (world.tree["Root/kick.wav"]);
    world.rescan (world.tree["Root"], root, user_content::useFolderHash);
    EXPECT_FALSE (item ("Root/kick.wav").awaitingAnalysis()) << "the structure did not change";

    world.rescan (world.tree["Root"], root, user_content::forceScan);
    EXPECT_TRUE (item ("Root/kick.wav").isFlagSet (CloudItemFlags::ANALYSE_HASH));
    EXPECT_TRUE (world.logger.getLines().contains (
        "debug: scanChildFiles results: ignored: [0] unchanged: [0] added: [0] removed: [0] changed: [1]"));
}

TEST_F (UcIndexingTest, filesAreWrittenInBatchesOfFiftyCommittedOnceTheyHeldTheLockLongEnough)
{
    struct Case
    {
        // Copied to writeHoldMs: how long a transaction must have been held before it is committed
        // ahead of the next batch.
        double holdMs;
        // A multiset, because the order of the transactions does not matter but two batches of 50
        // must both be counted.
        std::multiset<int> filesPerTransaction;
    };
    // Held for no time: committed before every batch, so each batch is a transaction of its
    // own. Never held long enough: the whole tree in one transaction, committed at its end.
    for (const auto& c : {Case{0.0, {1, 20, 50, 50}}, Case{1.0e9, {121}}})
    {
        UserContentWorld w;
        // Sub's 120 files make batches of 50, 50 and 20, and top.wav is a batch of one in Root.
        // That gives 1, 20, 50 and 50 files, or 121 in a single transaction.
        for (int i = 0; i < 120; ++i)
            w.tree.text ("Root/Sub/file" + juce::String (i).paddedLeft ('0', 3) + ".wav");
        w.tree.text ("Root/top.wav");
        w.indexing->writeHoldMs = c.holdMs;
        std::map<int, int> filesPerTransaction;
        // Counts each file under the serial of the transaction open while it is tagged, so files
        // that share a commit end up under the same key.
        w.onTag = [&w, &filesPerTransaction] (CloudItem&)
        { ++filesPerTransaction[w.database->getDatabase().getOpenTransactionSerial()]; };

        const auto root = w.scanNewRoot (w.tree["Root"]);

        std::multiset<int> sizes;
        for (const auto& [serial, count] : filesPerTransaction)
        {
            EXPECT_GE (serial, 0) << c.holdMs;
            sizes.insert (count);
        }
        EXPECT_EQ (sizes, c.filesPerTransaction) << c.holdMs;
        // A transaction left open would keep the database locked for other writers after the scan
        // had returned.
        EXPECT_FALSE (w.database->getDatabase().getConnection()->isInTransaction()) << "committed at the end";
        EXPECT_EQ (namesBelow (CloudItem (w.database.get(), root)).size(), 122u) << c.holdMs; // Sub, its 120 files and top.wav
    }
}

TEST_F (UcIndexingTest, hiddenIgnoredAndLinkedFilesGetNoItemsButFolderLinksAreScanned)
{
    // The patterns are in lower case and the files are Thumbs.db and kick.wav.ASD, so this also
    // shows that ignored names match whatever their case.
    world.settings().setOption (Sv::optionIgnoredFiles, "thumbs.db;*.asd");
    world.tree.audio ("Root/kick.wav");
    world.tree.text ("Root/.DS_Store");
    world.tree.text ("Root/Thumbs.db");
    world.tree.text ("Root/kick.wav.ASD");
    // Outside lies next to Root, not in it, so its files can be found only by way of the folder
    // link below.
    world.tree.audio ("Outside/linked.wav");
    world.tree.audio ("Outside/Inner/deep.wav");
    world.tree.link ("Root/link.wav", world.tree["Root/kick.wav"]);
    world.tree.link ("Root/Linked Folder", world.tree["Outside"]);

    const auto root = world.scanNewRoot (world.tree["Root"]);

    EXPECT_EQ (namesBelow (CloudItem (world.database.get(), root)),
               (std::set<juce::String>{"kick.wav", "Linked Folder", "Linked Folder/linked.wav", "Linked Folder/Inner",
                                       "Linked Folder/Inner/deep.wav"}));
    // The three ignored files are .DS_Store, Thumbs.db and kick.wav.ASD. The file link is skipped
    // with its own log line and is not counted here.
    EXPECT_TRUE (world.logger.getLines().contains (
        "debug: scanChildFiles results: ignored: [3] unchanged: [0] added: [1] removed: [0] changed: [0]"));
    EXPECT_TRUE (world.logger.getLines().contains ("debug: Skipping symbolic link: " +
                                                   world.tree["Root/link.wav"].getFullPathName()));
    EXPECT_EQ (world.loggerLinesStartingWith ("debug: Warning: Found symbolic link at [").size(), 1);
}

TEST_F (UcIndexingTest, linksBackUpTheWalkAreSkippedWithOneWarningEach)
{
    world.tree.audio ("Root/kick.wav");
    world.tree.audio ("Root/Sub/clap.wav");
    // Following this link would lead from Sub back to Root and round again. The next one points
    // above Root, from where the walk would come down to Root once more.
    const auto toRoot = world.tree.link ("Root/Sub/to root", world.tree["Root"]);
    const auto toAncestor = world.tree.link ("Root/to ancestor", world.tree.getBase());
    // The temporary folder's clean-up follows links, so these must go first.
    const auto removeLinks = [toRoot, toAncestor] (void*)
    {
        toRoot.deleteFile();
        toAncestor.deleteFile();
    };
    // The pointer only has to be non-null, since a unique_ptr calls its deleter for nothing else;
    // the fixture itself is not deleted. The links are removed when this local goes out of scope,
    // also when an ASSERT returns early, and so before the fixture's temporary folder is cleaned
    // up.
    std::unique_ptr<void, decltype (removeLinks)> linksGoFirst (this, removeLinks);

    const auto root = world.scanNewRoot (world.tree["Root"]);

    EXPECT_EQ (namesBelow (CloudItem (world.database.get(), root)),
               (std::set<juce::String>{"kick.wav", "Sub", "Sub/clap.wav"}));
    const auto warnings = world.loggerLinesStartingWith ("warn: scanFolder: folder link ");
    ASSERT_EQ (warnings.size(), 2);
    EXPECT_TRUE (warnings.joinIntoString ("\n").contains (world.tree["Root/Sub/to root"].getFullPathName()));
    EXPECT_TRUE (warnings.joinIntoString ("\n").contains (world.tree["Root/to ancestor"].getFullPathName()));
    EXPECT_TRUE (item ("Root").hasAttribute (SvAttribs::ucIndexHash)) << "the scan completed";
}

// A link into /proc (where every process's root and working folder lead back to the whole
// tree), /sys or /dev is not followed, with a warning; a folder that became such a link loses
// what it held.
TEST_F (UcIndexingTest, linksIntoVirtualFileSystemsAreNotFollowed)
{
    world.tree.audio ("Root/kick.wav");
    world.tree.audio ("Root/Kit/snare.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    ASSERT_TRUE (hasItem ("Root/Kit/snare.wav"));

    // Kit was indexed as a real folder and now gives way to a link of the same name, so the scan
    // meets an item it knows at a path it must not follow.
    ASSERT_TRUE (world.tree["Root/Kit"].deleteRecursively());
    std::vector<juce::File> links;
    for (const auto& [name, target] : {std::pair<const char*, const char*> {"Root/Kit", "/proc"},
                                       {"Root/sys", "/sys/kernel"},
                                       {"Root/dev", "/dev"}})
        links.push_back (world.tree.link (name, juce::File (target)));
    // The temporary folder's clean-up follows links, so these must go first.
    const auto removeLinks = [links] (void*)
    {
        for (const auto& link : links)
            link.deleteFile();
    };
    // A guard as in the test above: the non-null pointer makes the deleter run on each way out of
    // the test.
    std::unique_ptr<void, decltype (removeLinks)> linksGoFirst (this, removeLinks);

    world.rescan (world.tree["Root"], root, user_content::forceScan);
    // Kit and snare.wav are still listed because the scan only names Kit as an archive target and
    // leaves the items in place. The links sys and dev get no items at all.
    EXPECT_EQ (namesBelow (CloudItem (world.database.get(), root)),
               (std::set<juce::String>{"kick.wav", "Kit", "Kit/snare.wav"}));
    EXPECT_EQ (world.takeArchiveTargets(), std::vector<juce::Uuid>{world.uuidOf (world.tree["Root/Kit"])});
    const auto warnings = world.loggerLinesStartingWith ("warn: scanFolder: folder ").joinIntoString ("\n");
    // The links are in the order they were made above, so links[0] is Kit and links[1] is sys.
    for (const auto& [link, type] : {std::pair<juce::File, const char*> {links[0], "proc"},
                                     {links[1], "sysfs"},
                                     {links[2], ""}})
        EXPECT_TRUE (warnings.contains (link.getFullPathName() + " lies on the virtual file system " + type))
            << warnings;
}

TEST_F (UcIndexingTest, libraryFolderInsideARootStopsTheWholeScan)
{
    world.tree.audio ("Root/Library/kick.wav");
    // Has to be set before the scan, which compares the folders it meets with the library
    // location.
    world.settings().setOption (Sv::optionLibraryFolderLocation, world.tree["Root/Library"].getFullPathName());

    world.scanNewRoot (world.tree["Root"]);

    EXPECT_TRUE (world.logger.getLines().contains ("warn: scanFolder: SV sample folder used as user content, "
                                                   "validation bypassed: " +
                                                   world.tree["Root/Library"].getFullPathName()));
    EXPECT_FALSE (hasItem ("Root/Library"));
    // Without a stored hash the root does not count as indexed, so a later hash scan cannot skip
    // it.
    EXPECT_FALSE (item ("Root").hasAttribute (SvAttribs::ucIndexHash));
}

TEST_F (UcIndexingTest, folderKnownUnderAnotherParentIsReportedAndLeftAlone)
{
    world.tree.audio ("Outer/Inner/kick.wav");
    world.tree.audio ("Outer/top.wav");
    // Inner becomes a root of its own first. When Outer is scanned later, the walk meets a folder
    // that already has an item under another parent.
    const auto inner = world.scanNewRoot (world.tree["Outer/Inner"]);
    const auto itemsBefore = world.countUserContentItems();

    world.scanNewRoot (world.tree["Outer"]);

    const auto lines = world.logger.getLines();
    EXPECT_EQ (
        world.loggerLinesStartingWith ("debug: Folder was known to system already but in a different place.").size(),
        1);
    EXPECT_EQ (
        world.loggerLinesStartingWith ("warn: Local folder: " + world.tree["Outer/Inner"].getFullPathName()).size(), 1);
    EXPECT_EQ (world
                   .loggerLinesStartingWith (
                       "warn: scanFolder_handleMisplacedItem: subfolder overlap discovered mid-scan, validation "
                       "bypassed: ")
                   .size(),
               1);
    // The item is not moved below Outer: Inner stays a top-level root with the uuid it had.
    EXPECT_EQ (CloudItem (world.database.get(), inner).getParentUuid(), LocalSampleDatabase::rootDirUuid);
    EXPECT_EQ (world.countUserContentItems(), itemsBefore + 2) << "Outer and its own file only";
    // The overlap keeps the scan of Outer from counting as finished, so no hash is stored.
    EXPECT_FALSE (item ("Outer").hasAttribute (SvAttribs::ucIndexHash));
}

TEST_F (UcIndexingTest, namesThatDifferOnlyInCaseAreTwoItemsOnACaseSensitiveDisk)
{
    if (! juce::File::areFileNamesCaseSensitive())
        GTEST_SKIP() << "needs a case-sensitive file system";

    world.tree.audio ("Root/kick.wav");
    world.tree.audio ("Root/drums/a.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    // The old uuids are kept because the paths alone cannot show later whether an item was reused
    // or created anew.
    const auto oldKick = item ("Root/kick.wav").getUuid();
    const auto oldDrums = item ("Root/drums").getUuid();

    // A new Kick.WAV beside kick.wav keeps kick.wav's item whatever the listing order.
    world.tree.audio ("Root/Kick.WAV");
    // For a folder on a case-sensitive disk, a new spelling is a new folder: Drums gets an item of
    // its own and the old drums is handed over for archiving.
    world.tree["Root/drums"].moveFileTo (world.tree["Root/Drums"]);
    world.rescan (world.tree["Root"], root, user_content::useFolderHash);

    EXPECT_EQ (item ("Root/kick.wav").getUuid(), oldKick);
    EXPECT_TRUE (hasItem ("Root/Kick.WAV"));
    EXPECT_NE (item ("Root/Kick.WAV").getUuid(), oldKick);
    EXPECT_TRUE (hasItem ("Root/Drums/a.wav"));
    EXPECT_EQ (world.takeArchiveTargets(), std::vector<juce::Uuid>{oldDrums});

    // Both names on disk, both in the database (the old folder is not archived yet): each
    // matches its own item, exactly.
    const auto oldA = CloudItem (world.database.get(), oldDrums).getAllChildren (CloudItem::files).front().getUuid();
    const auto newA = item ("Root/Drums/a.wav").getUuid();
    // Brings drums back to disk next to Drums, this time with b.wav and without a.wav.
    world.tree.audio ("Root/drums/b.wav");
    world.rescan (world.tree["Root"], root, user_content::forceScan);
    // The two unchanged files are kick.wav and Kick.WAV in Root, each matched to its own item.
    EXPECT_TRUE (world.logger.getLines().contains (
        "debug: scanChildFiles results: ignored: [0] unchanged: [2] added: [0] removed: [0] changed: [0]"));
    EXPECT_EQ (item ("Root/drums/b.wav").getParentUuid(), oldDrums);
    EXPECT_EQ (item ("Root/Drums/a.wav").getUuid(), newA);
    // Only the old a.wav is named: drums exists again but no longer holds that file. The target
    // oldDrums was already taken above and does not come back.
    EXPECT_EQ (world.takeArchiveTargets(), std::vector<juce::Uuid>{oldA});
}

TEST_F (UcIndexingTest, fileRenamedOnlyInCaseKeepsItsItem)
{
    world.tree.audio ("Root/kick.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    const auto kick = item ("Root/kick.wav").getUuid();

    // Unlike the case where both spellings are on disk, only KICK.wav is left here, so it can take
    // over the item of kick.wav.
    world.tree["Root/kick.wav"].moveFileTo (world.tree["Root/KICK.wav"]);
    world.rescan (world.tree["Root"], root, user_content::useFolderHash);

    EXPECT_TRUE (world.database->contains (kick));
    EXPECT_TRUE (world.takeArchiveTargets().empty());
    // The first scan logged one added file, so this line must come from the rescan. The new
    // spelling therefore changed the hash, yet the file was matched to its old item.
    EXPECT_TRUE (world.logger.getLines().contains (
        "debug: scanChildFiles results: ignored: [0] unchanged: [1] added: [0] removed: [0] changed: [0]"));
}

TEST_F (UcIndexingTest, exitRequestMidBatchStopsAfterTheCurrentFile)
{
    for (int i = 0; i < 10; ++i)
        world.tree.text ("Root/file" + juce::String (i) + ".wav");
    world.tree.audio ("Root/Sub/later.wav");
    int asked = 0;
    // The first four questions are answered no and the fifth yes, so four files get through before
    // the scan stops.
    world.queue->shouldExitEarlyFunction = [&asked] { return ++asked > 4; };

    world.scanNewRoot (world.tree["Root"]);

    EXPECT_EQ (world.tagged.size(), 4u);
    // The root and four files: what was done of the batch before the stop is still committed.
    EXPECT_EQ (world.countUserContentItems(), 1 + 4);
    // Root's own files come before its subfolders, so a stop among the files means Sub is never
    // reached.
    EXPECT_FALSE (hasItem ("Root/Sub"));
    // The results line is logged only for a folder whose files were gone through to the end.
    EXPECT_TRUE (world.loggerLinesStartingWith ("debug: scanChildFiles results:").isEmpty());
    EXPECT_FALSE (item ("Root").hasAttribute (SvAttribs::ucIndexHash));
}

TEST_F (UcIndexingTest, interruptedRescanOfAChangedTreeRemovesTheHashUntilAScanFinishes)
{
    world.tree.audio ("Root/kick.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    for (int i = 0; i < 3; ++i)
        world.tree.text ("Root/new" + juce::String (i) + ".wav");

    int asked = 0;
    // Two questions are answered no and the third yes, which cuts the rescan off while new files
    // are still waiting.
    world.queue->shouldExitEarlyFunction = [&asked] { return ++asked > 2; };
    world.rescan (world.tree["Root"], root, user_content::forceScan);
    EXPECT_FALSE (item ("Root").hasAttribute (SvAttribs::ucIndexHash)) << "the tree is no longer known to be indexed";

    world.queue->shouldExitEarlyFunction = [] { return false; };
    // With the hash gone there is nothing to compare, so even useFolderHash has to scan the tree
    // and picks up what was left over.
    world.rescan (world.tree["Root"], root, user_content::useFolderHash);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (hasItem ("Root/new" + juce::String (i) + ".wav")) << i;
    EXPECT_EQ (item ("Root").getAttribute (SvAttribs::ucIndexHash),
               IndexHashStream::generateHashForDirectory (world.tree["Root"]));

    // A rescan of an unchanged tree keeps the hash even when it is cut off.
    asked = 0;
    // The counter is captured by reference and was reset just above; the scan is stopped at the
    // second question.
    world.queue->shouldExitEarlyFunction = [&asked] { return ++asked > 1; };
    world.rescan (world.tree["Root"], root, user_content::forceScan);
    EXPECT_TRUE (item ("Root").hasAttribute (SvAttribs::ucIndexHash));
}

// A new root cut off anywhere (a kill lands between two committed batches) is finished by the
// scan start-up queues for it: every file once, the hash stored only by the finishing scan.
TEST (UcIndexingResumeTest, aNewRootCutOffAnywhereIsFinishedByTheNextScanWithoutDuplicates)
{
    // The tree has 200 files, 50 in each of four folders, which is also the batch size. The cuts
    // fall before the first file, just around the first batch, within a later folder and right
    // before the end.
    for (const int cutAfter : {0, 1, 49, 50, 51, 130, 199})
    {
        UserContentWorld world;
        for (const auto* folder : {"Root/", "Root/A/", "Root/A/Deep/", "Root/B/"})
            for (int i = 0; i < 50; ++i)
                world.tree.text (juce::String (folder) + "loop" + juce::String (i) + ".wav");
        int asked = 0;
        world.queue->shouldExitEarlyFunction = [&] { return ++asked > cutAfter; };
        const auto root = world.scanNewRoot (world.tree["Root"]);
        // Even a scan that is stopped at its first question has registered the root, so there is a
        // uuid to resume with.
        ASSERT_FALSE (root.isNull()) << cutAfter;
        EXPECT_FALSE (world.itemOf (world.tree["Root"]).hasAttribute (SvAttribs::ucIndexHash)) << cutAfter;
        // A complete tree is 204 items: the root, three folders and 200 files. The cut scan must
        // fall short of that, or the resume would have nothing to do.
        EXPECT_LT (world.countUserContentItems(), 1 + 3 + 200) << cutAfter;

        world.queue->shouldExitEarlyFunction = [] { return false; };
        world.rescan (world.tree["Root"], root, user_content::useFolderHash);

        EXPECT_EQ (world.countUserContentItems(), 1 + 3 + 200) << cutAfter;
        auto statement = world.database->getDatabase().getConnection();
        sqlite3_stmt* duplicates = nullptr;
        // Groups the items by parent and name and counts the groups with more than one row. A file
        // indexed by both scans would form such a group, which the total alone might hide if
        // another file were missing.
        ASSERT_EQ (sqlite3_prepare_v2 (statement->getHandle(),
                                       "select count(*) from (select 1 from CLOUDITEMS group by parentuuid, name "
                                       "having count(*) > 1)",
                                       -1, &duplicates, nullptr),
                   SQLITE_OK);
        ASSERT_EQ (sqlite3_step (duplicates), SQLITE_ROW);
        EXPECT_EQ (sqlite3_column_int (duplicates, 0), 0) << cutAfter;
        // The statement has to be finalised before the connection it belongs to can be closed.
        sqlite3_finalize (duplicates);
        EXPECT_EQ (world.itemOf (world.tree["Root"]).getAttribute (SvAttribs::ucIndexHash),
                   IndexHashStream::generateHashForDirectory (world.tree["Root"]))
            << cutAfter;
    }
}

TEST_F (UcIndexingTest, badInstructionsAreReportedAndScanNothing)
{
    world.tree.audio ("Root/kick.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    // Made after the scan, so neither Unknown nor New has an item yet.
    world.tree.audio ("Root/Unknown/New/a.wav");
    const auto itemsBefore = world.countUserContentItems();

    // A default-constructed juce::Uuid is a new random id, so this names a root the database does
    // not know.
    world.rescan (world.tree["Root"], juce::Uuid(), user_content::forceScan);
    // The root is valid this time, but New cannot be placed because its parent folder Unknown was
    // never indexed.
    world.rescan (world.tree["Root/Unknown/New"], root, user_content::forceScan);

    const auto warning = world.coreLogLinesWith ("Abandoning scan folder with invalid/missing user content root.");
    ASSERT_EQ (warning.size(), 1);
    EXPECT_TRUE (warning[0].contains (world.tree["Root"].getFullPathName()));
    const auto error = world.coreLogLinesWith ("Attempted to index a new folder of user content whose parent");
    ASSERT_EQ (error.size(), 1);
    EXPECT_TRUE (error[0].contains (world.tree["Root/Unknown/New"].getFullPathName()));
    EXPECT_EQ (world.countUserContentItems(), itemsBefore);
}

TEST_F (UcIndexingTest, lockedDatabaseStopsTheScanWithAnError)
{
    world.tree.audio ("Root/kick.wav");

    // Another connection holds the write lock; this thread's connection gives up at once.
    sqlite3* other = nullptr;
    ASSERT_EQ (sqlite3_open (world.temp.getChildFile ("local.db").getFullPathName().toRawUTF8(), &other), SQLITE_OK);
    sqlite3_busy_timeout (other, 10000); // the library may still be finishing a background write
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // leave the scan free to go ahead.
    ASSERT_EQ (sqlite3_exec (other, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr), SQLITE_OK);
    // With no busy timeout the scan's first attempt to write fails straight away instead of
    // waiting for a lock that this same thread holds until after the scan.
    world.database->getDatabase().getConnection()->setBusyTimeoutMs (0);

    world.scanNewRoot (world.tree["Root"]);

    // The lock is given up before the checks, once the scan has returned.
    sqlite3_exec (other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close (other);
    const auto errors =
        world.coreLogLinesWith ("A user file import operation failed when scanning.  The database could");
    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].contains (world.tree["Root"].getFullPathName()));
    // Not even the root item was written.
    EXPECT_EQ (world.countUserContentItems(), 0);
}

TEST_F (UcIndexingTest, folderThatVanishesDuringTheScanIsArchivedNextTime)
{
    world.tree.audio ("Root/kick.wav");
    world.tree.audio ("Root/Sub/clap.wav");
    const auto root = world.scanNewRoot (world.tree["Root"]);
    const auto sub = item ("Root/Sub").getUuid();

    // The hook below runs when a file is tagged, so the rescan needs one new file. Tagging it
    // deletes Sub after the scan has begun but before it goes down into Sub.
    world.tree.audio ("Root/new.wav");
    world.onTag = [this] (CloudItem&) { world.tree["Root/Sub"].deleteRecursively(); };
    world.rescan (world.tree["Root"], root, user_content::forceScan);
    EXPECT_TRUE (hasItem ("Root/new.wav"));

    // Without the hook, the second rescan finds Sub missing from the start.
    world.onTag = nullptr;
    world.rescan (world.tree["Root"], root, user_content::forceScan);
    const auto archived = world.takeArchiveTargets();
    // Looks for Sub among the targets instead of comparing the whole list, because the first
    // rescan may have handed over something too.
    EXPECT_NE (std::find (archived.begin(), archived.end(), sub), archived.end());
}

TEST_F (UcIndexingTest, folderWhosePathReachesTheLimitIsSkippedWithItsSubtree)
{
    world.tree.audio ("Root/short/a.wav");
    world.tree.audio ("Root/a much longer folder name/b.wav");
    world.tree.audio ("Root/c.wav");
    // The limit is exactly the byte length of the long folder's path, which shows that a path as
    // long as the limit is already refused. The path of short stays below it and is scanned.
    world.indexing->pathLimitBytes =
        (size_t) world.tree["Root/a much longer folder name"].getFullPathName().getNumBytesAsUTF8();

    const auto root = world.scanNewRoot (world.tree["Root"]);

    // The skipped folder gets no item itself, and b.wav inside it is not looked at; its siblings
    // are indexed as usual.
    EXPECT_EQ (namesBelow (CloudItem (world.database.get(), root)),
               (std::set<juce::String>{"c.wav", "short", "short/a.wav"}));
    EXPECT_EQ (world.loggerLinesStartingWith ("warn: scanFolder: path too long").size(), 1);
}

// A file name is bytes: names that are not UTF-8 (the one that used to corrupt the heap among
// them) are indexed as the text their bytes map to, and that text finds their items; a rescan
// with nothing changed changes nothing.
TEST_F (UcIndexingTest, fileNamesThatAreNotUtf8AreIndexedAsTheTextOfTheirBytes)
{
    const auto root = world.tree.folder ("Root");
    const auto top = root.getFullPathName().toStdString();
    auto names = svtest::ByteFileNames::make (300, 108, ".wav");
    names.push_back (svtest::ByteFileNames::fromHex ("c3a78ad6d0dca3e0e0f5e29ac5eebccdefc2cdd682ead085e0a28fd5") +
                     ".wav");
    // Characters other platforms give a meaning to are characters of a name here.
    names.push_back ("AC\\DC kick.wav");
    names.push_back ("~kick.wav");
    // The names are written as raw bytes, so that the disk holds them unchanged and not as a text
    // conversion would leave them.
    for (const auto& name : names)
        ASSERT_TRUE (svtest::ByteFileNames::write (top, name, "RIFF", 4));

    const auto rootUuid = world.scanNewRoot (root);

    // Equal counts mean that no name was left out and that no two names were mapped to the same
    // text and merged into one item.
    EXPECT_EQ (item ("Root").getAllChildren (CloudItem::files).size(), names.size());
    for (const auto& name : names)
    {
        const auto text = Sv::textFromFileNameBytes (name);
        SCOPED_TRACE (text.toStdString());
        // Not getChildFile, which takes a name that starts with "~" for a home folder.
        const auto file = world.itemOf (juce::File (root.getFullPathName() + "/" + text));
        ASSERT_TRUE (file.isValid());
        EXPECT_EQ (file.getFileName(), text);
        // The four bytes written above; the size can be right only if the scan reached the real
        // file through its name.
        EXPECT_EQ (file.getSize(), 4);
        EXPECT_EQ (file.getFlags().toInt64(), 0x100000300);
        EXPECT_EQ (file.getLocalFileForAnalysis(), root.getFullPathName() + "/" + text);
        // Goes the whole way back: the path built from the stored text has to open the file whose
        // name is the original bytes.
        EXPECT_TRUE (Sv::FileStatus::of (juce::File (file.getLocalFileForAnalysis())).isRegularFile);
    }
    // Cleared so that the results line looked for below can come only from the rescan.
    world.logger.clear();
    world.rescan (root, rootUuid, user_content::forceScan);
    // Every name has to be matched to its item. One whose text came out differently the second
    // time would show up as added and removed.
    EXPECT_TRUE (world.logger.getLines().contains ("debug: scanChildFiles results: ignored: [0] unchanged: [" +
                                                   juce::String ((int) names.size()) +
                                                   "] added: [0] removed: [0] changed: [0]"))
        << world.logger.getLines().joinIntoString ("\n");
}
