// The built sound-signature library through the engine, on rendered music and drums.
#include "Vectors/ZezevaruVectorEngine.h"

#include "Support/RenderedLoops.h"
#include "Spectral/FFTAnalyser.h"
#include "Vectors/HarmonyVectorMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

namespace
{
// The library is loaded on the first call and then shared by all tests in this file.
// Initialisation of a local static is thread-safe in C++, so the first call may come from any
// thread.
const ZazizLibrary& builtLibrary()
{
    static const ZazizLibrary library{juce::File (SV_SIGNATURE_LIBRARY)};
    return library;
}

juce::File configFolder()
{
    return juce::File (SV_SIGNATURE_CONFIG_DIR);
}

// Builds a new engine for each call, so no vector can depend on audio analysed before it. A
// failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value; the caller then goes on with whatever vector the result holds.
std::vector<float> vectorOf (const juce::AudioBuffer<float>& audio, double bpm, VectorFeature feature,
                             double rate = 44100.0)
{
    ZezevaruVectorEngine engine (configFolder(), builtLibrary());
    const auto result = engine.analyse (audio, rate, bpm, feature);
    EXPECT_TRUE (result.succeeded()) << result.error;
    return result.vector;
}

using svtest::chordLoop;

juce::AudioBuffer<float> drums (SvAnalysisTest::DrumStyle style, juce::int64 seed, double bpm = 120.0)
{
    return svtest::drumLoop (style, seed, bpm);
}

// The squared distance is enough, as the tests only ask which of two distances is smaller and
// squaring does not change that order.
float distance (const std::vector<float>& a, const std::vector<float>& b)
{
    return HarmonyVectorMaths::squaredL2 (a, b);
}
} // namespace

TEST (SoundSignatureLibraryTest, aTransposedLoopsBestShiftIsItsTransposition)
{
    const auto original = vectorOf (chordLoop (0), 120.0, VectorFeature::harmony);
    for (int semitones : {2, 3, 5, -4})
    {
        SCOPED_TRACE (semitones);
        // The renderer takes a root pitch class, so -4 is rendered as 8. The best shift may be
        // reported as -4 or as 8; reducing both sides modulo 12 makes either one correct.
        const auto transposed =
            vectorOf (chordLoop (HarmonyVectorMaths::reduceModuloOctave (semitones)), 120.0, VectorFeature::harmony);
        const auto best = HarmonyVectorMaths::bestShift (transposed, original);
        ASSERT_TRUE (best.found);
        EXPECT_EQ (HarmonyVectorMaths::reduceModuloOctave (best.shift),
                   HarmonyVectorMaths::reduceModuloOctave (semitones));
    }
}

TEST (SoundSignatureLibraryTest, theLevelDoesNotChangeTheVectors)
{
    auto loop = chordLoop (2);
    const auto drumLoop = drums (SvAnalysisTest::DrumStyle::backbeat, 3);
    for (const auto& [audio, feature] :
         {std::pair (loop, VectorFeature::harmony), std::pair (drumLoop, VectorFeature::rhythm)})
    {
        // A copy is scaled so that the loud original stays as it was for the comparison. A gain of
        // 0.25 is about 12 dB quieter.
        auto quiet = audio;
        quiet.applyGain (0.25f);
        const auto loud = vectorOf (audio, 120.0, feature), soft = vectorOf (quiet, 120.0, feature);
        // Must stop here on a mismatch, because the loop indexes soft by the length of loud.
        ASSERT_EQ (loud.size(), soft.size());
        for (size_t i = 0; i < loud.size(); ++i)
            EXPECT_NEAR (loud[i], soft[i], 1e-4f) << toString (feature) << " value " << i;
    }
}

// A pair that should be alike must be nearer to each other than either of them is to an outsider.
// Testing both members matters: the first may be far from the outsider while the second lies close
// to it.
TEST (SoundSignatureLibraryTest, oneProgressionInTwoTimbresAndOneGrooveTwiceLieNearerThanAnother)
{
    const auto sines = vectorOf (chordLoop (0, 0), 120.0, VectorFeature::harmony);
    const auto pad =
        vectorOf (chordLoop (0, 0, false, SvAnalysisTest::KeyTimbre::softPad), 120.0, VectorFeature::harmony);
    for (const auto& other : {vectorOf (chordLoop (3, 1, true), 120.0, VectorFeature::harmony),
                              vectorOf (chordLoop (0, 1), 120.0, VectorFeature::harmony)})
    {
        EXPECT_LT (distance (sines, pad), distance (sines, other));
        EXPECT_LT (distance (sines, pad), distance (pad, other));
    }

    using Style = SvAnalysisTest::DrumStyle;
    // Same style, different seeds: two renderings of one groove that need not match sample for
    // sample.
    const auto first = vectorOf (drums (Style::fourOnTheFloor, 1), 120.0, VectorFeature::rhythm);
    const auto second = vectorOf (drums (Style::fourOnTheFloor, 2), 120.0, VectorFeature::rhythm);
    for (auto style : {Style::breakbeat, Style::halfTime})
    {
        const auto groove = vectorOf (drums (style, 1), 120.0, VectorFeature::rhythm);
        EXPECT_LT (distance (first, second), distance (first, groove));
        EXPECT_LT (distance (first, second), distance (second, groove));
    }
}

TEST (SoundSignatureLibraryTest, silenceConstantsAndBrokenSamplesGiveFiniteVectors)
{
    juce::AudioBuffer<float> silence (2, 44100), offset (2, 44100);
    // A JUCE buffer is not zeroed when it is made with a size, so without this the samples would
    // be undefined.
    silence.clear();
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (offset.getWritePointer (c), 0.3f, 44100);
    auto broken = chordLoop (0);
    // One bad sample in each channel, a NaN in the first and an infinity in the second, so neither
    // channel is left clean for the analysis to fall back on.
    broken.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    broken.setSample (1, 2000, std::numeric_limits<float>::infinity());

    for (auto feature : VectorEngine::allFeatures())
    {
        for (const auto* audio : {&silence, &offset, &broken})
        {
            const auto values = vectorOf (*audio, 0.0, feature);
            for (float v : values)
                ASSERT_TRUE (std::isfinite (v));
        }
        const auto quiet = vectorOf (silence, 0.0, feature);
        // Silence must give exact zeros, not merely small values.
        EXPECT_TRUE (std::all_of (quiet.begin(), quiet.end(), [] (float v) { return v == 0.0f; }));
        // The finite check above would also pass if one broken sample wiped out the whole vector.
        // Asking for a non-zero value shows that the rest of the loop still counts.
        const auto sounding = vectorOf (broken, 0.0, feature);
        EXPECT_FALSE (std::all_of (sounding.begin(), sounding.end(), [] (float v) { return v == 0.0f; }));
    }

    ZezevaruVectorEngine engine (configFolder(), builtLibrary());
    juce::AudioBuffer<float> noChannels (0, 44100);
    EXPECT_EQ (engine.analyse (noChannels, 44100.0, 120.0, VectorFeature::rhythm).error,
               "process_audio failed: audio refused");

    // A count far beyond the buffer is refused before a sample is read.
    const auto& api = builtLibrary();
    XPX_ZAZIZ_JHLM_API_Context* context = nullptr;
    // Both parameters get this text. The sizes passed are sizeof minus 1, because the terminating
    // null is not part of the configuration.
    const char config[] = "format_version = 1\nfeature = harmony\n";
    EXPECT_EQ (api.create (config, sizeof (config) - 1, config, sizeof (config) - 1, &context), 4)
        << "a configuration lacking keys";
    juce::MemoryBlock bufferConfig, signatureConfig;
    ASSERT_TRUE (configFolder().getChildFile ("xpx.temporal.harmony.buffer.cfg.dat").loadFileAsData (bufferConfig));
    ASSERT_TRUE (configFolder().getChildFile ("zaziz.temporal.harmony.cfg.dat").loadFileAsData (signatureConfig));
    // Only the version differs from the working file, so code 5 can come from nothing else. If the
    // file did not hold this exact text, the replacement would change nothing and the call would
    // succeed.
    const auto futureVersion = bufferConfig.toString().replace ("format_version = 1", "format_version = 2");
    EXPECT_EQ (api.create (futureVersion.toRawUTF8(), futureVersion.getNumBytesAsUTF8(), signatureConfig.getData(),
                           signatureConfig.getSize(), &context),
               5);
    // The one create call that succeeds; the context it gives is used by the calls below and must
    // be released with destroy at the end.
    ASSERT_EQ (api.create (bufferConfig.getData(), bufferConfig.getSize(), signatureConfig.getData(),
                           signatureConfig.getSize(), &context),
               0);
    const float sample = 0.5f;
    const float* channels[] = {&sample};
    char* text = nullptr;
    // Only one float stands behind the pointer, while the count claims 2^40. The cast comes before
    // the shift because shifting a 32-bit int by 40 is undefined.
    EXPECT_EQ (api.processAudio (context, channels, 1, (uint64_t) 1 << 40, 44100.0, 120.0, &text), 6);
    EXPECT_EQ (api.processAudio (context, nullptr, 1, 1, 44100.0, 120.0, &text), 6);
    EXPECT_EQ (api.processAudio (context, channels, 1, 1, 44100.0, 120.0, nullptr), 3);
    // None of the refused calls may leave a text behind, so there is nothing to free.
    EXPECT_EQ (text, nullptr);
    api.destroy (context);
}

TEST (SoundSignatureLibraryTest, theSameAudioGivesTheSameBytesAcrossRunsAndEightThreads)
{
    const auto loop = chordLoop (5);
    // Filled in the order of allFeatures, so reference[f] belongs to allFeatures()[f]. It is
    // complete before the threads start and is only read afterwards, which is why they need no
    // lock.
    std::vector<std::vector<float>> reference;
    for (auto feature : VectorEngine::allFeatures())
    {
        reference.push_back (vectorOf (loop, 97.0, feature));
        // Vectors are compared with ==, without a tolerance, so a difference in the last bit of
        // one value fails the test.
        EXPECT_EQ (vectorOf (loop, 97.0, feature), reference.back());
    }

    // The core's own FFTs make and drop plans on other threads all the while.
    std::atomic<bool> stop{false};
    std::vector<std::thread> planners;
    for (int p = 0; p < 2; ++p)
        planners.emplace_back (
            [&stop, p]
            {
                juce::AudioBuffer<float> audio (1, 8192);
                audio.clear();
                for (int round = 0; ! stop.load(); ++round)
                {
                    // A new analyser each round, with sizes running from 256 to 8192. The offset p
                    // keeps the two threads a step apart: in round 0 one uses 256 and the other
                    // 512. The buffer of 8192 samples is as long as the largest size.
                    SvAnalysis::FFTAnalyser fft (256 << ((round + p) % 6), 128, SvAnalysis::WindowType::hann,
                                                 SvAnalysis::WindowNormalisation::none,
                                                 SvAnalysis::FFTAnalyser::GainNormalisation::none);
                    [[maybe_unused]] auto spectrum = fft.getRealSpectrum (audio, 44100.0, true);
                }
            });

    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back (
            [&]
            {
                // Each thread has an engine of its own, while the library behind them is shared;
                // that sharing is what is being tested.
                ZezevaruVectorEngine engine (configFolder(), builtLibrary());
                for (int round = 0; round < 2; ++round)
                    for (size_t f = 0; f < VectorEngine::allFeatures().size(); ++f)
                    {
                        const auto result = engine.analyse (loop, 44100.0, 97.0, VectorEngine::allFeatures()[f]);
                        if (result.vector != reference[f])
                            ++mismatches;
                    }
            });
    // The workers are joined before stop is set, so the planners keep running for as long as there
    // is analysis to disturb. Setting stop must come before joining the planners, whose loops have
    // no other end.
    for (auto& thread : threads)
        thread.join();
    stop = true;
    for (auto& planner : planners)
        planner.join();
    EXPECT_EQ (mismatches.load(), 0);
}

TEST (SoundSignatureLibraryTest, signatureTextsAreParsedStrictly)
{
    const auto& api = builtLibrary();
    ZezevaruVectorEngine engine (configFolder(), builtLibrary());
    auto& context = engine.contextFor (VectorFeature::harmony);
    // The context has to be created without error before analyse is called on it directly, as the
    // steps below do without the engine's own analyse.
    ASSERT_EQ (context.create().error, 0);
    const auto signature = context.analyse (chordLoop (0), 44100.0, 120.0).signature.toStdString();
    ASSERT_FALSE (signature.empty());
    const auto values = ZazizContext::vectorFromSignature (signature, api);
    ASSERT_EQ (values.values.size(), 192u);
    const auto same = context.libraryDistance (signature, signature);
    EXPECT_EQ (same.error, 0);
    // The distance of a signature to itself must be exactly 0 in the first output, while the
    // second may be off by rounding.
    EXPECT_EQ (same.firstOutput, 0.0f);
    EXPECT_NEAR (same.secondOutput, 0.0f, 1e-6f);

    // Gives the text to both parsers and demands that they agree on whether it is valid. True
    // means that both refused it and left their outputs null. The free functions are called either
    // way, so they also have to accept the null pointers a refusal leaves. A text that is accepted
    // must yield 192 or 704 values.
    const auto refused = [&] (const std::string& text)
    {
        float* floats = nullptr;
        size_t count = 0;
        XPX_ZAZIZ_JHLM_API_Signature* parsed = nullptr;
        const auto toFloats = api.signatureDeserializeToFloatArray (text.data(), text.size(), &floats, &count);
        const auto toSignature = api.signatureDeserialize (text.data(), text.size(), &parsed);
        api.freeFloatSignatureArray (floats);
        api.freeSignature (parsed);
        EXPECT_EQ (toFloats == 0, toSignature == 0) << text;
        EXPECT_TRUE (toFloats != 0 || count == 192 || count == 704) << text;
        return toFloats != 0 && toSignature != 0 && floats == nullptr && parsed == nullptr;
    };
    // Tries each proper beginning of a valid signature, from the empty text up to one character
    // short, so a cut at any place has to be noticed.
    for (size_t length = 0; length < signature.size(); ++length)
        EXPECT_TRUE (refused (signature.substr (0, length))) << "cut at " << length;

    // The fixed seed makes the sequence the same on each run, so a failing text can be produced
    // again.
    std::mt19937 random (11);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=:z\n\x01\xff";
    for (int i = 0; i < 3000; ++i)
    {
        // Every second text starts with zzs1: and the others are random from their first
        // character. Up to 1199 random characters follow, some of them outside the Base64
        // alphabet.
        std::string text = i % 2 == 0 ? "zzs1:" : "";
        const auto length = random() % 1200;
        for (size_t c = 0; c < length; ++c)
            text += alphabet[random() % alphabet.size()];
        // Texts of exactly a signature's length may be well-formed; they must not crash.
        if (text.size() != signature.size())
            EXPECT_TRUE (refused (text)) << text;
        else
            refused (text);
    }
}
