/*
 * Checks how a CloudItem is turned into the objects used outside the database: the item with its
 * JSON form, and the position used for similarity search. Each test writes rows, tags and
 * attributes first, converts a handle and then compares the result field by field. Some values
 * come from other rows, such as a product id found on a folder above or a folder path built from
 * the ancestors. Items in a separate database, with an unknown parent or with an empty handle
 * cover the cases where those lookups find nothing.
 */
#include "Databases/Items/CloudItem.h"

#include "ItemLibraryFixture.h"
#include "Items/Item.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Similarity/SimilaritySearchPosition.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Adds nothing to the fixture; TEST_F needs a class of its own here because it takes the suite
// name from it.
class CloudItemSharedDataModelTest : public svtest::ItemLibraryTest
{
};

// Product ids are placed at two heights: 12 on Drums and 7 on kick1 itself. Kick2 and Kicks have
// none, so the conversion of kick2 has to climb two levels to find 12, while kick1 reports its own
// 7.
TEST_F (CloudItemSharedDataModelTest, anItemCarriesItsRowTagsAttributesAndTheProductIdFoundAboveIt)
{
    const juce::Uuid tag;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        item (fixture.drums).setIntAttribute (SvAttribs::productId, 12);
        item (fixture.kickFiles[0]).setIntAttribute (SvAttribs::productId, 7);
        item (fixture.kickFiles[1]).setAttribute (SvAttribs::format, "wav");
        item (fixture.kickFiles[1]).setTag (tag);
    }

    const auto own = item (fixture.kickFiles[0]).createSvsdkItem (false);
    const auto kick = item (fixture.kickFiles[1]);
    const auto inherited = kick.createSvsdkItem (true);

    EXPECT_EQ (own.attributes.at ("product_id"), juce::var (7));
    EXPECT_EQ (inherited.attributes.at ("product_id"), juce::var (12));
    // The argument of createSvsdkItem decides about the path here: false leaves it empty, true
    // fills in the local file.
    EXPECT_EQ (own.path, "");
    EXPECT_EQ (inherited.path, kick.getLocalFile());

    const auto json = inherited.toJson();
    EXPECT_EQ (json["uuid"], kick.getUuid().toDashedString().toStdString());
    EXPECT_EQ (json["parent_uuid"], fixture.kicks.toDashedString().toStdString());
    EXPECT_EQ (json["flags"], 0x201);
    EXPECT_EQ (json["directory"], false);
    EXPECT_EQ (json["name"], "kick2.wav");
    // The tempo is a string in the JSON. It is parsed before comparing, so the number of decimals
    // written does not matter.
    EXPECT_EQ (juce::String (json["bpm"].get<std::string>()).getDoubleValue(), 120.0);
    EXPECT_EQ (json["description"], "");
    EXPECT_EQ (json["deleted"], false);
    ASSERT_EQ (json["tags"].size(), 1u);
    EXPECT_EQ (json["tags"][0]["uuid"], tag.toDashedString().toStdString());

    // No measured row: all 22 still appear, with the values of a missing row.
    EXPECT_EQ (json["audio_attributes"].size(), 22u);
    EXPECT_EQ (inherited.audioAttributes.count ("rhythmic_density"), 1u);
    EXPECT_EQ (inherited.audioAttributes.at ("swing"), juce::var (0.0));
    EXPECT_EQ (inherited.attributes.at ("format"), juce::var ("wav"));
    // Measured values are also copied into the general attributes, under their name with the
    // prefix audio_.
    EXPECT_EQ (inherited.attributes.count ("audio_swing"), 1u);
}

// Uses a second database next to the fixture's library. Although the path is asked for, it stays
// empty for an item from there, and the failed product id search leaves the key out and logs one
// line.
TEST_F (CloudItemSharedDataModelTest, itemsOutsideTheLibraryHaveNoPathAndKeepTheirStoredProductId)
{
    std::unique_ptr<LocalSampleDatabase> results;
    // Must stop the test on failure, as results is dereferenced right after.
    ASSERT_TRUE (LocalSampleDatabase::create (results, {}, false).wasOk());
    const juce::Uuid found;
    {
        SqlScopedTransaction transaction (results->getDatabase());
        // juce::Uuid() creates a random id, so the file gets a parent that has no row in this
        // database.
        results->insertItem ("found.wav", 0, juce::Uuid(), found, false, 0);
        CloudItem (results.get(), found).setAttribute (SvAttribs::format, "aif");
    }

    const auto converted = CloudItem (results.get(), found).createSvsdkItem (true);

    EXPECT_EQ (converted.path, "");
    EXPECT_EQ (converted.attributes.at ("format"), juce::var ("aif"));
    EXPECT_EQ (converted.attributes.count ("product_id"), 0u);
    EXPECT_EQ (fixture.logLinesWith ("could not find product id").size(), 1);

    const auto fromEmpty = CloudItem().createSvsdkItem (true);
    EXPECT_EQ (fromEmpty.flags, 0);
    EXPECT_TRUE (fromEmpty.attributes.empty());
    EXPECT_TRUE (fromEmpty.audioAttributes.empty());
}

// Builds a kick below two folders and checks where each field of the position comes from: tempo
// and name from the row, sound values from the audio attributes, genres and one-shot state from
// the tags.
TEST_F (CloudItemSharedDataModelTest, aSimilarityPositionDescribesTheSoundAndWhereItLies)
{
    // Declared before the tag manager, which is built on it, so that it is also destroyed after
    // it.
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    tags.addTagToMemoryCache ({CommonTag::genresTag, CommonTag::rootTagId, "Genres", juce::Colours::red, true}, false);
    const juce::Uuid house;
    tags.addTagToMemoryCache ({house, CommonTag::genresTag, "House", juce::Colours::red, true}, false);

    const juce::Uuid loops, drums, kick, elsewhere;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem ("Loops", 0, LocalSampleDatabase::rootDirUuid, loops, true, 0);
        library->insertItem ("Drums", 0, loops, drums, true, 0);
        library->insertItem ("kick.wav", 126, drums, kick, false, 0);
        library->insertItem ("lost.wav", 0, juce::Uuid(), elsewhere, false, 0);
        // Of these three tags House alone is expected as a genre, because it sits below the Genres
        // tag. The random id is unknown to the tag manager and must be passed over, and the
        // one-shot tag sets isOneShot instead.
        for (const auto& tag : {juce::Uuid(), house, CommonTag::oneShotTag})
            item (kick).setTag (tag);
        // Each field gets a different value, so a mix-up between two of them would fail. All are
        // exact in binary, which keeps rounding out of the comparison.
        AudioAttributesTable::AudioAttributeData audio;
        audio[svsdk::AudioAttributeId::fileDuration] = 2.5;
        audio[svsdk::AudioAttributeId::rhythmicDensity] = 0.5;
        audio[svsdk::AudioAttributeId::spectralCentroid] = 1000;
        audio[svsdk::AudioAttributeId::oneShotAttackTime] = 0.25;
        audio[svsdk::AudioAttributeId::oneShotDecayTime] = 0.75;
        library->getAudioAttributesTable()->setAudioAttributes (item (kick).getRowId(), audio);
    }

    const auto position = item (kick).getSimilaritySearchPosition (tags);
    EXPECT_EQ (position.uuid, kick);
    EXPECT_EQ (position.fileName, "kick.wav");
    EXPECT_EQ (position.folderName, "/ROOT/Loops/Drums");
    EXPECT_FLOAT_EQ (position.length, 2.5f);
    EXPECT_FLOAT_EQ (position.rhythmicDensity, 0.5f);
    EXPECT_FLOAT_EQ (position.tone, 1000.0f);
    EXPECT_FLOAT_EQ (position.attackTime, 0.25f);
    EXPECT_FLOAT_EQ (position.decayTime, 0.75f);
    EXPECT_FLOAT_EQ (position.bpm, 126.0f);
    EXPECT_EQ (position.genres, std::vector<juce::Uuid>{house});
    EXPECT_TRUE (position.isOneShot);
    EXPECT_EQ (position.note.get(), svsdk::MusicalNote::noNote);

    // The folder name describes the parent, not the item: Loops gives /ROOT without its own name,
    // and a file whose parent has no row gives an empty string.
    EXPECT_EQ (item (loops).getSimilaritySearchPosition (tags).folderName, "/ROOT");
    EXPECT_EQ (item (elsewhere).getSimilaritySearchPosition (tags).folderName, "");

    const auto fromEmpty = CloudItem().getSimilaritySearchPosition (tags);
    EXPECT_TRUE (fromEmpty.uuid.isNull());
    EXPECT_EQ (fromEmpty.length, 0.0f);
    EXPECT_TRUE (fromEmpty.genres.empty());
}
