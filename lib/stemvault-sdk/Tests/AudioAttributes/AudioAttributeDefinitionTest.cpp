/*
 * Pins the attribute table with literal values: row positions, names, column types, scales and the
 * set of basic attributes. It also checks both look-ups, which miss with a null pointer or an
 * empty optional. Other tests here index the table by a cast id, which is valid only while each
 * row sits at the position its id gives.
 */
#include "AudioAttributes/AudioAttributeDefinition.h"

#include "Filters/FilterValueRanges.h"

#include <gtest/gtest.h>

using svsdk::AudioAttributeDefinition;
using svsdk::AudioAttributeId;

TEST (AudioAttributeDefinitionTest, tableRowsAreIndexedByIdWithTheirThreeNames)
{
    const auto& table = AudioAttributeDefinition::attributes;
    for (size_t i = 0; i < table.size(); ++i)
    {
        // A row that is moved or inserted without the same change to the enum fails here.
        EXPECT_EQ ((size_t) table[i].id, i);
        // The identifier is built from the column name and not from the server's name:
        // "fileDuration" gives "audio_fileDuration", while "file_duration" stays separate.
        EXPECT_EQ (table[i].identifier.toString(), "audio_" + table[i].name);
    }

    const auto& duration = AudioAttributeDefinition::get (AudioAttributeId::fileDuration);
    EXPECT_EQ (duration.name, "fileDuration");
    EXPECT_EQ (duration.apiName, "file_duration");
    EXPECT_EQ (duration.identifier.toString(), "audio_fileDuration");
    EXPECT_EQ (duration.units, AudioAttributeDefinition::Units::seconds);
    EXPECT_TRUE (duration.displayPreferences.lengthFlag);
    // Bare positions are used on purpose: if the enum and the table were reordered together, the
    // loop above would still pass, but these lines would fail.
    EXPECT_EQ (table[15].apiName, "spectral_centroid");
    EXPECT_EQ (table[18].name, "rolloffLF");
    EXPECT_EQ (table[21].apiName, "rhythmic_density");
    EXPECT_EQ (table[3].displayNames, juce::StringArray ({ "Number of Channels", "Num Channels", "Channels", "Chans" }));
    // The repeated name is part of the expected value, since StringArray compares entry by entry
    // and a list with a single "Swing" would differ.
    EXPECT_EQ (table[20].displayNames, juce::StringArray ({ "Swing", "Swing" }));
}

TEST (AudioAttributeDefinitionTest, onlyCountsAreIntegerColumns)
{
    for (const auto& definition : AudioAttributeDefinition::attributes)
    {
        // The column type string and the isReal flag are checked against the same condition, so
        // the two cannot drift apart for any row.
        const bool isCount = definition.id == AudioAttributeId::analysisVersion
                             || definition.id == AudioAttributeId::numChannels;
        EXPECT_EQ (definition.getColumnTypeString(), isCount ? "integer" : "real") << definition.name;
        EXPECT_EQ (definition.isReal, ! isCount) << definition.name;
    }
}

TEST (AudioAttributeDefinitionTest, rowsCarryCopiesOfTheirScales)
{
    const auto& table = AudioAttributeDefinition::attributes;
    const auto& duration = table[(size_t) AudioAttributeId::fileDuration].range;
    EXPECT_EQ (duration.start, svsdk::lengthRange().start);
    // Values at inner positions tell the scales apart, which the end points alone could not do.
    // For the centroid, 0.3 gives 437.5 on a curved piece; for rolloffHF, 0.5 gives 632.456, which
    // is the square root of 20 * 20000, the middle of a logarithmic scale between those two.
    EXPECT_NEAR (duration.convertFrom0to1 (0.5f), 4.656f, 0.001f);
    EXPECT_NEAR (table[(size_t) AudioAttributeId::spectralCentroid].range.convertFrom0to1 (0.3f), 437.5f, 0.01f);
    EXPECT_NEAR (table[(size_t) AudioAttributeId::rolloffHF].range.convertFrom0to1 (0.5f), 632.456f, 0.01f);
    EXPECT_EQ (table[(size_t) AudioAttributeId::numChannels].range.end, 8.0f);
}

TEST (AudioAttributeDefinitionTest, identifierLookUpIsExact)
{
    const auto* swing = AudioAttributeDefinition::getDefinitionForIdentifier (juce::Identifier ("audio_swing"));
    ASSERT_NE (swing, nullptr);
    EXPECT_EQ (swing->id, AudioAttributeId::swing);
    // A different case misses, and so does the bare column name without its "audio_" prefix.
    EXPECT_EQ (AudioAttributeDefinition::getDefinitionForIdentifier (juce::Identifier ("audio_Swing")), nullptr);
    EXPECT_EQ (AudioAttributeDefinition::getDefinitionForIdentifier (juce::Identifier ("swing")), nullptr);
}

TEST (AudioAttributeDefinitionTest, serverNameLookUpIsExact)
{
    EXPECT_EQ (AudioAttributeDefinition::getIdForApiName ("analysis_version"), AudioAttributeId::analysisVersion);
    EXPECT_EQ (AudioAttributeDefinition::getIdForApiName ("rhythmic_density"), AudioAttributeId::rhythmicDensity);
    EXPECT_FALSE (AudioAttributeDefinition::getIdForApiName ("Sample_Rate").has_value());
    EXPECT_FALSE (AudioAttributeDefinition::getIdForApiName ("sampleRate").has_value()) << "the column name is not it";
}

TEST (AudioAttributeDefinitionTest, basicAttributesAreTheTwelveOfferedFirst)
{
    // These are the enum's numeric values, for example 3 for the channel count, 15 for the
    // spectral centroid and 20 for swing, so renumbering the enum breaks the test. Collecting into
    // a set drops order and repeats: only membership is checked.
    const std::set<int> expected { 1, 2, 3, 6, 7, 8, 12, 13, 14, 15, 20, 21 };
    std::set<int> actual;
    for (auto id : AudioAttributeDefinition::basicAttributes)
        actual.insert ((int) id);
    EXPECT_EQ (actual, expected);
}
