/*
 * Checks the names behind the stored features and the two ways a FeatureMap is saved. JSON goes to
 * a file next to the audio, groups related features into arrays and must restore the full map. The
 * binary record has a fixed size, keeps a subset of the ids and reduces them to float precision.
 * Writers throw when a required feature is missing, whereas readers mostly report damaged input
 * through a juce::Result.
 */
#include "Features/FeatureSerialisation.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

using namespace SvAnalysis;

namespace
{
FeatureMap completeMap()
{
    FeatureMap features;
    features[FeatureType::fileName] = juce::String();
    features[FeatureType::fileFormat] = "WAV file";
    features[FeatureType::numChannels] = 2;
    // Ids 60 and 61 are left out, as are 223 and above, because an analysis does not set them. The
    // map holds 218 doubles plus the three entries above, 221 in total.
    for (int id = 2; id <= 222; ++id)
        if (id != 3 && id != 60 && id != 61)
            features[featureId (id)] = 0.1 * id + 1.0 / 3.0;
    return features;
}
} // namespace

TEST (FeatureNamesTest, tablesNameEveryId)
{
    const std::pair<int, const char*> names[] = {{0, "File name"},
                                                 {4, "Analyser version"},
                                                 {36, "Spectral spread"},
                                                 {60, "Bass proportion"},
                                                 {65, "High Rolloff Frequency"},
                                                 {89, "Energy band 1"},
                                                 {100, "Energy band 6 stddev"},
                                                 {107, "MFCC 1"},
                                                 {146, "MFCC 1 RMS delta"},
                                                 {158, "MFCC 13 RMS delta"},
                                                 {162, "Chroma C"},
                                                 {174, "Chroma C stddev"},
                                                 {194, "Chroma Ab periodicity"},
                                                 {195, "Chroma max average"},
                                                 {201, "Chroma stddev stddev"},
                                                 {210, "Chroma periodicity stddev"},
                                                 {222, "Even harmonic energy periodicity"},
                                                 {223, "Swing"},
                                                 {225, "Frame data"}};
    for (const auto& [id, name] : names)
        EXPECT_EQ (getNameOfFeature (featureId (id)), name) << id;
    juce::StringArray all;
    // A duplicate is not added, so it leaves the array shorter than the number of ids.
    for (int id = 0; id < numFeatureTypes; ++id)
        all.addIfNotAlreadyThere (getNameOfFeature (featureId (id)));
    EXPECT_EQ (all.size(), numFeatureTypes); // unique and non-empty
    EXPECT_FALSE (all.contains (""));
    EXPECT_THROW (getNameOfFeature (featureId (226)), std::out_of_range);
    EXPECT_THROW (getNameOfFeature (featureId (-1)), std::out_of_range);

    EXPECT_EQ (getNameOfFrameFeature (FrameFeatureType::logSpectralKurtosis), "Log spectral kurtosis");
    EXPECT_EQ (getNameOfFrameFeature (FrameFeatureType::logSpectralSkew), "Log spectral skew");
    // Offsets count from 0: the first coefficient plus 12 is number 13.
    EXPECT_EQ (getNameOfFrameFeature (offsetFrameFeature (FrameFeatureType::deltaMfcc1, 12)), "Delta MFCC 13");
    EXPECT_EQ (getNameOfFrameFeature (FrameFeatureType::chromaStdDev), "Chroma std dev");
    EXPECT_EQ (getNameOfFrameFeature (FrameFeatureType::evenHarmonicEnergy), "Even harmonic energy");
    // Frame feature ids run from 0 to 75.
    EXPECT_THROW (getNameOfFrameFeature (static_cast<FrameFeatureType> (76)), std::out_of_range);
}

TEST (FeatureSerialisationTest, jsonRoundTripKeepsEveryFeature)
{
    svtest::TemporaryFolder dir;
    // The audio file itself is never created; its path serves to derive the name of the JSON file.
    const auto audio = dir.getChildFile ("loop.wav");
    const auto features = completeMap();
    writeFeaturesToJSON (audio, features);
    const auto json = dir.getChildFile ("loop.wav.features.json");
    ASSERT_TRUE (json.existsAsFile());
    // Related features share one key with an array, so this group name appears in the file
    // although it is not the name of any single feature.
    EXPECT_TRUE (json.loadFileAsString().contains ("\"MFCCs RMS delta\""));

    FeatureMap back;
    // Id 60 is not in the saved map. If reading merged into the target, the size check below would
    // find one entry too many.
    back[featureId (60)] = 5.0; // replaced, not merged
    ASSERT_TRUE (readFeaturesFromJSON (audio, back).wasOk());
    EXPECT_EQ (back.size(), features.size());
    for (const auto& [id, value] : features)
    {
        ASSERT_EQ (back.count (id), 1u) << static_cast<int> (id);
        // Doubles must survive exactly enough to compare equal as numbers. Text and the channel
        // count are compared as strings, so their var type may change on the way.
        if (value.isDouble())
            EXPECT_DOUBLE_EQ ((double) back[id], (double) value) << static_cast<int> (id);
        else
            EXPECT_EQ (back[id].toString(), value.toString()) << static_cast<int> (id);
    }

    auto incomplete = features;
    incomplete.erase (featureId (120));
    // The missing feature has to be noticed before the file is created, so that a failed write
    // leaves no partial JSON behind.
    EXPECT_THROW (writeFeaturesToJSON (dir.getChildFile ("other.wav"), incomplete), std::out_of_range);
    EXPECT_FALSE (dir.getChildFile ("other.wav.features.json").exists());
}

TEST (FeatureSerialisationTest, jsonReadFailures)
{
    svtest::TemporaryFolder dir;
    const auto audio = dir.getChildFile ("a.wav");
    const auto json = dir.getChildFile ("a.wav.features.json");
    FeatureMap features;
    // This check must come first, before the loop below creates the file.
    EXPECT_EQ (readFeaturesFromJSON (audio, features).getErrorMessage(), "file not found");
    // "[1, 2]" is valid JSON but not an object, so it gets a different message from a file with no
    // content.
    const std::pair<const char*, const char*> cases[] = {{"", "error reading file"}, {"[1, 2]", "invalid data"}};
    for (const auto& [text, message] : cases)
    {
        json.replaceWithText (text);
        EXPECT_EQ (readFeaturesFromJSON (audio, features).getErrorMessage(), message) << text;
    }
    json.replaceWithText ("{ not json");
    // The message here is left open; the test asks only for a failure.
    EXPECT_TRUE (readFeaturesFromJSON (audio, features).failed());

    // The MFCC group needs 13 values and gets 12. A wrong array length throws instead of returning
    // a failed result, and the message names the first feature of the group, id 107.
    json.replaceWithText (R"({ "Duration": [2.5], "Num channels": 7, "MFCCs": [1,2,3,4,5,6,7,8,9,10,11,12] })");
    try
    {
        readFeaturesFromJSON (audio, features);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (juce::String (e.what()), "expected array for feature " + getNameOfFeature (featureId (107)));
    }

    // The six bands map to ids 89 to 94, so the null at index 2 belongs to 91.
    json.replaceWithText (R"({ "Duration": [2.5], "Num channels": 7, "Energy bands": [1, 2, null, 4, 5, 6] })");
    ASSERT_TRUE (readFeaturesFromJSON (audio, features).wasOk());
    EXPECT_EQ ((double) features.at (FeatureType::duration), 2.5);
    EXPECT_EQ (features.count (FeatureType::numChannels), 0u); // not an array: passed over
    EXPECT_EQ (features.count (featureId (91)), 0u);           // a null element is skipped
    EXPECT_EQ ((double) features.at (featureId (94)), 6.0);
    // The duration plus five bands; entries from earlier reads must not remain.
    EXPECT_EQ (features.size(), 6u);
}

TEST (FeatureSerialisationTest, binaryRecord)
{
    const auto features = completeMap();
    const auto block = featuresToBinary (features);
    // 169 features as 4-byte floats take 676 bytes, which leaves 8 for the rest of the record.
    // Adding an id to the list changes this size and makes records written earlier unreadable.
    ASSERT_EQ (block.getSize(), 684u);
    ASSERT_EQ (getBinaryFeatureIds().size(), 169u);

    FeatureMap back;
    ASSERT_TRUE (featuresFromBinary (block, back).wasOk());
    // The channel count is kept apart from the floats and must come back as an integer. It is also
    // the extra entry that brings the map to 170.
    EXPECT_TRUE (back[FeatureType::numChannels].isInt());
    EXPECT_EQ ((int) back[FeatureType::numChannels], 2);
    EXPECT_EQ (back.size(), 170u);
    for (int id : getBinaryFeatureIds())
        EXPECT_EQ ((double) back[featureId (id)], (double) (float) (double) features.at (featureId (id))) << id;
    // These ids, among them sample rate, analyser version and the first and last MFCC deviation,
    // are not part of the record, so a map read back is no substitute for a full analysis.
    for (int id : {0, 1, 2, 4, 22, 25, 27, 28, 34, 61, 63, 64, 66, 67, 120, 132})
        EXPECT_EQ (back.count (featureId (id)), 0u) << id;

    for (size_t size : {683u, 685u})
    {
        juce::MemoryBlock wrong (block.getData(), size);
        EXPECT_EQ (featuresFromBinary (wrong, back).getErrorMessage(), "bad data format") << size;
    }
    auto version2 = block;
    // The first byte carries the version. The size is still right, so it is the version check that
    // must refuse this record.
    static_cast<char*> (version2.getData())[0] = 2;
    EXPECT_EQ (featuresFromBinary (version2, back).getErrorMessage(), "wrong feature data version");

    auto incomplete = features;
    // Id 200 is one of the stored features. Leaving out one that the record does not hold would
    // not test the same rule.
    incomplete.erase (featureId (200));
    EXPECT_THROW (featuresToBinary (incomplete), std::out_of_range);
}
