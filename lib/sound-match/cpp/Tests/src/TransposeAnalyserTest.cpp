/*
 * Follows audio blocks through the analyser: the mix to mono at 22,050 Hz, the transcription into
 * one pitch-class profile a bar, and the scoring of two blocks over twelve transpositions. Stub
 * backends stand in for the transcription where a test needs a known note, a malformed output or
 * an exception, and their record of runs shows the order of the calls. The last two tests run the
 * real transcription on rendered chords and progressions, so they depend on the whole chain.
 */
#include "transpose_analyser.h"

#include "PitchedSignals.h"
#include "basic_pitch.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace soundmatch;

namespace
{
/** Answers every window with one note, chosen by the window's level: a constant input of
    value v / 100 sounds MIDI note v. Records the level of every run's first window. */
class LevelNoteBackend : public basic_pitch::InferenceBackend
{
public:
    // The backend keeps a reference to the caller's vector, so that vector must be declared before
    // the analyser that owns the backend. A bin count other than 88 gives the notes output a wrong
    // shape.
    LevelNoteBackend (std::vector<int>& seenToUse, int noteBinsToUse = 88) : seen (seenToUse), noteBins (noteBinsToUse)
    {
    }

    std::vector<basic_pitch::Tensor> run (const std::string&, const basic_pitch::Tensor& input,
                                          const std::vector<std::string>&) override
    {
        const auto windows = input.shape[0];
        // Sample 5000 lies past the 3,840 samples of leading padding in the first window, so it
        // carries the block's own level. Rounding matters: 0.62f * 100 may fall just below 62, and
        // truncation would then give 61.
        const int midi = (int) std::lround (input.data[5000] * 100.0f);
        seen.push_back (midi);
        basic_pitch::Tensor notes{{windows, 172, noteBins}, std::vector<float> ((size_t) windows * 172 * noteBins)};
        for (int w = 0; w < windows; ++w)
            for (int f = 0; f < 172; ++f)
                if (midi >= 21 && midi - 21 < noteBins)
                    notes.data[((size_t) w * 172 + (size_t) f) * (size_t) noteBins + (size_t) (midi - 21)] = 0.9f;
        basic_pitch::Tensor other{{windows, 172, 88}, std::vector<float> ((size_t) windows * 172 * 88)};
        basic_pitch::Tensor contour{{windows, 172, 264}, std::vector<float> ((size_t) windows * 172 * 264)};
        return {notes, other, contour};
    }

private:
    std::vector<int>& seen;
    int noteBins;
};

struct Throwing : basic_pitch::InferenceBackend
{
    std::vector<basic_pitch::Tensor> run (const std::string&, const basic_pitch::Tensor&,
                                          const std::vector<std::string>&) override
    {
        throw std::runtime_error ("model failed");
    }
};

// The samples are interleaved, so the frame count is the size divided by the channels, with at
// least 1 as divisor. The block only points into the vector, which must outlive its use; a
// temporary lasts until the end of the full expression.
AudioBlock blockOf (const std::vector<float>& samples, int channels, double rate, double bpm = 120.0)
{
    return {samples.data(), channels, (int) samples.size() / std::max (channels, 1), rate, bpm};
}
} // namespace

TEST (TransposeAnalyserTest, monoAt22050HasTheExactLengthAndPassesTheModelRateThrough)
{
    struct Case
    {
        double rate;
        int frames;
    };
    // The length is frames * 22050 / rate, rounded to nearest, with the rate itself first rounded
    // to a whole number: 44,101 frames at 44.1 kHz give 22,050.5 and so 22,051 samples. One frame
    // at 48 kHz gives 0.46 and so an empty result.
    const Case cases[] = {{8000.0, 8001},   {44100.0, 44100}, {44100.0, 44101}, {48000.0, 47999},
                          {96000.0, 96001}, {11025.0, 3},     {48000.0, 1}};
    for (const auto& c : cases)
    {
        std::vector<float> stereo ((size_t) c.frames * 2, 0.25f);
        const auto mono = TransposeAnalyser::monoAt22050 (blockOf (stereo, 2, c.rate));
        EXPECT_EQ (mono.size(), (size_t) (c.frames * 22050.0 / (double) (int) (c.rate + 0.5) + 0.5))
            << c.rate << " Hz, " << c.frames;
    }

    // 22,050 Hz: the mix itself; no channels: silence of the block's length.
    std::vector<float> stereo{0.1f, 0.3f, -1.0f, 1.0f, 0.5f, 0.5f};
    EXPECT_EQ (TransposeAnalyser::monoAt22050 (blockOf (stereo, 2, 22050.0)), (std::vector<float>{0.2f, 0.0f, 0.5f}));
    EXPECT_EQ (TransposeAnalyser::monoAt22050 (blockOf (stereo, 2, 22049.6)), (std::vector<float>{0.2f, 0.0f, 0.5f}));
    // Silence keeps the block's own 3 frames; resampled from 44.1 kHz it would have 2.
    EXPECT_EQ (TransposeAnalyser::monoAt22050 ({stereo.data(), 0, 3, 44100.0, 0.0}), std::vector<float> (3, 0.0f));
    EXPECT_EQ (TransposeAnalyser::monoAt22050 ({nullptr, 2, 3, 44100.0, 0.0}), std::vector<float> (3, 0.0f));
    EXPECT_TRUE (TransposeAnalyser::monoAt22050 ({nullptr, 2, -5, 44100.0, 0.0}).empty());
}

TEST (TransposeAnalyserTest, aResampledSineKeepsItsFrequencyAndLevel)
{
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0})
    {
        const int frames = (int) rate * 2;
        std::vector<float> sine ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            sine[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate);
        const auto out = TransposeAnalyser::monoAt22050 (blockOf (sine, 1, rate));

        // Away from the ends (the converter's run-in and the outputs it never released).
        const size_t from = 2205, to = out.size() - 2205;
        int crossings = 0;
        double squares = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            // A sine changes sign twice a cycle, hence the division by 2 below: 1000 Hz over 1.8 s
            // makes about 3,600 crossings.
            crossings += (out[i - 1] < 0.0f) != (out[i] < 0.0f) ? 1 : 0;
            squares += (double) out[i] * out[i];
        }
        const double seconds = (double) (to - from) / 22050.0;
        EXPECT_NEAR (crossings / seconds / 2.0, 1000.0, 2.0) << rate;
        const double levelDb = 20.0 * std::log10 (std::sqrt (squares / (double) (to - from)) / (0.5 / std::sqrt (2.0)));
        EXPECT_NEAR (levelDb, 0.0, 0.1) << rate;
    }
}

TEST (TransposeAnalyserTest, profileGivesBarsOrNothingAndLetsModelErrorsThrough)
{
    std::vector<int> seen;
    TransposeAnalyser analyser ({}, std::make_unique<LevelNoteBackend> (seen));

    // 8 s at 120 bpm of "MIDI 62": four bars of D.
    const std::vector<float> d ((size_t) (8 * 22050), 0.62f);
    const auto bars = analyser.profile (blockOf (d, 1, 22050.0));
    ASSERT_EQ (bars.size(), 4u);
    for (const auto& bar : bars)
        EXPECT_FLOAT_EQ (bar[2], 1.0f);

    EXPECT_TRUE (analyser.profile (blockOf ({}, 1, 44100.0)).empty());

    std::vector<int> unused;
    // With 87 note bins instead of 88 the output cannot be read as notes, and the caller gets no
    // bars rather than an exception.
    TransposeAnalyser narrow ({}, std::make_unique<LevelNoteBackend> (unused, 87));
    EXPECT_TRUE (narrow.profile (blockOf (d, 1, 22050.0)).empty());

    TransposeAnalyser failing ({}, std::make_unique<Throwing>());
    EXPECT_THROW (failing.profile (blockOf (d, 1, 22050.0)), std::runtime_error);
    EXPECT_THROW (failing.score (blockOf (d, 1, 22050.0), blockOf (d, 1, 22050.0)), std::runtime_error);
}

TEST (TransposeAnalyserTest, scoringTwoBlocksProfilesTheReferenceFirst)
{
    std::vector<int> seen;
    TransposeAnalyser analyser ({}, std::make_unique<LevelNoteBackend> (seen));
    const std::vector<float> c ((size_t) (2 * 22050), 0.60f), d ((size_t) (2 * 22050), 0.62f);
    const auto heatmap = analyser.score (blockOf (c, 1, 22050.0), blockOf (d, 1, 22050.0));
    // One entry for each block also shows that a two-second block takes a single run.
    EXPECT_EQ (seen, (std::vector<int>{60, 62}));
    // A lone note fits best a minor third above the reference's root: D up one semitone.
    EXPECT_EQ (heatmap.best, 1);
    // C++ leaves the order of these two arguments open, so either block may be profiled first;
    // that is why only the scores are compared here and not the recorded runs.
    const auto again =
        analyser.score (analyser.profile (blockOf (c, 1, 22050.0)), analyser.profile (blockOf (d, 1, 22050.0)));
    EXPECT_EQ (again.scores, heatmap.scores);
}

TEST (TransposeAnalyserTest, aChordScoredAgainstItsTranspositionComesBack)
{
    // Real transcription: C major against D major played in a 44.1 kHz stereo block.
    TransposeAnalyser analyser;
    auto render = [] (int root)
    {
        const auto mono = SoundMatchTest::renderNotes (SoundMatchTest::chord ({root, root + 4, root + 7}, 0.0, 2.0),
                                                       SvAnalysisTest::KeyTimbre::pluckedDecay, 2.0, 44100.0);
        std::vector<float> stereo;
        // Both channels get the same sample, so the mix to mono gives the rendered signal back.
        for (float v : mono)
            stereo.insert (stereo.end(), {v, v});
        return stereo;
    };
    const auto c = render (60), d = render (62);
    const auto heatmap = analyser.score (blockOf (c, 2, 44100.0), blockOf (d, 2, 44100.0));
    EXPECT_EQ (heatmap.best, 10);
}

TEST (TransposeAnalyserTest, barsOfRenderedProgressionsWithBassAndDrumsFindTheirChordRoots)
{
    // Material the backend was not designed on: the key tests' progressions, one chord a bar,
    // with a bass line, a melody over them and a drum loop 12 dB down.
    TransposeAnalyser analyser;
    int bars = 0, rootsFound = 0;
    for (auto timbre : SoundMatchTest::allTimbres)
        for (int key : {0, 5, 9})
            for (bool minor : {false, true})
            {
                SvAnalysisTest::ChordProgressionSpec spec;
                spec.rootPitchClass = key;
                spec.minor = minor;
                // This choice has to agree with the two root tables below.
                spec.progression = 2;
                spec.timbre = timbre;
                spec.withBass = true;
                spec.melody = true;
                spec.drums = SvAnalysisTest::DrumLevel::minus12dB;
                spec.bpm = 120.0;
                spec.seconds = 8.0;
                const auto audio = SvAnalysisTest::renderChordProgression (spec);
                const AudioBlock block{audio.getReadPointer (0), 1, audio.getNumSamples(), 44100.0, 120.0};
                const auto profiles = analyser.profile (block);
                // The loop below reads four profiles, so the test must stop here if there are
                // fewer. Eight seconds at 120 bpm are 16 beats, or four bars of four.
                ASSERT_EQ (profiles.size(), 4u);

                // I-vi-IV-V in major, i-VII-VI-VII in minor (semitones above the key).
                const int major[] = {0, 9, 5, 7}, minorRoots[] = {0, 10, 8, 10};
                for (int b = 0; b < 4; ++b)
                {
                    // In A minor (key 9) the second bar is expected on (9 + 10) % 12 = 7, which is
                    // G.
                    const int expected = (key + (minor ? minorRoots[b] : major[b])) % 12;
                    ++bars;
                    rootsFound += harmony::estimateRoot (profiles[(size_t) b]) == expected ? 1 : 0;
                }
            }
    // 92 of the 96 bars at the time of writing; the melody sometimes outweighs a chord note.
    EXPECT_GE (rootsFound, bars * 9 / 10) << rootsFound << " of " << bars;
}
