// The ranked library search over vectors that the built sound-signature library computes from
// rendered loops, packed by the cluster index's maintenance.
#include "Vectors/VectorRankedLibrarySearch.h"

#include "RankedSearchTestWorld.h"
#include "SharedTestEnvironment.h"
#include "Support/RenderedLoops.h"
#include "Vectors/ZezevaruVectorEngine.h"

#include <gtest/gtest.h>

namespace
{
// Ranks harmony vectors from the built signature library instead of made-up numbers. The test
// renders loops, analyses each at 44.1 kHz and 120 bpm, stores the vectors in a test library,
// installs centroids, lets maintenance pack the index and only then searches. The library is
// loaded once, while each call makes its own engine.
std::vector<float> harmonyOf (const juce::AudioBuffer<float>& audio)
{
    static const ZazizLibrary library{juce::File (SV_SIGNATURE_LIBRARY)};
    ZezevaruVectorEngine engine (juce::File (SV_SIGNATURE_CONFIG_DIR), library);
    const auto result = engine.analyse (audio, 44100.0, 120.0, VectorFeature::harmony);
    EXPECT_TRUE (result.succeeded()) << result.error;
    return result.vector;
}

} // namespace

TEST (VectorRankedSearchIntegrationTest, theOtherRenderingsOfTheReferenceLoopComeBeforeUnrelatedLoops)
{
    svtest::SharedTestEnvironment environment;
    environment.startLogging();
    svtest::RankedSearchTestWorld world;
    const auto folder = world.addFolder ("Loops");

    auto quiet = svtest::chordLoop (0, 0);
    // A quarter of the amplitude, so the match must not depend on loudness.
    quiet.applyGain (0.25f);
    const auto reference = world.addFile ("reference.wav", folder, 0, harmonyOf (svtest::chordLoop (0, 0)));
    world.addFile ("same quiet.wav", folder, 1, harmonyOf (quiet));
    world.addFile ("same pad.wav", folder, 2, harmonyOf (svtest::chordLoop (0, 0, false, SvAnalysisTest::KeyTimbre::softPad)));
    world.addFile ("other minor.wav", folder, 3, harmonyOf (svtest::chordLoop (3, 1, true)));
    world.addFile ("other progression.wav", folder, 4, harmonyOf (svtest::chordLoop (0, 1)));
    world.addFile ("other drums.wav", folder, 5, harmonyOf (svtest::drumLoop (SvAnalysisTest::DrumStyle::breakbeat, 1)));
    world.addFile ("other beat.wav", folder, 6, harmonyOf (svtest::drumLoop (SvAnalysisTest::DrumStyle::fourOnTheFloor, 1)));

    const auto harmonySet = world.vectors().installCentroidSet (svtest::randomCentroidSet (VectorFeature::harmony, 4, 3));
    ASSERT_TRUE (harmonySet.inserted);
    auto& index = *world.library->getVectorClusterIndex();
    // The limit of 20 slices turns maintenance that never finishes into a failed check below
    // instead of a hang.
    for (int slice = 0; slice < 20 && index.maintain (world.engine(), {10000, 5000}, [] { return false; }).unfinished;
         ++slice)
    {
    }
    ASSERT_TRUE (world.vectors().activeCentroidSet (world.engine(), VectorFeature::harmony));

    auto search = world.makeSearch ({reference, {}, 0.0, nullptr, (svsdk::SearchQuery::ZezevaruMode) 1,
                                     Sv::HarmonicMatchEngine::standard});
    svtest::RecordingSearchListener listener;
    listener.runToCompletion (*search);
    const auto names = svtest::RankedSearchTestWorld::names (listener.taken);
    // Seven files were added; the reference itself is not among the results.
    ASSERT_EQ (names.size(), 6) << names.joinIntoString (", ");
    // The quiet and the pad version may come in either order, but both have to precede the four
    // unrelated loops.
    EXPECT_TRUE (names[0].startsWith ("same")) << names.joinIntoString (", ");
    EXPECT_TRUE (names[1].startsWith ("same")) << names.joinIntoString (", ");
}
