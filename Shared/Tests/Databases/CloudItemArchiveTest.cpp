/*
 * Checks the archive record taken from a library item and how two records are merged. Extraction
 * copies the hash, tags and attributes into one value but leaves out what belongs to this library
 * or can be measured again. Merging only fills gaps, so the receiving record wins wherever both
 * have a value.
 */
#include "Databases/CloudItemArchive.h"

#include "Databases/AudioAttributesTable.h"
#include "ItemLibraryFixture.h"

#include <gtest/gtest.h>

class CloudItemArchiveTest : public svtest::ItemLibraryTest
{
};

TEST_F (CloudItemArchiveTest, aLiveItemsRecordLeavesOutItsRootHashAndMeasuredValues)
{
    auto loop = item (fixture.kickFiles[0]);
    SqlScopedTransaction transaction (library->getDatabase()); // new attribute names need one
    loop.setAttribute (SvAttribs::sha256, "abc");
    const juce::Uuid tag;
    loop.setTag (tag);
    loop.setAttribute ("mood", "calm");
    loop.setAttribute (SvAttribs::localUserContentRoot, "/x");
    loop.setAttribute (SvAttribs::bpm, "120");
    auto audio = AudioAttributesTable::AudioAttributeData::noData();
    audio[svsdk::AudioAttributeId::analysisVersion] = 0.21;
    // Measured values are stored by row id in their own table, apart from the attributes set
    // above.
    ASSERT_TRUE (library->getAudioAttributesTable()->setAudioAttributes (loop.getRowId(), audio));

    const auto record = CloudItemArchive::extractArchiveData (loop, 2);

    EXPECT_EQ (record.hash, "abc");
    EXPECT_EQ (record.source, 2);
    EXPECT_EQ (record.tags, std::set<juce::Uuid>{tag});
    EXPECT_EQ (record.attributes.at ("mood").toString(), "calm");
    EXPECT_EQ (record.attributes.at ("bpm").toString(), "120");
    // The hash is not lost: it has its own field in the record, checked above.
    for (const auto* left : {"fingerprint", "localUserContentRoot", "audio_analysisVersion"})
        EXPECT_EQ (record.attributes.count (left), 0u) << left;
    EXPECT_EQ (record.getAnalysisVersion(), 0.0); // so its audio is analysed again
}

TEST_F (CloudItemArchiveTest, anUnhashedItemGivesTheNullRecordAndTempoZeroIsLeftOut)
{
    auto loop = item (fixture.snareFiles[0]);
    SqlScopedTransaction transaction (library->getDatabase());
    // Without a hash there is nothing to identify the content by, so the null record is returned
    // whatever else the item has.
    EXPECT_EQ (CloudItemArchive::extractArchiveData (loop, 1), CloudItemArchive::nullItem);
    loop.setAttribute (SvAttribs::sha256, "abc");
    // No tempo was set on this item, and the record has no bpm entry at all rather than one
    // holding 0.
    EXPECT_EQ (CloudItemArchive::extractArchiveData (loop, 1).attributes.count ("bpm"), 0u);
}

TEST (CloudItemArchiveRecordTest, mergingAddsTagsAndMissingAttributesOnlyAndIgnoresFeatures)
{
    const juce::Uuid a, b;
    // The fields are, in order, hash, source, tags, attributes and features.
    CloudItemArchive mine{"h", 2, {a}, {{"mood", "calm"}}, {{SvAnalysis::featureId (4), 0.21}}};
    CloudItemArchive other{"other", 1, {b}, {{"mood", "wild"}, {"audio_analysisVersion", "0.2"}},
                           {{SvAnalysis::featureId (5), 1.0}}};
    mine.mergeTagsAndAttribsFrom (other);
    EXPECT_EQ (mine.tags, (std::set<juce::Uuid>{a, b}));
    EXPECT_EQ (mine.attributes.at ("mood").toString(), "calm");
    // The version came in as the missing attribute "0.2". It is read from the attributes, as the
    // 0.21 under the feature with id 4 has no effect on it.
    EXPECT_DOUBLE_EQ (mine.getAnalysisVersion(), 0.2);
    // Still only the record's own feature; the one with id 5 was not taken over.
    EXPECT_EQ (mine.features.size(), 1u);
    EXPECT_EQ (mine.hash, "h");

    const auto before = mine;
    mine.mergeTagsAndAttribsFrom (CloudItemArchive::nullItem);
    EXPECT_EQ (mine, before);

    // Features are not part of equality.
    auto withFeatures = before;
    // Clears something that was there, since the record held one feature, so the equality below
    // really compares two different feature sets.
    withFeatures.features.clear();
    EXPECT_EQ (withFeatures, before);
}
