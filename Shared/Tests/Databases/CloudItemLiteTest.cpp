/*
 * Checks a small copy of a library item: how it is built from a library item, a shared data model
 * item or a value tree, how it is written to a tree, and how its uuid leads back to the library.
 * The fixture supplies the library and its files, and tests write to the database inside a
 * transaction before taking copies. The fields are a snapshot, but the file and quality queries
 * take the library as an argument and answer from its state at the time of the call.
 */
#include "Databases/CloudItemLite.h"

#include "Databases/Items/CloudItem.h"
#include "ItemLibraryFixture.h"
#include "Items/Item.h"

#include <gtest/gtest.h>

class CloudItemLiteTest : public svtest::ItemLibraryTest
{
protected:
    // Keeps the tree's own order, so comparing with a literal list checks the order of the
    // properties as well as their presence.
    static juce::StringArray propertyNames (const juce::ValueTree& tree)
    {
        juce::StringArray names;
        for (int i = 0; i < tree.getNumProperties(); ++i)
            names.add (tree.getPropertyName (i).toString());
        return names;
    }
};

TEST_F (CloudItemLiteTest, theDefaultStandsForNoItemInItsTreeForm)
{
    const auto tree = CloudItemLite().serialize();

    EXPECT_EQ (tree.getType(), CloudItemLite::xmlId);
    EXPECT_EQ (propertyNames (tree),
               juce::StringArray ({"uuid", "name", "hash", "bpm", "points", "productId", "directory"}));
    EXPECT_EQ (tree["uuid"].toString(), "00000000-0000-0000-0000-000000000000");
    // The default uses -1 rather than 0, because 0 is what a usable shared item without a points
    // attribute gets.
    EXPECT_EQ ((int) tree["points"], -1);
    EXPECT_EQ ((int) tree["productId"], -1);
    EXPECT_FALSE ((bool) tree["directory"]);
    EXPECT_EQ (tree.getNumChildren(), 0);
}

TEST_F (CloudItemLiteTest, aLibraryItemSurvivesItsTreeFormUnchanged)
{
    const juce::Uuid tagA, tagB;
    auto kick = item (fixture.kickFiles[0]);
    {
        // The scope ends the transaction before the copy is taken below, so the copy is made from
        // finished writes.
        SqlScopedTransaction transaction (library->getDatabase());
        kick.setFlagState (CloudItemFlags::PURCHASABLE, true);
        kick.setIntAttribute (SvAttribs::points, 15);
        kick.setAttribute (SvAttribs::sha256, "abc123");
        // The product id is set on the drums folder and not on the kick, yet the kick's copy must
        // read 42: the value comes from the folder above it.
        item (fixture.drums).setIntAttribute (SvAttribs::productId, 42);
        kick.setTag (tagB);
        kick.setTag (tagA);
    }

    const CloudItemLite lite (kick);
    EXPECT_EQ (lite.uuid, fixture.kickFiles[0]);
    EXPECT_EQ (lite.name, "kick1.wav");
    EXPECT_EQ (lite.hash, "abc123");
    EXPECT_EQ (lite.bpm, 120.0);
    EXPECT_EQ (lite.points, 15);
    EXPECT_EQ (lite.productId, 42);
    // The tags were set B first, then A. The copy has to follow the order the library item
    // reports, because equality depends on it.
    EXPECT_EQ (lite.tags, kick.getSelectedTagIds());
    EXPECT_FALSE (lite.directory);

    const CloudItemLite parsed (lite.serialize());
    EXPECT_TRUE (parsed == lite);
    // Points are reported for an item with the PURCHASABLE flag, which kick1 was given above and
    // this file was not.
    EXPECT_EQ (CloudItemLite (item (fixture.kickFiles[1])).points, -1) << "not purchasable";
    EXPECT_TRUE (CloudItemLite (item (fixture.drums)).directory);
    EXPECT_TRUE (CloudItemLite (CloudItem()).uuid.isNull());

    // Equality compares tags by position, so the same two tags in another order make a different
    // item.
    auto reordered = lite;
    std::swap (reordered.tags[0], reordered.tags[1]);
    EXPECT_TRUE (reordered != lite);
    // The bpm is compared as a floating point number, and NaN is unequal to itself. A copy holding
    // it therefore differs even from itself, and code that looks for changes by comparing would
    // see one.
    auto notANumber = lite;
    notANumber.bpm = std::nan ("");
    EXPECT_FALSE (notANumber == notANumber);
}

TEST_F (CloudItemLiteTest, everyChildOfTheTreeGivesATagWhateverItsType)
{
    const juce::Uuid a, b, c;
    // The tree has children but no properties, so each field other than the tags is read from a
    // missing property. That gives 0 for points and product id, not the -1 of a default copy.
    juce::ValueTree tree (CloudItemLite::xmlId);
    tree.appendChild (juce::ValueTree ("tag", {{"uuid", a.toDashedString()}}), nullptr);
    tree.appendChild (juce::ValueTree ("other", {{"uuid", b.toDashedString()}}), nullptr);
    tree.appendChild (juce::ValueTree ("tag", {{"uuid", c.toDashedString()}}), nullptr);

    const CloudItemLite lite (tree);
    EXPECT_EQ (lite.tags, (std::vector<juce::Uuid>{a, b, c}));
    EXPECT_TRUE (lite.uuid.isNull());
    EXPECT_EQ (lite.points, 0) << "a missing property reads as the empty value";
    EXPECT_EQ (lite.productId, 0);
}

TEST_F (CloudItemLiteTest, sharedDataModelItemsNeedAUuidANameAndAParentForAFile)
{
    struct Case
    {
        const char* label;
        bool directory, hasParent, named;
        bool usable;
    };
    // A file needs both a parent and a name, while a folder can do without the parent. An unusable
    // source gives the values of a default copy: null uuid, bpm 0, points -1 and no tags.
    const Case cases[] = {
        {"file with parent and name", false, true, true, true},
        {"file with parent, no name", false, true, false, false},
        {"file without parent", false, false, true, false},
        {"folder without parent", true, false, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        svsdk::Item source;
        source.isDirectory = c.directory;
        // A default-built juce::Uuid is random and not null, so it serves as some parent. Having
        // no parent must be written as null().
        source.parentUuid = c.hasParent ? juce::Uuid() : juce::Uuid::null();
        source.name = c.named ? "loop.wav" : "";
        source.bpm = "98.5";
        source.tags = {juce::Uuid()};
        source.attributes["fingerprint"] = "ff00";

        const CloudItemLite lite (source);
        EXPECT_EQ (lite.uuid, c.usable ? source.uuid : juce::Uuid::null());
        EXPECT_EQ (lite.bpm, c.usable ? 98.5 : 0.0);
        EXPECT_EQ (lite.points, c.usable ? 0 : -1) << "no points attribute";
        EXPECT_EQ (lite.productId, -1);
        EXPECT_EQ (lite.hash, c.usable ? "ff00" : "");
        EXPECT_EQ (lite.tags.size(), c.usable ? 1u : 0u);
    }

    // A folder needs no parent, so this item is usable as it stands. Attribute values may be text
    // or numbers: "30" reads as 30 and the integer 77 as 77.
    svsdk::Item priced;
    priced.name = "pack";
    priced.isDirectory = true;
    priced.attributes["points"] = "30";
    priced.attributes["product_id"] = 77;
    EXPECT_EQ (CloudItemLite (priced).points, 30);
    EXPECT_EQ (CloudItemLite (priced).productId, 77);
}

TEST_F (CloudItemLiteTest, masterQualityNeedsAPlayableFileOfTheUsersOwn)
{
    const juce::Uuid text;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem ("notes.txt", 0, fixture.loops, text, false, CloudItemFlags::newUserContentFile);
    }
    // The copy is taken while the file still exists. A false answer later therefore comes from
    // looking at the disk during the query, not from the copy's fields.
    auto missingKick = CloudItemLite (item (fixture.kickFiles[0]));
    ASSERT_TRUE (fixture.drumsOnDisk().getChildFile ("Kicks/kick1.wav").deleteFile());
    CloudItemLite notInLibrary;
    // A new random uuid matches no library row, unlike the null uuid of the "no item" case.
    notInLibrary.uuid = juce::Uuid();

    struct Case
    {
        const char* label;
        CloudItemLite lite;
        bool expected;
    };
    const Case cases[] = {
        {"downloaded .wav", CloudItemLite (item (fixture.kickFiles[1])), true},
        {"file missing, not user content", missingKick, false},
        {"user content not on disk", CloudItemLite (item (fixture.loopFile)), true},
        {"user content .txt", CloudItemLite (item (text)), false},
        {"not in the library", notInLibrary, false},
        {"no item", CloudItemLite(), false},
    };
    // Deleted after the copies were made but before the loop asks its questions. User content
    // still passes without its file, while kick1, which is not user content, fails. The .txt item
    // is user content too and fails because of its type.
    ASSERT_TRUE (fixture.samplesFolder().getChildFile ("Loops/loop.wav").deleteFile());
    for (const auto& c : cases)
        EXPECT_EQ (c.lite.shouldBeMasterQuality (*library), c.expected) << c.label;

    EXPECT_EQ (CloudItemLite (item (fixture.kickFiles[1])).getLocalFile (*library),
               item (fixture.kickFiles[1]).getLocalFile());
    // An item the library does not know gives an empty path and an invalid item, so callers have
    // to check the result.
    EXPECT_EQ (notInLibrary.getLocalFile (*library), "");
    EXPECT_FALSE (notInLibrary.convertToCloudItem (*library).isValid());
    EXPECT_EQ (CloudItemLite (item (fixture.drums)).convertToCloudItem (*library).getUuid(), fixture.drums);
}
