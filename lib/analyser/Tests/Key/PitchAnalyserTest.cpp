/*
 * Drives PitchAnalyser through its stages: the pre-check that decides whether a sound is tonal,
 * the feeding of a key detector, and the choice of key, mode and conclusiveness from the
 * candidates. Rendered and recorded sounds test the pre-check; the later stages mostly use
 * FakeKeyDetector, whose answers come from a Script and whose calls are counted in a DetectorLog.
 * A zero count of created detectors shows that the analysis stopped early, and the log text
 * gathered by Lines tells which check decided. Both must outlive the analyser that refers to them,
 * so tests declare them first.
 */
#include "Key/PitchAnalyser.h"

#include "Key/SpectralMasking.h"

#include "../Support/KeySignals.h"
#include "../TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace SvAnalysis;

namespace
{
// What the fake detectors of one test did.
struct DetectorLog
{
    // The counts live outside the detector so that they can still be read after it has been
    // destroyed.
    int created = 0;
    int destroyed = 0;
    int computed = 0;
    std::vector<int> blocks;
};

// Returns scripted candidates and counts every call.
class FakeKeyDetector final : public KeyDetector
{
public:
    // logToUse is kept by reference and must outlive the detector, whose destructor still writes
    // to it.
    FakeKeyDetector (DetectorLog& logToUse, int maxFrames, Key bestKey, std::vector<Key> all, float tuningHz,
                     bool throwOnCompute)
        : log (logToUse), maximum (maxFrames), best (bestKey), candidates (std::move (all)), tuning (tuningHz),
          throwing (throwOnCompute)
    {
        ++log.created;
    }
    ~FakeKeyDetector() override { ++log.destroyed; }
    int getMaximumNumberOfInputFrames() const override { return maximum; }
    void process (const float* const* channels, int numFrames) override
    {
        EXPECT_NE (channels[0], nullptr);
        log.blocks.push_back (numFrames);
    }
    void computeResult() override
    {
        // Counted before the throw, so a failing computation shows up as well.
        ++log.computed;
        if (throwing)
            throw std::runtime_error ("detector failed");
    }
    Key getKeyResult() const override { return best; }
    float getTuningFrequencyInHz() const override { return tuning; }
    std::vector<Key> getAllKeyResults() const override { return candidates; }

private:
    DetectorLog& log;
    int maximum;
    Key best;
    std::vector<Key> candidates;
    float tuning;
    bool throwing;
};

struct Script
{
    int maximum = 4096;
    KeyDetector::Key best{9, 1, "A minor", 0.3f};
    std::vector<KeyDetector::Key> candidates;
    // Differs from KeyInfo's default of 440, so a tuning taken from the detector can be told from
    // an untouched one.
    float tuning = 442.0f;
    bool throwOnCompute = false;
};

KeyDetectorFactory makeFakeFactory (DetectorLog& log, const Script& script)
{
    // log is captured by reference and script by value: a test may pass a temporary Script, but
    // its log must live as long as the factory is used. Each call makes a new detector, and the
    // two int arguments are ignored.
    return [&log, script] (int, int) -> std::unique_ptr<KeyDetector>
    {
        return std::make_unique<FakeKeyDetector> (log, script.maximum, script.best, script.candidates, script.tuning,
                                                  script.throwOnCompute);
    };
}

// 24 candidates: the best key with probability best, its parallel with other, the rest share what is left.
std::vector<KeyDetector::Key> makeCandidates (int root, int type, float best, float other)
{
    std::vector<KeyDetector::Key> keys;
    // With best 0.3 and other 0.1 each of the remaining 22 keys gets 0.6 / 22 = 0.0273, so the sum
    // stays 1.
    const float rest = (1.0f - best - other) / 22.0f;
    for (int k = 0; k < 24; ++k)
    {
        // The first twelve are major (type 0), the next twelve minor: k = 21 is root 9, type 1, A
        // minor.
        KeyDetector::Key key{k % 12, k / 12, "key", rest};
        if (key.rootPitchClass == root)
            key.probability = key.type == type ? best : other;
        keys.push_back (key);
    }
    return keys;
}

struct Lines
{
    juce::StringArray all;
    // The callbacks capture this, so a Lines object must stay where it was built; a copied
    // reporter would go on writing to the first object. Warnings get a prefix so that a test can
    // tell them apart.
    CallbackAnalysisReporter reporter{[this] (const juce::String& t) { all.add (t); },
                                      [this] (const juce::String& t) { all.add ("WARN " + t); }, nullptr};
    bool contains (const juce::String& text) const
    {
        // Finds text anywhere within a line, whereas juce::StringArray::contains compares whole
        // strings.
        for (const auto& line : all)
            if (line.contains (text))
                return true;
        return false;
    }
};

DeepTaggerFileInfo describe (const juce::AudioBuffer<float>& buffer, double rate)
{
    DeepTaggerFileInfo info;
    // Stores the address, so buffer has to stay alive through analyseFile.
    info.buffer = &buffer;
    info.sampleRate = rate;
    info.path = "/music/loop.wav";
    return info;
}

// One struck or plucked sound: partials (frequency ratio to the pitch, level, decay in seconds),
// a pitch that falls by `fall` (a share) within the first 60 ms, and a 2 ms attack.
juce::AudioBuffer<float> renderStrike (double pitchHz, std::initializer_list<std::array<double, 3>> partials, double fall,
                                       double seconds, double rate)
{
    juce::AudioBuffer<float> buffer (1, (int) (seconds * rate));
    buffer.clear();
    for (const auto& [ratio, level, decay] : partials)
    {
        // Counted in cycles and summed sample by sample, so the tone stays continuous while its
        // frequency falls.
        double phase = 0.0;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = i / rate;
            // With pitchHz 110, ratio 1 and fall 0.12 the tone starts at 123.2 Hz; after 60 ms exp
            // (-3) = 0.05 of the fall remains, which gives about 110.7 Hz.
            phase += pitchHz * ratio * (1.0 + fall * std::exp (-t / 0.02)) / rate;
            // exp (-6.9) is about 0.001, so decay is the time in which a partial drops by 60 dB.
            // The min ramps the first 2 ms up from zero.
            const double envelope = level * std::exp (-6.9 * t / decay) * std::min (1.0, t / 0.002);
            buffer.addSample (0, i, (float) (envelope * std::sin (2.0 * juce::MathConstants<double>::pi * phase)));
        }
    }
    // Scales the peak to 0.8. The division needs a sound that is not silent.
    buffer.applyGain (0.8f / buffer.getMagnitude (0, 0, buffer.getNumSamples()));
    return buffer;
}
/** Forty partials spread over 300 Hz to 7 kHz at inharmonic places, ringing for two to four seconds. */
juce::AudioBuffer<float> renderCymbal (double rate)
{
    juce::AudioBuffer<float> buffer (1, (int) (4.0 * rate));
    buffer.clear();
    // A fixed seed gives the same cymbal on every run. Frequency and decay are drawn in turn, so
    // changing the order of the draws changes the sound.
    juce::Random random (7);
    for (int p = 0; p < 40; ++p)
    {
        // Spreads the partials evenly over pitch rather than over Hz: a draw of 0.5 gives 300 *
        // sqrt (23.3), about 1449 Hz.
        const double frequency = 300.0 * std::pow (7000.0 / 300.0, random.nextDouble());
        const double decay = 2.0 + 2.0 * random.nextDouble();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = i / rate;
            buffer.addSample (0, i, (float) (std::exp (-6.9 * t / decay) * std::min (1.0, t / 0.002) *
                                             std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t)));
        }
    }
    buffer.applyGain (0.8f / buffer.getMagnitude (0, 0, buffer.getNumSamples()));
    return buffer;
}

/** C, E and G struck together, each with six overtones, ringing for three seconds. */
juce::AudioBuffer<float> renderTriad (double rate)
{
    juce::AudioBuffer<float> buffer (1, (int) (3.0 * rate));
    buffer.clear();
    for (const double root : {261.63, 329.63, 392.0})
    {
        const auto note = renderStrike (root, {{1.0, 1.0, 3.0}, {2.0, 0.6, 2.4}, {3.0, 0.45, 2.0}, {4.0, 0.35, 1.6},
                                               {5.0, 0.25, 1.4}, {6.0, 0.2, 1.2}, {7.0, 0.15, 1.0}},
                                        0.0, 3.0, rate);
        // Each note peaks at 0.8, so three of them at a third each cannot exceed 0.8.
        buffer.addFrom (0, 0, note, 0, 0, buffer.getNumSamples(), 1.0f / 3.0f);
    }
    return buffer;
}

/** A stab: notes struck together, each with nine overtones, 40 dB down within about a second and
    a half, the higher overtones sooner. */
juce::AudioBuffer<float> renderStab (const std::vector<double>& notesHz, double rate)
{
    juce::AudioBuffer<float> buffer (1, (int) (2.5 * rate));
    buffer.clear();
    for (const double pitch : notesHz)
    {
        // Decay times are for 60 dB; 40 dB takes two thirds of that, 1.33 s for the fundamental
        // and 1 s for the top partials.
        const auto note = renderStrike (pitch, {{1.0, 1.0, 2.0}, {2.0, 0.8, 1.9}, {3.0, 0.7, 1.8}, {4.0, 0.6, 1.7},
                                                {5.0, 0.5, 1.6}, {6.0, 0.45, 1.6}, {7.0, 0.4, 1.5}, {8.0, 0.35, 1.5},
                                                {9.0, 0.3, 1.5}, {10.0, 0.25, 1.5}},
                                        0.0, 2.5, rate);
        buffer.addFrom (0, 0, note, 0, 0, buffer.getNumSamples(), 1.0f / (float) notesHz.size());
    }
    return buffer;
}
} // namespace

// Toms and cymbals are declined as single drum hits (no key, unless forced); notes and chords that
// strike and ring as they do - a tone with overtones, a bell, a short sub bass, a triad - are not.
TEST (PitchAnalyserTest, singleDrumHitsAreDeclinedButStruckNotesAreNot)
{
    const double rate = 44100.0;
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> sound;
        bool drumHit;
    };
    // The third tom's weaker modes include 68, 201 and 334 Hz, which are 1, 2.96 and 4.91 times
    // 68; its strongest, 110 Hz, is 1.62 times 68 and fits no multiple. The stabs have ten
    // partials per note, so 30 or 40 in all.
    const Case cases[] = {
        {"tom (inharmonic modes, a small fall)",
         renderStrike (110.0, {{1.0, 1.0, 1.8}, {1.59, 0.5, 1.0}, {2.14, 0.3, 0.6}}, 0.12, 2.5, rate), true},
        {"floor tom", renderStrike (75.0, {{1.0, 1.0, 2.6}, {1.59, 0.4, 1.2}, {2.3, 0.2, 0.6}}, 0.08, 3.0, rate), true},
        // Its weaker modes lie near the first, third and fifth multiples of a pitch below the
        // strongest one, which is none of them.
        {"tom whose weaker modes fit a series without its strongest",
         renderStrike (110.0, {{1.0, 1.0, 2.4}, {0.618, 0.79, 2.4}, {1.827, 0.63, 2.0}, {2.309, 0.14, 1.2}, {3.036, 0.1, 2.0}},
                       0.0, 2.5, rate),
         true},
        {"struck note with overtones",
         renderStrike (110.0, {{1.0, 1.0, 2.5}, {2.0, 0.6, 2.0}, {3.0, 0.4, 1.6}, {4.0, 0.3, 1.2}, {5.0, 0.2, 1.0}}, 0.0,
                       3.0, rate),
         false},
        {"short sub bass (a lone steady sine)", renderStrike (62.0, {{1.0, 1.0, 2.5}}, 0.0, 2.5, rate), false},
        {"bell", renderStrike (880.0, {{1.0, 1.0, 3.0}, {2.76, 0.5, 1.6}, {5.4, 0.3, 0.8}}, 0.0, 3.0, rate), false},
        {"cymbal (dozens of inharmonic partials ringing for seconds)", renderCymbal (rate), true},
        {"struck major triad with overtones", renderTriad (rate), false},
        // Many partials below 400 Hz (a drum's) or a few dozen over the range (a cymbal's), but
        // each in the series of one of a few notes in tune with each other.
        {"F major stab", renderStab ({174.61, 220.0, 261.63}, rate), false},
        {"E major stab over its bass", renderStab ({82.41, 329.63, 415.30, 493.88}, rate), false},
        {"D minor stab over its bass", renderStab ({73.42, 293.66, 349.23, 440.0}, rate), false},
        {"C major seventh stab, close", renderStab ({130.81, 164.81, 196.0, 246.94}, rate), false},
    };
    for (const auto& c : cases)
    {
        // Lines and analyser are new for each case, so no line from an earlier sound can satisfy
        // the check.
        Lines lines;
        PitchAnalyser analyser (false, {});
        analyser.setLogging (&lines.reporter, true);
        EXPECT_EQ (analyser.isSoundTonal (c.sound, (float) rate), ! c.drumHit) << c.name;
        // Every case rings long and steadily enough for the other checks: the hits are declined as hits.
        EXPECT_EQ (lines.contains ("Pre-analysis found a single drum hit"), c.drumHit) << c.name;
    }

    // Forcing the analysis (bit 49) still runs the detector on a hit.
    DetectorLog log;
    // From here the fake detector replaces the real one, so the log tells whether the key stage
    // was entered.
    PitchAnalyser analyser (false, {}, makeFakeFactory (log, Script{}));
    const auto& tom = cases[0].sound;
    ASSERT_TRUE (analyser.analyseFile (describe (tom, rate), false).wasOk());
    EXPECT_EQ (log.created, 0);
    EXPECT_FALSE (analyser.getKeyInfo().isConclusive);
    ASSERT_TRUE (analyser.analyseFile (describe (tom, rate), true).wasOk());
    EXPECT_EQ (log.computed, 1);
}

// Recorded drums: Hydrogen's toms, whose beating modes swell again in the ring, and cymbals,
// whose wash shimmers and swells after the stick or whose few partials beat, get no key; its
// strummed guitar chords keep theirs.
TEST (PitchAnalyserTest, recordedTomsAndCymbalsGetNoKeyAndStrummedChordsKeepTheirs)
{
    const juce::File kits ("/usr/share/hydrogen/data/drumkits");
    const struct
    {
        const char* file;
        bool keyed;
    } cases[] = {{"ForzeeStereo/TomLow-1.wav", false},
                 {"ForzeeStereo/TomMid-0.wav", false},
                 {"GMRockKit/Tom1-Softest.wav", false},
                 {"ForzeeStereo/Crash18-1.wav", false},
                 {"ForzeeStereo/Ride-0.wav", false},
                 {"ForzeeStereo/RideBow-2.wav", false}, // its partials beat, swelling the ring again
                 {"Millo-Drums_v.1/ride1.flac", false},  // nine partials, hardly ever in a series
                 {"ColomboAcousticDrumkit/crash20i__crash.flac", false},
                 {"belofilms_GuitarStrums/Cmajor_00.flac", true},
                 {"belofilms_GuitarStrums/Dmajor_01.flac", true}};
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    PitchAnalyser analyser (false, {});
    // One analyser takes all files in turn, so each key info must come from the current file and
    // not linger from the one before.
    for (const auto& c : cases)
    {
        const auto file = kits.getChildFile (c.file);
        if (! file.existsAsFile())
        {
            // A missing kit fails on CI but only skips elsewhere. FAIL and GTEST_SKIP both return
            // from the test, so the first missing file ends it for those that follow.
            if (juce::SystemStats::getEnvironmentVariable ("CI", {}) == "true")
                FAIL() << c.file << ": hydrogen-drumkits is not installed (scripts/install-deps installs it)";
            GTEST_SKIP() << c.file << ": hydrogen-drumkits is not installed (scripts/install-deps installs it)";
        }
        // createReaderFor returns null when no registered format can read the file, hence the
        // ASSERT before the first use.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << c.file;
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        ASSERT_TRUE (analyser.analyseFile (describe (audio, reader->sampleRate), false).wasOk()) << c.file;
        EXPECT_EQ (analyser.getKeyInfo().isConclusive, c.keyed) << c.file;
    }
}

TEST (PitchAnalyserTest, keyNames)
{
    // Mode 0 leaves the type out, and no space may trail the note name.
    const struct
    {
        int root, mode;
        const char* name;
    } cases[] = {{9, 2, "A Minor"}, {0, 0, "C"}, {6, 1, "F# Major"}, {11, 0, "B"}};
    for (const auto& c : cases)
    {
        KeyInfo info;
        info.rootPitchClass = c.root;
        info.mode = c.mode;
        EXPECT_EQ (info.getName(), c.name);
    }
    EXPECT_EQ (KeyInfo::noteNames.size(), 12);
    EXPECT_EQ (KeyInfo::typeNames[0], "");
    EXPECT_EQ (KeyInfo{}.tuningFrequency, 440.0f);
}

TEST (PitchAnalyserTest, preCheckRatesAndFilterLengths)
{
    // Both lengths follow from the decimated rate: 44100 / 3 = 14700 Hz, 36000 / 2 = 18000 Hz.
    // 48000 / 3 and 16000 / 1 both give 16000 Hz and so the same 17 and 15. The expected lengths
    // are odd, which gives a median window a middle element.
    const struct
    {
        float rate;
        int decimation, frames, bins;
    } cases[] = {{44100.0f, 3, 15, 17}, {48000.0f, 3, 17, 15}, {36000.0f, 2, 19, 15}, {16000.0f, 1, 17, 15}};
    for (const auto& c : cases)
    {
        const int n = PitchAnalyser::getPreCheckDecimation (c.rate);
        EXPECT_EQ (n, c.decimation) << c.rate;
        EXPECT_EQ (PitchAnalyser::getFrameFilterLength (c.rate / (float) n), c.frames) << c.rate;
        EXPECT_EQ (PitchAnalyser::getBinFilterLength (c.rate / (float) n), c.bins) << c.rate;
    }

    // The pre-check reports the rate and the lengths it used.
    Lines lines;
    PitchAnalyser analyser (false, {});
    analyser.setLogging (&lines.reporter, true);
    // At 44100 Hz this tone must report the first row of the table: 14700 Hz, 15 frames and 17
    // bins.
    const auto tone = SvAnalysisTest::makeTones ({220.0, 330.0}, 44100.0, 44100);
    EXPECT_TRUE (analyser.isSoundTonal (tone, 44100.0f));
    EXPECT_TRUE (lines.contains ("downsampling to 14700Hz"));
    EXPECT_TRUE (lines.contains ("medianFrames = 15, medianBins = 17"));
    EXPECT_TRUE (lines.contains ("Pre-analysis determined that sound is harmonic."));
}

TEST (PitchAnalyserTest, onlyTheFirstFourSecondsAreChecked)
{
    const double rate = 44100.0;
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.seconds = 8.0;
    const auto chords = SvAnalysisTest::renderChordProgression (spec);
    const auto drums = SvAnalysisTest::renderAtonal (SvAnalysisTest::AtonalKind::drumLoop, 4.0, rate, 1, 3);

    // The clip is about 4 s of drums and then 8 s of chords. It must be declined like the drums
    // alone, though two thirds of it is tonal.
    juce::AudioBuffer<float> drumsThenChords (1, drums.getNumSamples() + chords.getNumSamples());
    drumsThenChords.copyFrom (0, 0, drums, 0, 0, drums.getNumSamples());
    drumsThenChords.copyFrom (0, drums.getNumSamples(), chords, 0, 0, chords.getNumSamples());

    PitchAnalyser analyser (false, {});
    EXPECT_TRUE (analyser.isSoundTonal (chords, (float) rate));
    EXPECT_FALSE (analyser.isSoundTonal (drums, (float) rate));
    EXPECT_FALSE (analyser.isSoundTonal (drumsThenChords, (float) rate));
}

// Noise sweeps and filtered noise are smooth in time, so the median split calls most of them
// harmonic; the partial share declines them, while tonal clips with drums at full level pass.
TEST (PitchAnalyserTest, noiseSweepsAndFilteredNoiseAreDeclined)
{
    using SvAnalysisTest::AtonalKind;
    const double rate = 44100.0;
    PitchAnalyser analyser (false, {});
    for (auto kind : {AtonalKind::riser, AtonalKind::downlifter, AtonalKind::filteredNoise})
        for (int seed : {1, 2, 3})
            EXPECT_FALSE (analyser.isSoundTonal (SvAnalysisTest::renderAtonal (kind, 6.0, rate, 1, seed), (float) rate))
                << SvAnalysisTest::getAtonalName (kind) << " " << seed;

    // Noise through a resonance may pass as one steady partial, but gives no conclusive key.
    for (int seed : {1, 2, 3})
    {
        const auto noise = SvAnalysisTest::renderAtonal (AtonalKind::pitchedNoise, 6.0, rate, 1, seed);
        DeepTaggerFileInfo info;
        info.buffer = &noise;
        info.sampleRate = rate;
        ASSERT_TRUE (analyser.analyseFile (info, false).wasOk());
        // Whether the pre-check passed the noise is not asserted, just the end result, which has
        // to be the same whether the estimator ran or not.
        EXPECT_FALSE (analyser.getKeyInfo().isConclusive) << seed;
    }

    for (auto timbre : {SvAnalysisTest::KeyTimbre::pluckedDecay, SvAnalysisTest::KeyTimbre::softPad})
    {
        SvAnalysisTest::ChordProgressionSpec spec;
        spec.timbre = timbre;
        spec.drums = SvAnalysisTest::DrumLevel::zeroDb;
        spec.mode = 2; // phrygian, with a melody
        spec.minor = true;
        spec.melody = true;
        EXPECT_TRUE (analyser.isSoundTonal (SvAnalysisTest::renderChordProgression (spec), (float) rate))
            << SvAnalysisTest::getTimbreName (timbre);
    }
}

// The pitched part decides, not the whole mix: chords under drums 6 dB louder, and a chord too
// short for the second-long median to call harmonic, are tonal; the drums alone are not.
TEST (PitchAnalyserTest, chordsUnderLoudDrumsAndShortChordsAreTonal)
{
    const double rate = 44100.0;
    PitchAnalyser analyser (false, {});
    for (auto timbre : {SvAnalysisTest::KeyTimbre::pluckedDecay, SvAnalysisTest::KeyTimbre::lowPassedSaw})
    {
        SvAnalysisTest::ChordProgressionSpec spec;
        spec.timbre = timbre;
        spec.seconds = 6.0;
        const auto chords = SvAnalysisTest::renderChordProgression (spec);
        auto drums = SvAnalysisTest::renderAtonal (SvAnalysisTest::AtonalKind::drumLoop, 6.0, rate, 1, 4);
        // Levels are matched over the samples both buffers have, which are also the ones mixed.
        const int length = juce::jmin (chords.getNumSamples(), drums.getNumSamples());
        // A factor of 2 in RMS is 20 * log10 (2) = 6.02 dB. The mix may go beyond 1, which float
        // samples hold without clipping.
        drums.applyGain (2.0f * chords.getRMSLevel (0, 0, length) / drums.getRMSLevel (0, 0, length));
        juce::AudioBuffer<float> mix (1, length);
        mix.copyFrom (0, 0, chords, 0, 0, length);
        mix.addFrom (0, 0, drums, 0, 0, length);
        EXPECT_TRUE (analyser.isSoundTonal (mix, (float) rate)) << SvAnalysisTest::getTimbreName (timbre);
        EXPECT_FALSE (analyser.isSoundTonal (drums, (float) rate)) << SvAnalysisTest::getTimbreName (timbre);

        spec.seconds = 1.2;
        EXPECT_TRUE (analyser.isSoundTonal (SvAnalysisTest::renderChordProgression (spec), (float) rate))
            << "short " << SvAnalysisTest::getTimbreName (timbre);
    }
}

TEST (PitchAnalyserTest, silentOrEmptyAudioIsDeclined)
{
    // Channels that cancel mix to silence: no harmonic part.
    auto opposite = SvAnalysisTest::makeTones ({440.0}, 44100.0, 44100, 2);
    // Channel 1 becomes the exact negative of channel 0 and each pair of samples adds up to 0, so
    // the downmix can be compared with 0.0f without tolerance.
    opposite.applyGain (1, 0, opposite.getNumSamples(), -1.0f);
    const auto empty = SvAnalysisTest::makeSilence (2, 0);

    for (const juce::AudioBuffer<float>* buffer : std::vector<const juce::AudioBuffer<float>*>{&opposite, &empty})
    {
        DetectorLog log;
        Lines lines;
        PitchAnalyser analyser (false, {}, makeFakeFactory (log, {}));
        analyser.setLogging (&lines.reporter, true);
        EXPECT_TRUE (analyser.analyseFile (describe (*buffer, 44100.0), false).wasOk());
        EXPECT_FALSE (analyser.getKeyInfo().isConclusive);
        EXPECT_EQ (log.created, 0);
        EXPECT_TRUE (lines.contains ("Sound not tonal, skipping key analysis"));
    }
    EXPECT_EQ (PitchAnalyser::downmixToMono (describe (opposite, 44100.0)).getMagnitude (0, 0, 44100), 0.0f);

    // Each failure inside the pre-check declines the sound with its own line.
    const struct
    {
        int samples;
        const char* line;
    } failures[] = {{0, "Pitch analysis didn't read any valid (or non-silent) audio. Assuming atonal."},
                    {2, "Error - Couldn't get spectrum for analysis."}};
    // With no samples at all the check stops at the first message; two samples get past that point
    // but yield no spectrum.
    for (const auto& c : failures)
    {
        Lines lines;
        PitchAnalyser analyser (false, {});
        analyser.setLogging (&lines.reporter, false);
        EXPECT_FALSE (analyser.isSoundTonal (SvAnalysisTest::makeTones ({440.0}, 44100.0, c.samples), 44100.0f));
        EXPECT_TRUE (lines.contains (c.line)) << c.samples;
    }
}

TEST (PitchAnalyserTest, disabledAnalysisStillRunsThePreCheck)
{
    const auto tone = SvAnalysisTest::makeTones ({220.0, 277.2, 330.0}, 44100.0, 44100, 2);
    // The setting or the argument alone is enough; the argument need not come first in the list,
    // and its letter case does not matter.
    const struct
    {
        bool setting;
        juce::StringArray arguments;
    } cases[] = {{true, {}}, {false, {"--verbose", "--DISABLE-Tonart"}}, {false, {"--disable-tonart"}}};
    for (const auto& c : cases)
    {
        DetectorLog log;
        Lines lines;
        PitchAnalyser analyser (c.setting, c.arguments, makeFakeFactory (log, {}));
        analyser.setLogging (&lines.reporter, true);
        EXPECT_TRUE (analyser.isDisabled());
        // Disabling is not an error: the result is ok, but the key info keeps its defaults,
        // including 440 Hz where the script would have given 442.
        EXPECT_TRUE (analyser.analyseFile (describe (tone, 44100.0), false).wasOk());
        EXPECT_TRUE (lines.contains ("Pre-analysis determined that sound is harmonic."));
        EXPECT_TRUE (lines.contains ("pitch analysis disabled"));
        EXPECT_EQ (log.created, 0);
        EXPECT_FALSE (analyser.getKeyInfo().isConclusive);
        EXPECT_EQ (analyser.getKeyInfo().tuningFrequency, 440.0f);
    }
    // The bare argument disables the analysis; with "=no" attached it does not count.
    EXPECT_FALSE (PitchAnalyser (false, {"--disable-tonart=no"}).isDisabled());
}

TEST (PitchAnalyserTest, detectorIsFedWholeBlocksAndAlwaysReleased)
{
    const auto audio = SvAnalysisTest::makeNoise (2, 40000, 1);
    // Each block is the smaller of 16384 and the detector's maximum, and the last takes what is
    // left: 40000 - 2 * 16384 = 7232, or 40000 - 2 * 15000 = 10000. In the third row the whole
    // clip would fit in one call, yet it is still split at 16384.
    const struct
    {
        int maximum;
        std::vector<int> blocks;
    } cases[] = {{100000, {16384, 16384, 7232}}, {15000, {15000, 15000, 10000}}, {40000, {16384, 16384, 7232}}};
    for (const auto& c : cases)
    {
        DetectorLog log;
        Script script;
        script.maximum = c.maximum;
        PitchAnalyser analyser (false, {}, makeFakeFactory (log, script));
        // The true argument skips the pre-check, which would otherwise stand between this noise
        // and the detector.
        EXPECT_TRUE (analyser.analyseFile (describe (audio, 44100.0), true).wasOk());
        EXPECT_EQ (log.blocks, c.blocks);
        EXPECT_EQ (log.created, 1);
        // The analyser is still in scope here, so the detector was released within analyseFile and
        // not by the analyser's destructor.
        EXPECT_EQ (log.destroyed, 1);
        EXPECT_EQ (log.computed, 1);
    }

    // A detector that fails while computing is still released.
    DetectorLog log;
    Script script;
    script.throwOnCompute = true;
    PitchAnalyser analyser (false, {}, makeFakeFactory (log, script));
    EXPECT_THROW ((void) analyser.analyseFile (describe (audio, 44100.0), true), std::runtime_error);
    EXPECT_EQ (log.destroyed, 1);

    // No detector: the failure text, and a warning.
    Lines lines;
    // The factory returns null, which analyseFile has to report as a failed result and not by
    // throwing.
    PitchAnalyser noDetector (false, {}, [] (int, int) { return std::unique_ptr<KeyDetector>(); });
    noDetector.setLogging (&lines.reporter, false);
    const auto result = noDetector.analyseFile (describe (audio, 44100.0), true);
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Could not create instance of tONaRT!");
    EXPECT_TRUE (lines.contains ("WARN Could not create instance of tONaRT!"));
}

TEST (PitchAnalyserTest, conclusivenessAndModeFollowTheProbabilitySpread)
{
    using Key = KeyDetector::Key;
    // All 24 get 1 / 24 = 0.0417, which leaves no real spread around the mean.
    const auto flat = makeCandidates (0, 0, 1.0f / 24.0f, 1.0f / 24.0f);
    // A minor gets 0.0012 and the 22 keys with other roots (1 - 0.0012) / 22 = 0.0454; then A
    // major is erased, leaving 23 candidates with the best key far below the mean.
    auto withoutParallel = makeCandidates (9, 1, 0.0012f, 0.0f);
    withoutParallel.erase (std::remove_if (withoutParallel.begin(), withoutParallel.end(),
                                           [] (const Key& k) { return k.rootPitchClass == 9 && k.type == 0; }),
                           withoutParallel.end());
    auto tinyWithoutParallel = withoutParallel;
    // Only A minor still has root 9, so this changes a single entry. 0.0012 keeps the mode and
    // 0.0011 loses it, which puts the limit between them.
    for (auto& k : tinyWithoutParallel)
        if (k.rootPitchClass == 9)
            k.probability = 0.0011f;

    // Conclusiveness and mode are decided apart from each other: a 0.09 s clip is inconclusive yet
    // keeps minor, while 0.2 against 0.18 for the parallel key is conclusive with the mode left at
    // 0. For clear minor the best key lies 0.3 - 0.0417 = 0.258 above the mean, about 4.6 standard
    // deviations.
    const struct
    {
        const char* name;
        Key best;
        std::vector<Key> candidates;
        double seconds;
        bool conclusive;
        int mode;
    } cases[] = {
        {"clear minor", {9, 1, "A minor", 0.3f}, makeCandidates (9, 1, 0.3f, 0.1f), 2.0, true, 2},
        {"clear major", {0, 0, "C major", 0.3f}, makeCandidates (0, 0, 0.3f, 0.1f), 2.0, true, 1},
        {"too short", {9, 1, "A minor", 0.3f}, makeCandidates (9, 1, 0.3f, 0.1f), 0.09, false, 2},
        {"all equal", {0, 0, "C major", 1.0f / 24.0f}, flat, 2.0, false, 0},
        {"parallel close", {7, 0, "G major", 0.2f}, makeCandidates (7, 0, 0.2f, 0.18f), 2.0, true, 0},
        {"no parallel", {9, 1, "A minor", 0.0012f}, withoutParallel, 2.0, false, 2},
        {"no parallel, tiny", {9, 1, "A minor", 0.0011f}, tinyWithoutParallel, 2.0, false, 0},
        {"no candidates", {4, 1, "E minor", 0.5f}, {}, 2.0, false, 0},
    };
    for (const auto& c : cases)
    {
        DetectorLog log;
        Script script;
        script.best = c.best;
        script.candidates = c.candidates;
        script.tuning = 437.5f;
        Lines lines;
        PitchAnalyser analyser (false, {}, makeFakeFactory (log, script));
        analyser.setLogging (&lines.reporter, true);
        // The fake detector does not read the sample values, so silence will do; its length is
        // what counts, and the pre-check that would decline it is skipped.
        const auto audio = SvAnalysisTest::makeSilence (1, (int) (c.seconds * 44100.0));
        ASSERT_TRUE (analyser.analyseFile (describe (audio, 44100.0), true).wasOk()) << c.name;
        const auto& key = analyser.getKeyInfo();
        EXPECT_EQ (key.isConclusive, c.conclusive) << c.name;
        EXPECT_EQ (key.mode, c.mode) << c.name;
        // Root, probability and tuning are handed on even when the key is inconclusive.
        EXPECT_EQ (key.rootPitchClass, c.best.rootPitchClass) << c.name;
        EXPECT_EQ (key.probability, c.best.probability) << c.name;
        EXPECT_EQ (key.tuningFrequency, 437.5f) << c.name;
        EXPECT_TRUE (lines.contains (c.conclusive ? "Selected most likely key of " : "No conclusive key match found"))
            << c.name;
        EXPECT_TRUE (lines.contains ("   Max = Mean + StdDev * ")) << c.name;
    }
}

TEST (PitchAnalyserTest, nanAudioThrowsOutOfTheAnalysis)
{
    auto audio = SvAnalysisTest::makeTones ({440.0}, 44100.0, 44100);
    // One such sample is enough. It reaches the pre-check, which runs because the second argument
    // is false, and the exception leaves analyseFile before a detector is created.
    audio.setSample (0, 5000, std::numeric_limits<float>::quiet_NaN());
    DetectorLog log;
    PitchAnalyser analyser (false, {}, makeFakeFactory (log, {}));
    EXPECT_THROW ((void) analyser.analyseFile (describe (audio, 44100.0), false), SpecException);
    EXPECT_EQ (log.created, 0);
}

TEST (PitchAnalyserTest, debugExportNumbersFilesAndStaysInTheDocumentsFolder)
{
    // The temporary file's name is used for a directory, which then plays the part of the home
    // folder.
    juce::TemporaryFile home;
    ASSERT_TRUE (home.getFile().createDirectory().wasOk());
    const auto documents = home.getFile().getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory().wasOk());
    // HOME belongs to the whole process, so it is saved here and put back as soon as the three
    // exports are done, before the files are checked.
    const juce::String previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    const auto tone = SvAnalysisTest::makeTones ({440.0}, 8000.0, 800, 2);
    EXPECT_TRUE (PitchAnalyser::saveBufferToFile (tone, "pitch", 8000.0).wasOk());
    // The same name again must not overwrite the first file but go to pitch_1.wav.
    EXPECT_TRUE (PitchAnalyser::saveBufferToFile (tone, "pitch", 8000.0).wasOk());
    // The name points outside the folder; the count of 3 below shows that the file was still
    // written, but inside Documents.
    EXPECT_TRUE (PitchAnalyser::saveBufferToFile (tone, "../outside", 8000.0).wasOk());
    setenv ("HOME", previousHome.toRawUTF8(), 1);

    EXPECT_TRUE (documents.getChildFile ("pitch.wav").existsAsFile());
    EXPECT_TRUE (documents.getChildFile ("pitch_1.wav").existsAsFile());
    EXPECT_FALSE (home.getFile().getChildFile ("outside.wav").exists());
    EXPECT_EQ (documents.findChildFiles (juce::File::findFiles, false).size(), 3);
    // Recursive, because the directory still holds Documents and the exported files.
    home.getFile().deleteRecursively();
}
