/*
 * Exercises item handles against the fixture's user library, comparing what a handle reports with
 * the stored row and, for downloads and hashes, with the file on disk. Copies of a handle share
 * one record, while a second handle made from the same uuid has its own and keeps its old state
 * until it is refreshed. Tests therefore write through one handle and read back through a fresh
 * one or through `library`. Tempo and a root's online status are read from outside the record, so
 * they show up without a refresh. Several tests group their writes in a scoped transaction that
 * ends before the values are read.
 */
#include "Databases/Items/CloudItem.h"

#include "Databases/Caches/AncestorOnlineCache.h"
#include "ItemLibraryFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Adds nothing to its base, which supplies the `library`, `fixture` and `item` used below.
class CloudItemTest : public svtest::ItemLibraryTest
{
};

TEST_F (CloudItemTest, copiesShareOneRecordAndHandlesOfTheSameUuidMeetOnlyAfterARefresh)
{
    auto first = item (fixture.kickFiles[0]);
    const auto copy = first;
    // Made from the uuid rather than copied, so it gets its own record; `copy` above shares the
    // one of `first`.
    auto second = item (fixture.kickFiles[0]);

    first.setFlagState (CloudItemFlags::HIDDEN, true);
    EXPECT_TRUE (copy.isHidden());
    EXPECT_FALSE (second.isHidden()) << "another record of the same row";
    // Equality goes by uuid, so the two handles stay equal even while their flags disagree.
    EXPECT_TRUE (first == second);

    second.refreshFromDatabase();
    EXPECT_TRUE (second.isHidden());

    // A rename through the record reaches every copy; the record follows only accepted changes.
    ASSERT_TRUE (first.getSharedObject_DEBUG()->setFilename ("renamed.wav"));
    EXPECT_EQ (copy.getFileName(), "renamed.wav");
    // Loads the row afresh, which shows that the rename reached the database and not just the
    // shared record.
    EXPECT_EQ (library->loadItemRecord (fixture.kickFiles[0]).name, "renamed.wav");

    // Only `second` is refreshed after the deletion: it finds no row and turns invalid, while
    // `first` keeps the record it loaded earlier.
    library->deleteFromLocalDb (fixture.kickFiles[0], first.getRowId());
    second.refreshFromDatabase();
    EXPECT_FALSE (second.isValid());
    EXPECT_TRUE (first.isValid()) << "its own record still holds the row";
}

TEST_F (CloudItemTest, equalityAndEmptyHandlesFollowTheirRules)
{
    const CloudItem empty, otherEmpty;
    const auto kick = item (fixture.kickFiles[0]);
    // A default-constructed `juce::Uuid` is random, not null, so this handle has a key that
    // matches no row.
    const auto unknown = item (juce::Uuid());
    // The handle carries a plain pointer, so the database is released from its `unique_ptr` here
    // and `owner` on the next line takes it back. Without that the database would leak at the end
    // of the test.
    const CloudItem collectionKick (fixture.makeDatabase ("collection").release(), fixture.kickFiles[0]);
    std::unique_ptr<LocalSampleDatabase> owner (collectionKick.getDatabase());

    EXPECT_TRUE (empty == otherEmpty);
    EXPECT_FALSE (empty == kick);
    EXPECT_FALSE (kick == empty);
    EXPECT_TRUE (kick == collectionKick) << "equal uuids, whatever the database";
    EXPECT_FALSE (kick == item (fixture.kickFiles[1]));

    EXPECT_FALSE (unknown.isValid());
    // A handle whose uuid is not found still knows its database; row id 0 is how it says that
    // there is no row.
    EXPECT_EQ (unknown.getDatabase(), library.get());
    EXPECT_EQ (unknown.getRowId(), 0);
    EXPECT_FALSE (empty.isValid());
    EXPECT_EQ (empty.getDatabase(), nullptr);
    EXPECT_EQ (empty.getAttribute (SvAttribs::bpm), "");
    EXPECT_EQ (empty.getLocalFile(), "");
    EXPECT_EQ (empty.getFlagsString(), "");
    EXPECT_EQ (empty.toDebugString(), "\n");
    EXPECT_FALSE (empty.getParent().isValid());

    EXPECT_TRUE (item (LocalSampleDatabase::rootDirUuid).isRoot());
    EXPECT_TRUE (kick.isUserLibraryItem());
    // The collection holds the same uuid as the library, so the answer must come from the handle's
    // database and not from the item.
    EXPECT_FALSE (collectionKick.isUserLibraryItem());
    EXPECT_EQ (kick.getParent().getUuid(), fixture.kicks);
}

TEST_F (CloudItemTest, textValuesAreStoredByTheAttributesKind)
{
    auto kick = item (fixture.kickFiles[0]);
    struct Case
    {
        juce::Identifier name;
        juce::String text;
        juce::var stored;
    };
    // The attribute's name picks the stored type, not the look of the text. For `fileSize`,
    // "1234abc" is read as a number up to the first character that is not a digit and stored as
    // 1234.
    const Case cases[] = {
        {SvAttribs::fileSize, "1234abc", (juce::int64) 1234},
        {SvAttribs::numChannels, "2", (juce::int64) 2},
        {SvAttribs::duration, "2.5", 2.5},
        {SvAttribs::jhDistance, "0.25", 0.25},
        {SvAttribs::format, "wav", "wav"},
    };
    {
        // The scope ends the transaction before the loop below reads the values back.
        SqlScopedTransaction transaction (library->getDatabase());
        for (const auto& c : cases)
            kick.setAttribute (c.name, c.text);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toString());
        const auto stored = library->getAttribute (kick.getRowId(), c.name);
        // The types are compared as well as the text because a stored text "2" and a stored
        // integer 2 print alike.
        EXPECT_EQ (stored.isInt64(), c.stored.isInt64());
        EXPECT_EQ (stored.isDouble(), c.stored.isDouble());
        EXPECT_EQ (stored.toString(), c.stored.toString());
    }
    EXPECT_EQ (kick.getSize(), 1234);
    EXPECT_EQ (kick.getDoubleAttribute (SvAttribs::duration), 2.5);
    EXPECT_TRUE (kick.hasAttribute (SvAttribs::format));
}

TEST_F (CloudItemTest, theTempoIsTheRowsAndOnlyFilesTakeOne)
{
    auto kick = item (fixture.kickFiles[0]);
    // A folder is the counter-example: both of its tempo writes below must be dropped, leaving its
    // row at 0.0.
    auto folder = item (fixture.kicks);
    const auto otherRecord = item (fixture.kickFiles[0]);

    kick.setAttribute (SvAttribs::bpm, "128.5");
    folder.setAttribute (SvAttribs::bpm, "128.5");
    folder.setDoubleAttribute (SvAttribs::bpm, 99.0);

    EXPECT_EQ (otherRecord.getAttribute (SvAttribs::bpm), "128.5") << "read from the row, not the record";
    // The integer getter drops the fraction, so 128.5 reads as 128.
    EXPECT_EQ (otherRecord.getIntAttribute (SvAttribs::bpm), 128);
    EXPECT_EQ (library->loadItemRecord (fixture.kicks).bpm, 0.0);
    // Passing false looks the name up without creating an id, and -1 means that there is none. The
    // tempo writes above therefore went to the item's row and not to the attribute tables.
    EXPECT_EQ (library->getAttributeIdMap().getOrCreateId ("bpm", false), -1) << "never an attribute";

    // Removing a tempo puts the row back to 0.0, the value that stands for no tempo; on a folder
    // the call has nothing to change.
    folder.removeAttribute (SvAttribs::bpm);
    kick.removeAttribute (SvAttribs::bpm);
    EXPECT_EQ (otherRecord.getDoubleAttribute (SvAttribs::bpm), 0.0);
}

TEST_F (CloudItemTest, flagWritesChangeOnlyWhatDiffersAndAnnounceTheItem)
{
    svtest::AnnouncementRecorder recorder (library->getNotifier(), {fixture.kickFiles[0]});
    // Delivers and then discards whatever is still pending from the setup, so that the checks
    // below count only this test's writes.
    recorder.flush();
    recorder.reset();
    auto kick = item (fixture.kickFiles[0]);

    kick.setDownloadStatus (CloudItemFlags::downloaded); // already downloaded
    kick.setFlagState (CloudItemFlags::SYNCED, true);    // already synced
    kick.setFlags (kick.getFlags());
    ASSERT_TRUE (recorder.flush());
    EXPECT_EQ (recorder.flagsOf (fixture.kickFiles[0]), 0u) << "nothing written, nothing announced";

    // The flag word has 64 bits, so 63 is the last valid position and 64 must throw for writing
    // and for reading alike.
    EXPECT_THROW (kick.setFlagState (64, true), std::out_of_range);
    EXPECT_THROW (kick.isFlagSet (64), std::out_of_range);
    EXPECT_FALSE (kick.isFlagSet (63));
    // Still the value the row started with, so the refused write left no trace.
    EXPECT_EQ (kick.getFlags(), CloudItemFlags (0x201));

    kick.setDownloadStatus (CloudItemFlags::downloadFailed);
    ASSERT_TRUE (recorder.flush());
    // A status change is announced as data only; the structure bit would mean that the tree itself
    // had changed.
    EXPECT_EQ (recorder.flagsOf (fixture.kickFiles[0]), (juce::uint32) CloudItemNotifier::dataChanged);
    EXPECT_EQ (library->loadItemRecord (fixture.kickFiles[0]).flags.getDownloadStatus(),
               CloudItemFlags::downloadFailed);

    struct Case
    {
        const char* label;
        juce::uint64 before;
        std::function<void (CloudItem&)> change;
        juce::uint64 after;
    };
    // The first case drops bit 32 of 0x100000300 and, because its argument is true, adds bit 48;
    // 0x300 stays. The second drops bits 1, 32 to 44 and 49, keeps bits 8, 9, 52 and 53, and adds
    // nothing. `updateFlags` sets its first mask and clears its second, turning 0x2 into 0x1.
    // Deferring swaps bit 32 for bit 13, and asking for a rehash swaps it back.
    const Case cases[] = {
        {"clear the analysis requests, unloadable", 0x100000300, [] (CloudItem& i) { i.clearAnalysisFlags (true); },
         0x1000000000300},
        {"clear the analysis requests", 0x321fff00000302, [] (CloudItem& i) { i.clearAnalysisFlags (false); },
         0x30000000000300},
        {"update flags", 0x2, [] (CloudItem& i) { i.updateFlags (0x1, 0x2); }, 0x1},
        {"defer", 0x100000300, [] (CloudItem& i) { i.deferAnalyseAndHash(); }, 0x2300},
        {"rehash", 0x2300, [] (CloudItem& i) { i.setRequiresReHash(); }, 0x100000300},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Overwrites the whole word, so no case depends on what the one before it left.
        kick.setFlags (c.before);
        c.change (kick);
        EXPECT_EQ (kick.getFlags().toUInt64(), c.after);
        // The handle's record and the row must agree after each change, or a later refresh would
        // undo it.
        EXPECT_EQ (library->loadItemRecord (fixture.kickFiles[0]).flags.toUInt64(), c.after);
    }
}

TEST_F (CloudItemTest, displayNamesAreTrimmedAndAnEmptyOneIsRemoved)
{
    auto kick = item (fixture.kickFiles[0]);
    {
        SqlScopedTransaction transaction (library->getDatabase());
        kick.setDisplayName ("  Kick \t");
    }
    // The flag tells that the item has a display name of its own; it must be set and cleared
    // together with the attribute.
    EXPECT_TRUE (kick.isFlagSet (CloudItemFlags::DISPLAY_NAME));
    EXPECT_EQ (kick.getUserContentDisplayName(), "Kick");
    EXPECT_EQ (item (fixture.kickFiles[0]).getAttribute (SvAttribs::displayName), "Kick");

    // An empty name takes away both the attribute and the flag, after which the display name falls
    // back to the file name.
    kick.setDisplayName ({});
    EXPECT_FALSE (item (fixture.kickFiles[0]).isFlagSet (CloudItemFlags::DISPLAY_NAME));
    EXPECT_FALSE (kick.hasAttribute (SvAttribs::displayName));
    EXPECT_EQ (kick.getUserContentDisplayName(), "kick1.wav");
}

TEST_F (CloudItemTest, tagListsAreReplacedAndAppliedAsSets)
{
    auto kick = item (fixture.kickFiles[0]);
    const juce::Uuid a, b, c;
    SqlScopedTransaction transaction (library->getDatabase());

    kick.setSelectedTags ({a, b});
    // The second call replaces the list instead of adding to it: {a, b} becomes {b, c}, so a is
    // gone.
    kick.setSelectedTags ({b, c});
    auto tags = kick.getSelectedTagIds();
    // Compared as sets because the order in which the ids come back is not part of the contract.
    EXPECT_EQ (std::set<juce::Uuid> (tags.begin(), tags.end()), (std::set<juce::Uuid>{b, c}));

    // Starts from {b, c}: b is removed, a is added, and c is in both lists, where adding wins. The
    // result is {a, c}.
    kick.applyTags ({a, c}, {b, c}); // c both added and removed: it stays
    tags = kick.getSelectedTagIds();
    EXPECT_EQ (std::set<juce::Uuid> (tags.begin(), tags.end()), (std::set<juce::Uuid>{a, c}));
}

TEST_F (CloudItemTest, hashesTimesAndDownloadStatusFollowTheFileOnDisk)
{
    auto kick = item (fixture.kickFiles[0]);
    const juce::File onDisk (kick.getLocalFile());
    ASSERT_TRUE (onDisk.existsAsFile()) << onDisk.getFullPathName();

    EXPECT_TRUE (kick.hasBeenModified ({})) << "no recorded time yet";
    EXPECT_FALSE (kick.isRecentlyPurchased());
    {
        SqlScopedTransaction transaction (library->getDatabase());
        // Adds to the starting 0x201 the bit that `setRequiresReHash` sets in the flag cases
        // above, so that `setHashed` has a request to clear.
        kick.setFlags (0x100000201);
        // Records the file's real modification time in milliseconds; the later `hasBeenModified`
        // check passes because it matches the file on disk.
        kick.setHashed ("ab12", onDisk.getLastModificationTime().toMilliseconds(), true);
        kick.setIntAttribute (SvAttribs::addedDate, juce::Time::currentTimeMillis());
    }
    EXPECT_EQ (kick.getSHA256(), "ab12");
    EXPECT_FALSE (kick.isFlagSet (CloudItemFlags::ANALYSE_HASH));
    EXPECT_FALSE (kick.hasBeenModified ({}));
    EXPECT_TRUE (kick.isRecentlyPurchased());

    ASSERT_TRUE (onDisk.deleteFile());
    kick.refreshDownloadStatus();
    EXPECT_EQ (kick.getDownloadStatus(), CloudItemFlags::notDownloaded);
    // `create` makes an empty file, so the status follows the file's existence and not its content
    // or hash.
    ASSERT_TRUE (onDisk.create());
    kick.refreshDownloadStatus();
    EXPECT_EQ (kick.getDownloadStatus(), CloudItemFlags::downloaded);
}

TEST_F (CloudItemTest, anItemAwaitingUploadIsAnalysedFromItsDonorFile)
{
    auto kick = item (fixture.kickFiles[0]);
    kick.setFlagState (CloudItemFlags::AWAITING_UPLOAD, true);
    // With no donor recorded the method falls back to the item's own file and logs the fact, once
    // for this one call.
    EXPECT_EQ (kick.getLocalFileForAnalysis(), kick.getLocalFile());
    EXPECT_EQ (fixture.logLinesWith ("awaiting cloud storage but has no donor file attribute").size(), 1);

    {
        SqlScopedTransaction transaction (library->getDatabase());
        kick.setAttribute (SvAttribs::donorFile, "/tmp/donor.wav");
    }
    // The test never creates the donor file; the path is handed back just as it was stored.
    EXPECT_EQ (kick.getLocalFileForAnalysis(), "/tmp/donor.wav");
}

TEST_F (CloudItemTest, refreshingWithoutAKeyWarnsAndChangesNothing)
{
    // A null uuid is no key at all, unlike the random uuid used earlier, which is a key without a
    // row. Only the missing key is worth a warning.
    CloudItem keyless (library.get(), juce::Uuid::null());
    keyless.refreshFromDatabase();
    const auto lines = fixture.logLinesWith ("trying to refresh something without a key");
    // Must be fatal on failure, since the next line reads the first element.
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("criticality=WARNING")) << lines[0];
    EXPECT_FALSE (keyless.isValid());
}

TEST_F (CloudItemTest, aUserContentItemIsOnlineWhileItsRootIs)
{
    const auto loop = item (fixture.loopFile);
    EXPECT_TRUE (loop.isUserContentRootOnline());
    EXPECT_EQ (library->navigateToAncestor (loop).getUuid(), fixture.userRoot);

    // Only the cache is changed, and `loop` is not refreshed, so the handle has to ask the cache
    // each time.
    library->getAncestorOnlineCache().setOnlineStatus (fixture.userRoot, false);
    EXPECT_FALSE (loop.isUserContentRootOnline());
    EXPECT_TRUE (item (fixture.kickFiles[0]).isUserContentRootOnline()) << "not user content";
}

TEST_F (CloudItemTest, childListingsAndTheMangledName)
{
    const auto drums = item (fixture.drums);
    EXPECT_EQ (drums.getMangledName(), "Drums (0123456789ab)");
    EXPECT_EQ (drums.getAllChildren (CloudItem::folders).size(), 2u);
    // Listings cover direct children only: the folder has files further down, but none of its own.
    EXPECT_EQ (drums.getAllChildren (CloudItem::files).size(), 0u);
    EXPECT_EQ (item (fixture.kicks).getAllChildren (CloudItem::foldersAndFiles).size(), 3u);
    EXPECT_EQ (drums.getNumChildren(), 2);
    // Counts files at any depth and leaves out folders: 3 in one subfolder and 2 in the other make
    // 5, where counting the folders too would give 7.
    EXPECT_EQ (drums.getNumTotalChildren(), 5);
    EXPECT_EQ (item (fixture.kicks).getNumChildrenIgnoringDirectories(), 3);
}
