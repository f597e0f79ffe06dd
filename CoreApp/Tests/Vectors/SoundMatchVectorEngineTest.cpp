/*
 * Runs the sound-match engine on synthesised chords and on silence and checks the 192-value
 * harmony vector it returns. Audio is rendered into a buffer, passed to analyse with its sample
 * rate and tempo, and the result is judged by its error text or by single vector values. The
 * engine makes its model session late, so the refusal test can tell from hasSession whether
 * unusable input was turned away first. The vector is read as 12 blocks of 16 slots, one block per
 * pitch class.
 */
#include "Vectors/SoundMatchVectorEngine.h"

#include "KeySignals.h"
#include "PitchedSignals.h"
#include "Vectors/HarmonyVectorMaths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Four bars at 120 bpm (8 s), one chord a bar, in a 44.1 kHz stereo buffer. */
juce::AudioBuffer<float> chordLoop (int rootPitchClass, SvAnalysisTest::KeyTimbre timbre)
{
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.rootPitchClass = rootPitchClass;
    spec.progression = 2; // I-vi-IV-V: four different chords
    spec.timbre = timbre;
    spec.bpm = 120.0;
    spec.seconds = 8.0;
    spec.numChannels = 2;
    return SvAnalysisTest::renderChordProgression (spec);
}

// Copies the mono signal into both channels, so left and right are identical.
juce::AudioBuffer<float> toBuffer (const std::vector<float>& mono)
{
    juce::AudioBuffer<float> buffer (2, (int) mono.size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, mono.data(), (int) mono.size());
    return buffer;
}
} // namespace

// One engine serves all the refused cases, and hasSession is checked after each, so the first case
// that made the model would be the one reported.
TEST (SoundMatchVectorEngineTest, refusalsComeBeforeTheModelIsMade)
{
    SoundMatchVectorEngine engine;
    EXPECT_TRUE (SoundMatchVectorEngine::isAvailable());
    EXPECT_EQ (engine.getName(), "sound-match");
    EXPECT_EQ (engine.getVersion(), "2");
    EXPECT_EQ (engine.getVectorGeneration(), "2");
    EXPECT_TRUE (engine.supports (VectorFeature::harmony));
    EXPECT_FALSE (engine.supports (VectorFeature::rhythm));

    struct Case
    {
        juce::AudioBuffer<float> buffer;
        double rate;
        VectorFeature feature;
        juce::String error;
    };
    // The first case is wrong in two ways, no samples and an unsupported feature, and must give
    // the feature's message: the feature is checked before the audio. The second shows that good
    // audio does not change that answer.
    const Case cases[] = {
        {juce::AudioBuffer<float> (2, 0), 44100.0, VectorFeature::rhythm, "sound-match produces no rhythm vector"},
        {chordLoop (0, SvAnalysisTest::KeyTimbre::softPad), 44100.0, VectorFeature::rhythm,
         "sound-match produces no rhythm vector"},
        {juce::AudioBuffer<float> (2, 0), 44100.0, VectorFeature::harmony,
         "audio refused: 0 samples, 2 channels at 44100 Hz"},
        {juce::AudioBuffer<float> (0, 100), 44100.0, VectorFeature::harmony,
         "audio refused: 100 samples, 0 channels at 44100 Hz"},
        {juce::AudioBuffer<float> (1, 100), 0.0, VectorFeature::harmony,
         "audio refused: 100 samples, 1 channels at 0 Hz"},
        {juce::AudioBuffer<float> (1, 100), -22050.5, VectorFeature::harmony,
         "audio refused: 100 samples, 1 channels at -22050.5 Hz"},
    };
    for (const auto& c : cases)
    {
        const auto result = engine.analyse (c.buffer, c.rate, 120.0, c.feature);
        EXPECT_EQ (result.error, c.error);
        // A refusal still names the feature, engine and version, so a caller can tell what was
        // refused; only the vector is left empty.
        EXPECT_TRUE (result.vector.empty());
        EXPECT_EQ (result.feature, c.feature);
        EXPECT_EQ (result.engine, "sound-match");
        EXPECT_EQ (result.engineVersion, "2");
        EXPECT_FALSE (engine.hasSession()) << c.error;
    }
}

TEST (SoundMatchVectorEngineTest, aFourBarChordLoopGivesAHarmonyVectorThatFollowsItsTransposition)
{
    SoundMatchVectorEngine engine;
    for (auto timbre : SoundMatchTest::allTimbres)
    {
        const auto loop = chordLoop (0, timbre);
        const auto result = engine.analyse (loop, 44100.0, 120.0, VectorFeature::harmony);
        ASSERT_TRUE (result.succeeded()) << result.error;
        EXPECT_TRUE (engine.hasSession());
        ASSERT_EQ (result.vector.size(), 192u);
        for (float v : result.vector)
            ASSERT_TRUE (std::isfinite (v));
        EXPECT_EQ (result.engine, "sound-match");
        EXPECT_EQ (result.engineVersion, "2");

        // Without a tempo the clip is framed as four bars all the same.
        const auto unknownTempo = engine.analyse (loop, 44100.0, 0.0, VectorFeature::harmony);
        // A tempo of 0 stands for unknown and must not be treated as a refusal, unlike a sample
        // rate of 0.
        ASSERT_TRUE (unknownTempo.succeeded());
        EXPECT_EQ (unknownTempo.vector.size(), 192u);

        const auto higher = engine.analyse (chordLoop (3, timbre), 44100.0, 120.0, VectorFeature::harmony);
        ASSERT_TRUE (higher.succeeded());
        // The order of the arguments sets the sign: the loop rendered 3 semitones higher comes
        // first, and the shift is expected as +3.
        const auto shift = HarmonyVectorMaths::bestShift (higher.vector, result.vector);
        ASSERT_TRUE (shift.found);
        EXPECT_EQ (shift.shift, 3) << SvAnalysisTest::getTimbreName (timbre);
    }
}

TEST (SoundMatchVectorEngineTest, aOneBarClipFillsAllFourBarSlots)
{
    SoundMatchVectorEngine engine;
    // At 120 bpm a beat lasts 0.5 s, so the 2 s clip is exactly one bar of four beats.
    const auto clip = toBuffer (SoundMatchTest::renderNotes (SoundMatchTest::chord ({57, 60, 64}, 0.0, 2.0),
                                                             SvAnalysisTest::KeyTimbre::pluckedDecay, 2.0, 44100.0));
    const auto result = engine.analyse (clip, 44100.0, 120.0, VectorFeature::harmony);
    ASSERT_TRUE (result.succeeded()) << result.error;
    for (int p = 0; p < 12; ++p)
    {
        // Start of the block for pitch class p. Block 9 begins at 16 * 9 = 144, so its slot 1 is
        // value 145 of the vector.
        const float* block = result.vector.data() + 16 * p;
        // Slots 0 to 3 and 12 to 15 must all equal slot 1, which is the one bar repeated. Slots 4
        // to 11 are left out of the comparison.
        for (int slot : {0, 2, 3, 12, 13, 14, 15})
            EXPECT_EQ (block[slot], block[1]) << "block " << p << " slot " << slot;
    }
    // A minor: A, C and E sound, the loudest reading 1.
    EXPECT_GT (result.vector[16 * 9 + 1], 0.5f);
    // Pitch classes are the note numbers modulo 12: 57 gives 9 (A), 60 gives 0 (C) and 64 gives 4
    // (E). Block 6, F sharp, is not in the chord and must read exactly 0.
    EXPECT_GT (result.vector[16 * 0 + 1], 0.5f);
    EXPECT_GT (result.vector[16 * 4 + 1], 0.5f);
    EXPECT_EQ (result.vector[16 * 6 + 1], 0.0f);
}

TEST (SoundMatchVectorEngineTest, silenceGivesBarsOfNothingButStillAVector)
{
    // The transcription always makes at least one bar; silent bars decode to the biases. The
    // rate is written as the framework writes a double.
    SoundMatchVectorEngine engine;
    // One second of mono is shorter than a bar at 120 bpm, and no tempo is given either, so the
    // engine gets no hint of a bar length.
    juce::AudioBuffer<float> silence (1, 44100);
    silence.clear();
    const auto result = engine.analyse (silence, 44100.0, 0.0, VectorFeature::harmony);
    ASSERT_TRUE (result.succeeded()) << result.error;
    EXPECT_EQ (result.vector[1], 0.0f);
    // A slot above zero shows that silence does not produce an all-zero vector here.
    EXPECT_GT (result.vector[4], 0.0f);
}
