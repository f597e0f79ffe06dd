/*
 * Renders chord progressions, cadences, vamps and sounds without a clear key from notes of known
 * pitch, and compares the key, tuning and conclusiveness found with what was rendered. Most tests
 * go through analyse, which runs a fresh PitchAnalyser over one buffer. Two feed
 * ProfileCorrelationKeyDetector directly: blocks go into process, computeResult follows once they
 * are all in, and only then are the candidates and tuning read. Pitch classes count semitones up
 * from C = 0.
 */
#include "Key/PitchAnalyser.h"
#include "Platform/ProfileCorrelationKeyDetector.h"

#include "../Support/KeySignals.h"
#include "../TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <set>

using namespace SvAnalysis;
using namespace SvAnalysisTest;

namespace
{
// A new analyser per call keeps results apart. info holds just the address of audio, and a
// temporary argument satisfies that because it lives until the calling expression ends. A failed
// analysis is recorded by EXPECT_TRUE, but the key is still returned.
KeyInfo analyse (const juce::AudioBuffer<float>& audio, bool skipTonalCheck = false, double rate = 44100.0)
{
    DeepTaggerFileInfo info;
    info.buffer = &audio;
    info.sampleRate = rate;
    PitchAnalyser analyser (false, {});
    EXPECT_TRUE (analyser.analyseFile (info, skipTonalCheck).wasOk());
    return analyser.getKeyInfo();
}

ChordProgressionSpec progression (int root, bool minor, KeyTimbre timbre)
{
    ChordProgressionSpec spec;
    spec.rootPitchClass = root;
    spec.minor = minor;
    spec.timbre = timbre;
    spec.seconds = 8.0;
    spec.numChannels = 2;
    return spec;
}
} // namespace

TEST (KeyDetectorTest, everyCandidateKeyWithProbabilitiesSummingToOne)
{
    // progression asks for two channels; this detector is built for one and is given channel 0
    // alone.
    ProfileCorrelationKeyDetector detector (44100, 1);
    const auto audio = renderChordProgression (progression (2, false, KeyTimbre::pluckedDecay));
    const float* samples = audio.getReadPointer (0);
    for (int start = 0; start < audio.getNumSamples(); start += detector.getMaximumNumberOfInputFrames())
    {
        const float* block = samples + start;
        // The last block is cut to the samples left, and &block serves as an array of one channel
        // pointer.
        detector.process (&block, juce::jmin (detector.getMaximumNumberOfInputFrames(), audio.getNumSamples() - start));
    }
    detector.computeResult();

    const auto candidates = detector.getAllKeyResults();
    ASSERT_EQ (candidates.size(), 24u);
    float sum = 0.0f;
    std::set<std::pair<int, int>> keys;
    for (const auto& key : candidates)
    {
        sum += key.probability;
        // The set drops repeats, so 24 entries below mean that no key was listed twice.
        keys.insert ({key.rootPitchClass, key.type});
        EXPECT_EQ (key.name, ProfileCorrelationKeyDetector::getKeyName (key.rootPitchClass, key.type));
    }
    EXPECT_NEAR (sum, 1.0f, 1.0e-4f);
    EXPECT_EQ (keys.size(), 24u);
    EXPECT_EQ (detector.getKeyResult().rootPitchClass, 2);
    EXPECT_EQ (detector.getKeyResult().type, 0);
    EXPECT_EQ (detector.getKeyResult().name, "D major");
}

TEST (KeyDetectorTest, progressionsGiveTheirKeys)
{
    const struct
    {
        int root;
        bool minor;
        KeyTimbre timbre;
        const char* name;
    } cases[] = {{9, true, KeyTimbre::stackedSines, "A Minor"},
                 {0, false, KeyTimbre::lowPassedSaw, "C Major"},
                 {4, true, KeyTimbre::softPad, "E Minor"},
                 {10, false, KeyTimbre::pluckedDecay, "A# Major"}};
    for (const auto& c : cases)
    {
        const auto key = analyse (renderChordProgression (progression (c.root, c.minor, c.timbre)));
        EXPECT_TRUE (key.isConclusive) << c.name;
        EXPECT_EQ (key.rootPitchClass, c.root) << c.name;
        // KeyInfo counts 1 for major and 2 for minor, while the detector's type is 0 and 1.
        EXPECT_EQ (key.mode, c.minor ? 2 : 1) << c.name;
        EXPECT_EQ (key.getName(), c.name);
        // 2 Hz at 440 Hz is about 8 cents.
        EXPECT_NEAR (key.tuningFrequency, 440.0f, 2.0f) << c.name;
    }
}

// A short phrase comes to rest on its tonic: a V7-I cadence of a second and a half is in the key
// of its last chord, not of its first.
TEST (KeyDetectorTest, aShortCadenceIsInTheKeyItResolvesTo)
{
    const double rate = 44100.0;
    const int half = (int) (0.75 * rate);
    // Each note with its octave and twelfth, as most instruments sound it.
    auto chord = [rate, half] (const std::array<int, 4>& notes)
    {
        juce::AudioBuffer<float> sum (1, half);
        sum.clear();
        for (int note : notes)
            for (int partial : {0, 12, 19})
                sum.addFrom (0, 0, makeTones ({midiToFrequency (note + partial)}, rate, half), 0, 0, half,
                             partial == 0 ? 1.0f : 0.5f);
        return sum;
    };
    // In MIDI notes, G7 (55, 59, 62, 65) goes to C major, then E7 (52, 56, 59, 62) to A minor.
    const struct
    {
        std::array<int, 4> dominant, tonic;
        const char* name;
    } cases[] = {{{55, 59, 62, 65}, {48, 60, 64, 67}, "C Major"}, {{52, 56, 59, 62}, {45, 57, 60, 64}, "A Minor"}};
    for (const auto& c : cases)
    {
        const auto first = chord (c.dominant), second = chord (c.tonic);
        // Not cleared first, since the two copies together fill every sample.
        juce::AudioBuffer<float> cadence (1, 2 * half);
        cadence.copyFrom (0, 0, first, 0, 0, half);
        cadence.copyFrom (0, half, second, 0, 0, half);
        const auto key = analyse (cadence);
        EXPECT_TRUE (key.isConclusive) << c.name;
        EXPECT_EQ (key.getName(), juce::String (c.name));
    }
}

// A dorian vamp (i-IV) over a tonic pedal in a loud, bright bass: the bass note's fifth overtone
// is the major third above the tonic, which must not make the vamp major.
TEST (KeyDetectorTest, aMinorVampOverABrightBassStaysMinor)
{
    const double rate = 44100.0;
    const int bar = (int) (2.0 * rate);
    // Chord notes with their octave and twelfth; the bass with its first eight overtones.
    auto play = [rate, bar] (const std::vector<int>& chord, int bassNote, juce::AudioBuffer<float>& into, int at)
    {
        for (int note : chord)
            for (int partial : {0, 12, 19})
                into.addFrom (0, at, makeTones ({midiToFrequency (note + partial)}, rate, bar), 0, 0, bar,
                              partial == 0 ? 0.3f : 0.15f);
        // Partial 5 has a gain of 0.447 against 0.3 for a chord note. For D the bass is 73.4 Hz,
        // so that partial sounds at 367 Hz, near F sharp, while the chord's own F is at 349 Hz.
        for (int k = 1; k <= 8; ++k)
            into.addFrom (0, at, makeTones ({k * midiToFrequency (bassNote)}, rate, bar), 0, 0, bar, 1.0f / std::sqrt ((float) k));
    };
    const struct
    {
        int tonic;
        const char* name;
    } cases[] = {{2, "D Minor"}, {9, "A Minor"}, {7, "G Minor"}};
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> vamp (1, 4 * bar);
        // play adds to what is there, so the buffer must start from zero.
        vamp.clear();
        const int t = 60 + c.tonic;
        // Even bars hold the minor i, odd bars the major IV; for D these are 62, 65, 69 and 55,
        // 59, 62. The B natural (59) is what makes the vamp dorian.
        for (int b = 0; b < 4; ++b)
            if (b % 2 == 0)
                play ({t, t + 3, t + 7}, 36 + c.tonic, vamp, b * bar);
            else
                play ({t + 5 - 12, t + 9 - 12, t}, 36 + c.tonic, vamp, b * bar);
        // Brings the peak to 0.5 whatever the added tones summed to.
        vamp.applyGain (0.5f / vamp.getMagnitude (0, 0, vamp.getNumSamples()));
        const auto key = analyse (vamp);
        EXPECT_TRUE (key.isConclusive) << c.name;
        EXPECT_EQ (key.getName(), juce::String (c.name));
    }
}

TEST (KeyDetectorTest, tuningIsFoundAndCorrectedFor)
{
    // About 20 cents below and 27 above 440 Hz, so still less than half a semitone from it.
    for (double tuning : {435.0, 447.0})
    {
        auto spec = progression (7, false, KeyTimbre::lowPassedSaw);
        spec.tuningHz = tuning;
        spec.withBass = true;
        spec.drums = DrumLevel::minus12dB;
        const auto key = analyse (renderChordProgression (spec));
        EXPECT_NEAR (key.tuningFrequency, tuning, 2.0);
        EXPECT_EQ (key.getName(), "G Major") << tuning;
        EXPECT_TRUE (key.isConclusive) << tuning;
    }
}

TEST (KeyDetectorTest, ambiguousOrAtonalSoundsAreNotConclusive)
{
    // The estimator itself (pre-check skipped) keeps a lone note and an even spread inconclusive.
    EXPECT_FALSE (analyse (renderSingleNote (57, 4.0, 44100.0), true).isConclusive);
    EXPECT_FALSE (analyse (renderChromaticCluster (4.0, 44100.0), true).isConclusive);
    EXPECT_FALSE (analyse (SvAnalysisTest::makeSilence (1, 44100), true).isConclusive);

    // A drum loop is declined by the pre-check before the estimator runs.
    juce::StringArray lines;
    CallbackAnalysisReporter reporter ([&] (const juce::String& t) { lines.add (t); }, nullptr, nullptr);
    PitchAnalyser analyser (false, {});
    analyser.setLogging (&reporter, true);
    const auto drums = renderAtonal (AtonalKind::drumLoop, 6.0, 44100.0, 2, 9);
    DeepTaggerFileInfo info;
    info.buffer = &drums;
    info.sampleRate = 44100.0;
    EXPECT_TRUE (analyser.analyseFile (info, false).wasOk());
    EXPECT_FALSE (analyser.getKeyInfo().isConclusive);
    // An inconclusive key could also come from the estimator; this line shows that the pre-check
    // stopped the analysis.
    EXPECT_TRUE (lines.contains ("Sound not tonal, skipping key analysis"));
}

TEST (KeyDetectorTest, resultDoesNotDependOnTheBlockSize)
{
    auto spec = progression (5, true, KeyTimbre::softPad);
    spec.seconds = 3.3;
    spec.drums = DrumLevel::minus12dB;
    const auto audio = renderChordProgression (spec);

    std::vector<std::vector<float>> results;
    // The sizes run from many tiny blocks to the whole buffer in one call.
    for (int blockSize : {8192, 1000, 77, audio.getNumSamples()})
    {
        ProfileCorrelationKeyDetector detector (44100, 2);
        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const float* channels[] = {audio.getReadPointer (0, start), audio.getReadPointer (1, start)};
            detector.process (channels, juce::jmin (blockSize, audio.getNumSamples() - start));
        }
        detector.computeResult();
        std::vector<float> result{detector.getTuningFrequencyInHz()};
        for (const auto& key : detector.getAllKeyResults())
            result.push_back (key.probability);
        results.push_back (result);
    }
    // Compared exactly, without tolerance: where one block ends and the next begins must leave no
    // trace in the tuning or in any probability.
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ (results[i], results[0]) << "block size case " << i;
    // The tuning and 24 probabilities.
    EXPECT_EQ (results[0].size(), 25u);
}
