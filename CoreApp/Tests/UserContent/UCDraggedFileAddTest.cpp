/*
 * Drops files and folders onto a user-content folder and checks the outcome on disk, in the
 * database and in the core log. Analysed library files are cloned together with their tags and
 * attributes, while outside files and files still awaiting analysis are just copied and enter the
 * library through a later scan. Most tests run the job directly on the test thread, so its result
 * can be read as soon as drag() returns. The last one starts the whole engine and waits for its
 * watcher and indexer to bring the copies in.
 */
#include "UserContent/UCDraggedFileAdd.h"

#include "Databases/ArchiveDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SvAttribs.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "UserContent/UcWorkerThread.h"
#include "UserContent/UserContent.h"
#include "UserContentWorld.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
/** A user-content root "Samples" with a library folder "Lib" of analysed files and a target
    folder "Drop"; outside files are made in "Outside", beside the root. */
struct DragWorld : svtest::UserContentWorld
{
    DragWorld()
    {
        tree.audio ("Lib/kick.wav");
        tree.audio ("Lib/snare.wav");
        tree.audio ("Lib/Loops/loop1.wav");
        tree.audio ("Drop/kick.wav"); // same name as Lib/kick.wav, other content
        tree.folder ("Drop/Loops");
        tree.audio ("Drop/Loops/old.wav");
        // The scan creates the items that markAnalysed() then changes, so files, scan and marking
        // have to follow in this order.
        root = scanNewRoot (tree[""]);
        for (const auto* path :
             {"Lib/kick.wav", "Lib/snare.wav", "Lib/Loops/loop1.wav", "Drop/kick.wav", "Drop/Loops/old.wav"})
            markAnalysed (tree[path]);
    }

    void markAnalysed (const juce::File& file)
    {
        // Takes the place of a real analysis: clears the analysis flags and stores the SHA-256 of
        // the bytes now on disk. The content must therefore be final before the call.
        SqlScopedTransaction transaction (database->getDatabase());
        auto item = itemOf (file);
        item.clearAnalysisFlags (false);
        item.setHashed (juce::SHA256 (file).toHexString(), file.getLastModificationTime().toMilliseconds(), true);
    }

    // Runs the job to its end on the calling thread. Refused and failed drags are expected to
    // return jobHasFinished too, so a test recognises them by their log line and not by the
    // result. An empty copyFile leaves the job's own copy function in place.
    void drag (const juce::File& target, const DraggedItem& item, FolderCopy::CopyFileFunction copyFile = {})
    {
        UCDraggedFileAdd job (uuidOf (target), item, *database);
        if (copyFile)
            job.setCopyFileFunction (std::move (copyFile));
        EXPECT_EQ (job.runJob(), juce::ThreadPoolJob::jobHasFinished);
    }

    DraggedItem libraryItem (const juce::File& file) { return {uuidOf (file), file.getFullPathName(), false}; }
    // The null id marks a source that the library does not know; the path alone identifies it.
    static DraggedItem outsideItem (const juce::File& file)
    {
        return {juce::Uuid::null(), file.getFullPathName(), false};
    }

    juce::StringArray namesOnDisk (const juce::File& folder) const
    {
        juce::StringArray names;
        // Hidden entries are included, as no flag excludes them, which lets a test prove that a
        // hidden file was not copied.
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (file.getFileName());
        // Sorted without regard to case, so expected lists read "a.wav", "Sub" and not the other
        // way round.
        names.sort (true);
        return names;
    }

    // The database's view of a folder, to be compared with namesOnDisk(): a file that was copied
    // but not yet indexed appears only there.
    juce::StringArray namesInLibrary (const juce::File& folder) const
    {
        juce::StringArray names;
        for (const auto& child : itemOf (folder).getAllChildren (CloudItem::foldersAndFiles))
            names.add (child.getFileName());
        names.sort (true);
        return names;
    }

    juce::Uuid root;
    UserContentTestTree outside{temp.getChildFile ("Outside")};
};
} // namespace

TEST (UCDraggedFileAddTest, sameNameAndContentOnlyAddsTheSourceTags)
{
    DragWorld world;
    // A default-constructed juce::Uuid is a new random id, unlike Uuid::null().
    const auto tag = juce::Uuid();
    world.tree.audio ("Other/kick.wav");
    // The same bytes under the same name in the target.
    world.tree["Lib/kick.wav"].copyFileTo (world.tree["Other/kick.wav"]);
    // The rescan gives the new folder and file their items; marking then stores a hash equal to
    // that of Lib/kick.wav, because the bytes are the same.
    world.rescan (world.tree[""], world.root, user_content::forceScan);
    world.markAnalysed (world.tree["Other/kick.wav"]);
    {
        SqlScopedTransaction transaction (world.database->getDatabase());
        world.itemOf (world.tree["Lib/kick.wav"]).setTag (tag);
    }
    const auto before = world.namesOnDisk (world.tree["Other"]);

    world.drag (world.tree["Other"], world.libraryItem (world.tree["Lib/kick.wav"]));

    EXPECT_EQ (world.namesOnDisk (world.tree["Other"]), before);
    EXPECT_EQ (world.namesInLibrary (world.tree["Other"]), juce::StringArray ("kick.wav"));
    // The tag was set on the source alone, so finding it here shows that the drag passed it on
    // even though no file was copied.
    EXPECT_EQ (world.itemOf (world.tree["Other/kick.wav"]).getSelectedTagIds(), std::vector<juce::Uuid>{tag});
}

TEST (UCDraggedFileAddTest, sameNameOtherContentIsClonedUnderTheFirstFreeNumberedName)
{
    DragWorld world;
    const auto tag = juce::Uuid();
    auto source = world.itemOf (world.tree["Lib/kick.wav"]);
    {
        SqlScopedTransaction transaction (world.database->getDatabase());
        source.setTag (tag);
        source.setAttribute (SvAttribs::bpm, "128");
    }

    world.drag (world.tree["Drop"], world.libraryItem (world.tree["Lib/kick.wav"]));

    // Drop already holds another kick.wav, so the first free number is 2. A clone gets it before
    // the extension, without a space.
    const auto copy = world.tree["Drop/kick(2).wav"];
    ASSERT_TRUE (copy.existsAsFile());
    EXPECT_TRUE (copy.hasIdenticalContentTo (world.tree["Lib/kick.wav"]));
    const auto clone = world.itemOf (copy);
    // No scan has run since the drag, so this item was made by the job itself.
    ASSERT_TRUE (clone.isValid());
    EXPECT_EQ (clone.getFlags().toUInt64(), (juce::uint64) 0x300);
    EXPECT_EQ (clone.getSelectedTagIds(), std::vector<juce::Uuid>{tag});
    EXPECT_EQ (clone.getSHA256(), source.getSHA256());
    EXPECT_EQ (clone.getDoubleAttribute (SvAttribs::bpm), 128.0);
}

TEST (UCDraggedFileAddTest, outsideFilesAreCopiedUnderTheWholeNameWithABracketedNumber)
{
    DragWorld world;
    const auto outsideKick = world.outside.audio ("kick.wav");
    const auto countBefore = world.countUserContentItems();

    world.drag (world.tree["Drop"], DragWorld::outsideItem (outsideKick));
    world.drag (world.tree["Drop"], DragWorld::outsideItem (world.outside.audio ("new.wav")));

    // For an outside file the number follows the whole name, extension included, unlike the
    // kick(2).wav of a clone. The name new.wav is free and stays as it is.
    EXPECT_TRUE (world.tree["Drop/kick.wav(2)"].hasIdenticalContentTo (outsideKick));
    EXPECT_TRUE (world.tree["Drop/new.wav"].existsAsFile());
    EXPECT_EQ (world.countUserContentItems(), countBefore) << "outside files are left to the watcher";
}

TEST (UCDraggedFileAddTest, aLibraryFolderOntoAFolderOfTheSameNameIsMerged)
{
    DragWorld world;
    world.drag (world.tree["Drop"], world.libraryItem (world.tree["Lib/Loops"]));

    // The folders have no file name in common, so the merge is their union: loop1.wav arrives
    // beside old.wav, on disk and in the library alike.
    EXPECT_EQ (world.namesOnDisk (world.tree["Drop/Loops"]), juce::StringArray ("loop1.wav", "old.wav"));
    EXPECT_EQ (world.namesInLibrary (world.tree["Drop/Loops"]), juce::StringArray ("loop1.wav", "old.wav"));
    EXPECT_FALSE (world.tree["Drop/Loops (2)"].exists());
}

TEST (UCDraggedFileAddTest, aFileAwaitingAnalysisIsCopiedAsAnOutsideFile)
{
    DragWorld world;
    // Added after the constructor has marked its files and never marked itself, so the rescan
    // leaves it awaiting analysis.
    const auto pending = world.tree.audio ("Lib/pending.wav");
    world.rescan (world.tree[""], world.root, user_content::forceScan);
    ASSERT_TRUE (world.itemOf (pending).awaitingAnalysis());

    // The item carries a valid library id, yet the pending analysis makes the job treat it like an
    // outside file.
    world.drag (world.tree["Drop"], world.libraryItem (pending));

    EXPECT_TRUE (world.tree["Drop/pending.wav"].hasIdenticalContentTo (pending));
    EXPECT_FALSE (world.itemOf (world.tree["Drop/pending.wav"]).isValid()) << "no clone: the indexer adds it";
}

TEST (UCDraggedFileAddTest, refusedDragsReportOnceAndChangeNothing)
{
    DragWorld world;
    world.tree.audio ("Gone/gone.wav");
    world.rescan (world.tree[""], world.root, user_content::forceScan);
    world.markAnalysed (world.tree["Gone/gone.wav"]);
    // Deleted after scan and marking, so the folder Gone lacks a file that the library had
    // recorded as analysed.
    world.tree["Gone/gone.wav"].deleteFile();

    // An outside folder dropped into its own subfolder: the subfolder is a user-content
    // folder reached through a link.
    world.tree.link ("Drop/Inside", world.outside.folder ("Tree/Deep"));
    // The link needs an item of its own, because drag() finds its target by id.
    world.rescan (world.tree[""], world.root, user_content::forceScan);

    // The last two cases are the same mistake in two forms. Lib into Lib/Loops shows in the paths,
    // whereas Drop/Inside lies within the outside Tree only once the link is resolved to
    // Tree/Deep.
    const struct
    {
        const char* target;
        DraggedItem item;
        const char* message;
    } cases[] = {
        {"Drop/kick.wav", world.libraryItem (world.tree["Lib/snare.wav"]),
         "Cannot drag to item that is not a folder. "},
        {"Drop", world.libraryItem (world.tree["Gone"]),
         "UCDraggedFileAdd: source not fully downloaded, validation bypassed: "},
        {"Drop", DragWorld::outsideItem (world.outside["missing.wav"]),
         "Cannot add non-existant file to User Content."},
        {"Lib/Loops", world.libraryItem (world.tree["Lib"]),
         "Cannot drag a folder into itself or one of its subfolders"},
        {"Drop/Inside", DragWorld::outsideItem (world.outside["Tree"]),
         "Cannot drag a folder into itself or one of its subfolders"},
    };
    for (const auto& c : cases)
    {
        const auto dropBefore = world.namesOnDisk (world.tree["Drop"]);
        const auto itemsBefore = world.database->getItemCount();
        // Counted anew for each case because the last two share a message: the count before the
        // fifth drag already includes the report of the fourth.
        const auto reportsBefore = world.coreLogLinesWith (c.message).size();

        world.drag (world.tree[c.target], c.item);

        EXPECT_EQ (world.coreLogLinesWith (c.message).size(), reportsBefore + 1) << c.message;
        EXPECT_EQ (world.namesOnDisk (world.tree["Drop"]), dropBefore) << c.message;
        EXPECT_EQ (world.database->getItemCount(), itemsBefore) << c.message;
    }
}

TEST (UCDraggedFileAddTest, aFailedFileCopyRollsTheCloneBack)
{
    DragWorld world;
    const auto itemsBefore = world.database->getItemCount();

    // This copy function writes nothing and reports failure, so what could remain is the cloned
    // item; the unchanged item count shows that it is gone.
    world.drag (world.tree["Drop"], world.libraryItem (world.tree["Lib/snare.wav"]),
                [] (const juce::File&, const juce::File&) { return false; });

    EXPECT_EQ (world.coreLogLinesWith ("Could not copy file via direct add.").size(), 1);
    EXPECT_EQ (world.database->getItemCount(), itemsBefore);
    EXPECT_FALSE (world.tree["Drop/snare.wav"].exists());
}

TEST (UCDraggedFileAddTest, anOutsideTreeIsCopiedWithoutHiddenEntriesOrLinkLoops)
{
    DragWorld world;
    const auto kit = world.outside.folder ("Kit");
    world.outside.audio ("Kit/a.wav");
    world.outside.audio ("Kit/Sub/b.wav");
    world.outside.audio ("Kit/Sub/Deeper/c.wav");
    world.outside.text ("Kit/.hidden");
    const auto elsewhere = world.outside.audio ("elsewhere.wav");
    world.outside.link ("Kit/Sub/fileLink.wav", elsewhere);
    // Both links lead back to a folder that contains Kit, so a copy that followed them would never
    // end. The link to a single file has no such problem and is copied as a plain file with its
    // target's bytes.
    const auto loops = {world.outside.link ("Kit/Sub/Deeper/backUp", kit),
                        world.outside.link ("Kit/Sub/toOutside", world.outside.getBase())};

    world.drag (world.tree["Drop"], DragWorld::outsideItem (kit));

    const auto copy = world.tree["Drop/Kit"];
    EXPECT_EQ (world.namesOnDisk (copy), juce::StringArray ("a.wav", "Sub"));
    EXPECT_EQ (world.namesOnDisk (copy.getChildFile ("Sub")), juce::StringArray ("b.wav", "Deeper", "fileLink.wav"));
    EXPECT_EQ (world.namesOnDisk (copy.getChildFile ("Sub/Deeper")), juce::StringArray ("c.wav"));
    EXPECT_FALSE (copy.getChildFile ("Sub/fileLink.wav").isSymbolicLink());
    EXPECT_TRUE (copy.getChildFile ("Sub/fileLink.wav").hasIdenticalContentTo (elsewhere));
    // One report for each of the two folder links; the file link causes none.
    EXPECT_EQ (world.coreLogLinesWith ("Folder link skipped").size(), 2);
    for (const auto& link : loops) // the temporary folder's clean-up follows links
        link.deleteFile();
}

// A name that starts with "~" is the name of a file in its folder, not a home folder: it is
// copied into the drop folder, dragged alone or inside a folder.
TEST (UCDraggedFileAddTest, namesThatStartWithATildeAreCopiedIntoTheDropFolder)
{
    DragWorld world;
    const auto kit = world.outside.folder ("Kit");
    // Joined as strings because JUCE's getChildFile() takes a name that starts with a tilde for an
    // absolute path on POSIX systems. The checks below build their paths in the same way.
    const juce::File inKit (kit.getFullPathName() + "/~kick.wav"),
        alone (world.outside.getBase().getFullPathName() + "/~snare.wav");
    ASSERT_TRUE (inKit.replaceWithText ("kick"));
    ASSERT_TRUE (alone.replaceWithText ("snare"));

    world.drag (world.tree["Drop"], DragWorld::outsideItem (kit));
    world.drag (world.tree["Drop"], DragWorld::outsideItem (alone));

    const auto drop = world.tree["Drop"].getFullPathName();
    EXPECT_EQ (juce::File (drop + "/Kit/~kick.wav").loadFileAsString(), "kick");
    EXPECT_EQ (juce::File (drop + "/~snare.wav").loadFileAsString(), "snare");
}

TEST (UCDraggedFileAddTest, dragsThroughTheFacadeReachTheLibraryThroughTheWatcherAndTheIndexer)
{
    DragWorld world;
    ArchiveDatabase archive{world.temp.getChildFile ("archive.db")};
    struct : UserContentUiEvents
    {
        void publishMissingUserContentWarning (const juce::String&, const juce::String&) override {}
        void onStorageOverQuota (const juce::String&) override {}
        void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
        void onAnalysisStalled (const juce::String&, const juce::String&) override {}
    } events;
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    // Declared after the archive, events and tags it works with, so it is destroyed before them.
    UserContent engine (*world.database, archive, world.settings(), events, nullptr);
    engine.startup (tags);
    // Startup goes on after startup() returns and needs the message loop, so the test pumps
    // messages until it is complete before it drags anything.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return engine.isStartupComplete(); }, 10000));

    const auto one = world.outside.audio ("Pack/one.wav");
    const auto two = world.outside.audio ("Pack/Nested/two.wav");
    const auto drop = world.uuidOf (world.tree["Drop"]);
    // Two items in one drop: an outside folder, and the target folder itself, which must be
    // ignored.
    engine.addItemsToUserContent (drop, {DragWorld::outsideItem (world.outside["Pack"]),
                                         DraggedItem{drop, world.tree["Drop"].getFullPathName(), true}});

    // True once the copy's item stores the hash of the outside source, which takes the copy, the
    // scan and the hashing together.
    const auto hashedCopy = [&] (const juce::File& source, const char* copyPath) {
        return world.itemOf (world.tree[copyPath]).getAttribute (SvAttribs::sha256) ==
               juce::SHA256 (source).toHexString();
    };
    EXPECT_TRUE (svtest::pumpMessagesUntil (
        [&]
        {
            // Wakes the worker on each poll, so that the test does not depend on how long it would
            // wait by itself.
            engine.getWorker().notify();
            return hashedCopy (one, "Drop/Pack/one.wav") && hashedCopy (two, "Drop/Pack/Nested/two.wav");
        },
        30000));
    EXPECT_FALSE (world.tree["Drop/Drop"].exists()) << "a folder dragged onto itself makes no job";
}
