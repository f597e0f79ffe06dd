// The stem splitter library through its C entry points, on rendered mixes: drum loops, a chord
// pad with drums, bass notes; its refusals; and its determinism beside threads that plan FFTs.
#include "sv_stem_splitter.h"

#include "KeySignals.h"
#include "TestSignalGenerator.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr double rate = 44100.0;

// Ties a library splitter to a scope, so it is destroyed even when a failed ASSERT returns from
// the test early.
struct Splitter
{
    SvStemSplitter* splitter = svstems_create();
    ~Splitter() { svstems_destroy (splitter); }
};

// The result of one separation. An empty error means success, because separate() sets it only when
// the library returns a text.
struct Stems
{
    juce::AudioBuffer<float> vocals, bass, drums, other;
    juce::String error;
};

// Runs one separation into new buffers shaped like the input. The error is copied into a
// juce::String because the library's pointer leads to text held by the splitter, which its next
// failure replaces.
Stems separate (SvStemSplitter* splitter, const juce::AudioBuffer<float>& input, double sampleRate = rate)
{
    Stems stems;
    const int channels = input.getNumChannels(), samples = input.getNumSamples();
    for (auto* stem : {&stems.vocals, &stems.bass, &stems.drums, &stems.other})
    {
        stem->setSize (channels, samples);
        // setSize leaves the samples undefined by default; clearing them makes the stems of a
        // refused call read as silence.
        stem->clear();
    }
    if (const char* error = svstems_separate (splitter, input.getArrayOfReadPointers(), channels, samples, sampleRate,
                                              stems.vocals.getArrayOfWritePointers(),
                                              stems.bass.getArrayOfWritePointers(),
                                              stems.drums.getArrayOfWritePointers(),
                                              stems.other.getArrayOfWritePointers()))
        stems.error = error;
    return stems;
}

// The sum of squares over all channels. The cast makes each product a double, so even samples near
// 1e38 can be squared without overflow.
double energyOf (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    return sum;
}

// Takes a by value, so the caller's buffer stays intact unless it is moved in. Both buffers need
// the same shape, as b is read over a's channels and length.
juce::AudioBuffer<float> minus (juce::AudioBuffer<float> a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        a.addFrom (c, 0, b, c, 0, a.getNumSamples(), -1.0f);
    return a;
}

// Cosine similarity over all channels together, without removing a mean. It ignores level: a copy
// at half gain still scores 1. A silent buffer gives 0 instead of a division by zero.
double correlation (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double x = a.getSample (c, i), y = b.getSample (c, i);
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}

/** What the four stems leave of the input, as a share of its energy. */
double unexplainedShare (const juce::AudioBuffer<float>& input, const Stems& stems)
{
    // What remains after subtracting every stem is the reconstruction error. The input must hold
    // some energy, since the result is divided by it.
    auto rest = input;
    for (auto* stem : {&stems.vocals, &stems.bass, &stems.drums, &stems.other})
        rest = minus (std::move (rest), *stem);
    return energyOf (rest) / energyOf (input);
}

// Puts a mono signal on two channels that differ in level: the right has 0.8 of the left's
// amplitude, so 0.64 of its energy.
juce::AudioBuffer<float> stereo (const juce::AudioBuffer<float>& mono)
{
    juce::AudioBuffer<float> both (2, mono.getNumSamples());
    both.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    both.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());
    both.applyGain (1, 0, mono.getNumSamples(), 0.8f); // not quite centred
    return both;
}

// Renders the given bar twice over, with a fixed default seed so that repeated runs get the same
// loop.
juce::AudioBuffer<float> drumLoop (const std::vector<SvAnalysisTest::Hit>& bar, int seed = 1)
{
    SvAnalysisTest::LoopSpec spec;
    spec.bars = 2;
    spec.seed = seed;
    return SvAnalysisTest::renderHits (bar, spec)->buffer;
}

using SvAnalysisTest::Instrument;
} // namespace

// Walks through the refusals with one splitter and then separates with it, which shows that an
// earlier error text does not block later calls.
TEST (StemSplitterTest, refusesBadArgumentsWithATextAndStaysUsable)
{
    const Splitter s;
    ASSERT_NE (s.splitter, nullptr);
    EXPECT_STREQ (svstems_version(), "hpss 1.0, no vocal stem");

    std::vector<float> in (64, 0.1f), v (64), b (64), d (64), o (64);
    const float* input[] = {in.data()};
    const float* nullChannel[] = {nullptr};
    float* vocals[] = {v.data()};
    float* bass[] = {b.data()};
    float* drums[] = {d.data()};
    float* other[] = {o.data()};
    float* nullStem[] = {nullptr};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    // One refused call. Of the four stems only drums varies; the null check runs over all of them
    // in the same loop, so one stands for the rest.
    struct Case
    {
        const char* what;
        SvStemSplitter* splitter;
        const float* const* input;
        int32_t channels, samples;
        double sampleRate;
        float* const* drums;
        const char* error;
    };
    const Case cases[] = {
        {"no splitter", nullptr, input, 1, 64, rate, drums, "no splitter"},
        {"no input", s.splitter, nullptr, 1, 64, rate, drums, "input channel pointer is null"},
        {"null input channel", s.splitter, nullChannel, 1, 64, rate, drums, "input channel pointer is null"},
        {"null stem channel", s.splitter, input, 1, 64, rate, nullStem, "stem channel pointer is null"},
        {"no stem array", s.splitter, input, 1, 64, rate, nullptr, "stem channel pointer is null"},
        {"no channels", s.splitter, input, 0, 64, rate, drums, "channel count 0 is not between 1 and 64"},
        {"negative channels", s.splitter, input, -2, 64, rate, drums, "channel count -2 is not between 1 and 64"},
        {"too many channels", s.splitter, input, 65, 64, rate, drums, "channel count 65 is not between 1 and 64"},
        {"no samples", s.splitter, input, 1, 0, rate, drums, "sample count 0 is below 1"},
        {"negative samples", s.splitter, input, 1, -5, rate, drums, "sample count -5 is below 1"},
        // Refused before anything is read or allocated.
        {"too long", s.splitter, input, 1, (1 << 26) + 1, rate, drums,
         "sample count 67108865 is above the limit of 67108864"},
        {"zero rate", s.splitter, input, 1, 64, 0.0, drums, "sample rate 0 is not a positive number"},
        {"negative rate", s.splitter, input, 1, 64, -44100.0, drums,
         "sample rate -44100 is not a positive number"},
        {"NaN rate", s.splitter, input, 1, 64, nan, drums, "sample rate nan is not a positive number"},
        {"infinite rate", s.splitter, input, 1, 64, infinity, drums, "sample rate inf is not a positive number"},
    };
    // The text is compared before the next call, because a later refusal writes over the string
    // the pointer leads to.
    for (const auto& c : cases)
    {
        const char* error = svstems_separate (c.splitter, c.input, c.channels, c.samples, c.sampleRate, vocals, bass,
                                              c.drums, other);
        ASSERT_NE (error, nullptr) << c.what;
        EXPECT_STREQ (error, c.error) << c.what;
    }

    // A refusal leaves the splitter as it was.
    EXPECT_EQ (svstems_separate (s.splitter, input, 1, 64, rate, vocals, bass, drums, other), nullptr);
    // Destroying null must simply return, as deleting a null pointer does nothing.
    svstems_destroy (nullptr);
}

// Puts bad samples into both channels and compares the stems with a copy in which only the samples
// that are not finite became 0.
TEST (StemSplitterTest, samplesThatAreNotNumbersCountAsSilence)
{
    const Splitter s;
    auto input = stereo (SvAnalysisTest::renderSingleNote (57, 1.0, rate));
    auto cleaned = input;
    for (int i = 1000; i < 1100; ++i)
    {
        input.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        // -1e38 is finite and must be kept, yet its square is far beyond the largest float, about
        // 3.4e38. It passes only because the splitter scales loud input by its peak before taking
        // powers. Infinity on the even samples and -1e38 on the odd ones gives 50 of each.
        input.setSample (1, i, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -1e38f);
        cleaned.setSample (0, i, 0.0f);
        cleaned.setSample (1, i, i % 2 == 0 ? 0.0f : -1e38f);
    }
    const auto stems = separate (s.splitter, input);
    ASSERT_EQ (stems.error, "");
    for (auto* stem : {&stems.vocals, &stems.bass, &stems.drums, &stems.other})
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (stem->getSample (c, i))) << c << " " << i;
    // Measured against the cleaned copy: the energy of the raw input is not a finite number, so no
    // share could be taken of it.
    EXPECT_LT (unexplainedShare (cleaned, stems), 1e-6);
}

TEST (StemSplitterTest, drumOnlyLoopsKeepAlmostNothingOutsideTheDrums)
{
    const Splitter s;
    std::vector<SvAnalysisTest::Hit> clicks, snares, hats, kit;
    for (int beat = 0; beat < 4; ++beat)
    {
        // Positions count beats within a four-beat bar: clicks fall on the beats, snares halfway
        // between them at 0.5 to 3.5, and hats on every quarter of a beat, 16 to the bar.
        clicks.push_back ({(double) beat, beat == 0 ? Instrument::accentClick : Instrument::click});
        snares.push_back ({beat + 0.5, Instrument::snare, 0.9f});
        for (double q : {0.0, 0.25, 0.5, 0.75})
            hats.push_back ({beat + q, Instrument::hat, q == 0.0 ? 0.8f : 0.5f});
    }
    // The mixed kit keeps all 16 hats and adds snares on beats 1 and 3 and a click on beat 0,
    // counting from 0.
    kit = hats;
    kit.push_back ({1.0, Instrument::snare});
    kit.push_back ({3.0, Instrument::snare});
    kit.push_back ({0.0, Instrument::click});

    const std::pair<const char*, std::vector<SvAnalysisTest::Hit>> loops[] = {
        {"clicks", clicks}, {"snares", snares}, {"hats", hats}, {"hats, snares and a click", kit}};
    for (const auto& [name, bar] : loops)
    {
        const auto input = drumLoop (bar);
        const auto stems = separate (s.splitter, input);
        ASSERT_EQ (stems.error, "") << name;
        // Input minus drums is what bass and other hold together, as the vocals are silent. The
        // limit of 0.02 is an energy share, about 17 dB below the loop.
        const double tonalShare = energyOf (minus (input, stems.drums)) / energyOf (input);
        EXPECT_LT (tonalShare, 0.02) << name;
        EXPECT_LT (unexplainedShare (input, stems), 0.001) << name;
        // Exact equality is right here: the vocal stem is filled with zeros, not computed.
        EXPECT_EQ (energyOf (stems.vocals), 0.0) << name;
    }
}

// Mixes a pad and a drum loop whose separate signals are known, so each recovered part can be
// compared with its source.
TEST (StemSplitterTest, aPadWithDrumsSeparatesIntoItsTwoParts)
{
    const Splitter s;
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.timbre = SvAnalysisTest::KeyTimbre::softPad;
    // Four seconds at 120 bpm are eight beats, which matches the two four-beat bars that drumLoop
    // renders.
    spec.seconds = 4.0;
    spec.bpm = 120.0;
    spec.numChannels = 2;
    const auto pad = SvAnalysisTest::renderChordProgression (spec);

    std::vector<SvAnalysisTest::Hit> bar;
    for (int beat = 0; beat < 4; ++beat)
    {
        bar.push_back ({(double) beat, beat % 2 == 0 ? Instrument::click : Instrument::snare});
        bar.push_back ({beat + 0.5, Instrument::hat, 0.6f});
    }
    auto drums = drumLoop (bar);
    // The mixing below reads the drums over the pad's whole length, so the lengths must agree. The
    // gain then sets the drum energy to a quarter of the pad's: with energies of 100 and 25 it is
    // 0.5 * 2 = 1, and 25 is 6 dB below 100.
    ASSERT_EQ (drums.getNumSamples(), pad.getNumSamples());
    // The drums 6 dB below the pad.
    drums.applyGain ((float) (0.5 * std::sqrt (energyOf (pad) / energyOf (drums))));

    auto mix = pad;
    for (int c = 0; c < 2; ++c)
        mix.addFrom (c, 0, drums, c, 0, mix.getNumSamples());

    const auto stems = separate (s.splitter, mix);
    ASSERT_EQ (stems.error, "");
    // Everything outside the drum stem counts as the pad, however the crossover divides it between
    // bass and other. Correlation judges the shape of the signals, not their level.
    EXPECT_GE (correlation (minus (mix, stems.drums), pad), 0.9);
    EXPECT_GE (correlation (stems.drums, drums), 0.8);
    EXPECT_LT (unexplainedShare (mix, stems), 0.001);
}

TEST (StemSplitterTest, sustainedNotesBelowTheCrossoverGoToTheBass)
{
    const Splitter s;
    // The fundamentals are about 41, 55, 82 and 110 Hz, all below 150 Hz, where the crossover band
    // begins and the bass share is still 1. The limit of 0.8 leaves room for partials above the
    // crossover, which go to other.
    for (int midiNote : {28, 33, 40, 45})
    {
        const auto note = SvAnalysisTest::renderSingleNote (midiNote, 3.0, rate);
        const auto stems = separate (s.splitter, note);
        ASSERT_EQ (stems.error, "") << midiNote;
        ASSERT_EQ (stems.bass.getNumChannels(), 1);
        EXPECT_GE (energyOf (stems.bass) / energyOf (note), 0.8) << midiNote;
        EXPECT_LT (unexplainedShare (note, stems), 0.001) << midiNote;
    }

    // Well above it, the bass is all but silent.
    const auto high = SvAnalysisTest::renderSingleNote (69, 3.0, rate);
    // Note 69 is 440 Hz, well past the band's upper edge at 210 Hz, where the bass share is 0.
    const auto stems = separate (s.splitter, high);
    EXPECT_LT (energyOf (stems.bass) / energyOf (high), 0.01);
}

// Checks bit-identical output in three situations: a repeated call, a return from another sample
// rate, and separations that run beside threads setting up transforms.
TEST (StemSplitterTest, theSameInputGivesTheSameStemsWhileOtherThreadsPlanTransforms)
{
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.withBass = true;
    spec.drums = SvAnalysisTest::DrumLevel::minus12dB;
    spec.seconds = 3.0;
    spec.numChannels = 2;
    const auto mix = SvAnalysisTest::renderChordProgression (spec);

    const Splitter first;
    const auto reference = separate (first.splitter, mix);
    ASSERT_EQ (reference.error, "");

    // Compares bytes, so even a difference in the last bit of a sample fails. Vocals are left out
    // because they are constant zeros. A refused call does not pass unnoticed, since its cleared
    // stems differ from the reference.
    const auto same = [&] (const Stems& stems)
    {
        for (auto [a, b] : {std::pair{&stems.bass, &reference.bass}, std::pair{&stems.drums, &reference.drums},
                            std::pair{&stems.other, &reference.other}})
            for (int c = 0; c < 2; ++c)
                if (std::memcmp (a->getReadPointer (c), b->getReadPointer (c), sizeof (float) * (size_t) mix.getNumSamples()) != 0)
                    return false;
        return true;
    };

    // Again with the same splitter, and with a new one at a sample rate between.
    EXPECT_TRUE (same (separate (first.splitter, mix)));
    // At 22050 Hz the frame shrinks from 2048 to 1024 samples, so the splitter replaces its kept
    // FFT and overlap gains. The next call at 44100 Hz must build them anew and still match the
    // reference.
    EXPECT_EQ (separate (first.splitter, mix, 22050.0).error, "");
    EXPECT_TRUE (same (separate (first.splitter, mix)));

    std::atomic<bool> stop{false};
    std::vector<std::thread> planners;
    // Each planner makes a new FFT on every pass, so set-up work recurs for as long as the
    // separations run. The threads start at orders 8, 9 and 10, and t is captured by value because
    // the loop goes on changing it.
    for (int t = 0; t < 3; ++t)
        planners.emplace_back (
            [&stop, t]
            {
                // The transform needs room for twice its size: the largest, order 13, has 8192
                // points and so takes 16384 floats, which is 1 << 14.
                std::vector<float> data (1 << 14);
                while (! stop)
                    for (int order = 8 + t; order < 14; ++order)
                    {
                        juce::dsp::FFT fft (order);
                        fft.performFrequencyOnlyForwardTransform (data.data());
                    }
            });
    std::vector<std::thread> splitters;
    std::atomic<int> identical{0};
    for (int t = 0; t < 3; ++t)
        splitters.emplace_back (
            [&]
            {
                // Every thread has its own splitter, as one splitter serves one thread at a time.
                // The mix and the reference are shared, but only read.
                const Splitter own;
                if (same (separate (own.splitter, mix)))
                    ++identical;
            });
    for (auto& thread : splitters)
        thread.join();
    // The order matters: the flag is set after the separations have ended, so planning goes on
    // beside them throughout, and before the planners are joined, since they loop until they see
    // it.
    stop = true;
    for (auto& thread : planners)
        thread.join();
    // Matches are counted in an atomic and checked here, once all threads have been joined; 3
    // means every thread reproduced the reference.
    EXPECT_EQ (identical.load(), 3);
}
