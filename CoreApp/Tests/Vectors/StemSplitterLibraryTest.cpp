// The stem splitter's loader over stand-in libraries with one defect each, and the separator
// over the scripted one and over the built library.
#include "Vectors/Stems/TonalStemSeparator.h"

#include "Support/ScriptedStemSplitter.h"
#include "KeySignals.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// The value depends on both channel and sample: channel 1, sample 10 holds 0.02 + 0.001 = 0.021.
// Swapped channels or a shift by one sample therefore show up in a comparison.
juce::AudioBuffer<float> channelsCountingUp (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float) (c + 1) * 0.01f + (float) i * 1e-4f);
    return buffer;
}

// Compares exactly, with no tolerance. The sizes are checked first so that the loops never read
// beyond b. A failed ASSERT leaves only this helper, and the calling test continues.
void expectSame (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, const juce::String& what)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels()) << what;
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples()) << what;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << what << " channel " << c << " sample " << i;
}
} // namespace

TEST (StemSplitterLibraryTest, eachDefectOfALibraryGivesTheLoadersTextAndNoSeparation)
{
    TemporaryFolder temp;
    const auto notALibrary = temp.getChildFile ("libnot.so");
    ASSERT_TRUE (notALibrary.replaceWithText ("plain text, not a shared object"));
    // Neither the file nor its lib folder exists yet; both are made further down, after the load
    // has failed.
    const auto missing = temp.getChildFile ("lib/libsv_stem_splitter.so");
    const auto missingSymbol = scriptedStemSplitterFile ("missing_symbol");

    const StemSplitterLibrary notOpened (notALibrary);
    EXPECT_FALSE (notOpened.isLoaded());
    // The dynamic loader's own words follow the path.
    EXPECT_TRUE (notOpened.getError().startsWith ("could not open " + notALibrary.getFullPathName() + ": "))
        << notOpened.getError();
    // Being longer than the fixed part means that the loader really gave a reason; a bare path and
    // colon would pass the check above.
    EXPECT_GT (notOpened.getError().length(), ("could not open " + notALibrary.getFullPathName() + ": ").length());

    struct Case
    {
        const StemSplitterLibrary& library;
        juce::String reason;
    };
    const Case cases[] = {
        {stemSplitterLibrary (missing), "not found: " + missing.getFullPathName()},
        {notOpened, notOpened.getError()},
        {stemSplitterLibrary (missingSymbol),
         "symbol svstems_version not found in " + missingSymbol.getFullPathName()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        EXPECT_FALSE (c.library.isLoaded());
        EXPECT_EQ (c.library.getError(), c.reason);
        // The function pointers must be null after any failed load, including the library that
        // could be opened but lacks one symbol, so none of them may be left half set.
        EXPECT_EQ (c.library.create, nullptr);
        EXPECT_EQ (c.library.separate, nullptr);
        EXPECT_FALSE (TonalStemSeparator::isAvailable (c.library));
        EXPECT_EQ (TonalStemSeparator::getUnavailableReason (c.library), c.reason);
        EXPECT_EQ (TonalStemSeparator::getVersion (c.library), "");
        // A separator may be built over a library that did not load. The problem surfaces only as
        // the error of separate, with empty stems.
        TonalStemSeparator separator (c.library);
        const auto stems = separator.separate (channelsCountingUp (2, 100), 44100.0);
        EXPECT_EQ (stems.error, "Tonal stems are not available: " + c.reason);
        EXPECT_EQ (stems.tonal.getNumSamples(), 0);
    }

    // A failed load is not tried again, even once the file is there.
    ASSERT_TRUE (missing.getParentDirectory().createDirectory());
    // A working library now lies at the path that failed before. Asking for that path again must
    // still give the remembered failure.
    ASSERT_TRUE (scriptedStemSplitterFile ("scripted").copyFileTo (missing));
    EXPECT_FALSE (stemSplitterLibrary (missing).isLoaded());

    const auto& scripted = scriptedStemSplitter();
    EXPECT_TRUE (scripted.isLoaded());
    EXPECT_EQ (scripted.getError(), "");
    EXPECT_EQ (TonalStemSeparator::getUnavailableReason (scripted), "");
    EXPECT_EQ (TonalStemSeparator::getVersion (scripted), "scripted 2.5");
}

TEST (StemSplitterLibraryTest, theProcessLibraryLivesInLibBesideTheExecutablesFolder)
{
    // For an executable /x/bin/tests the parent is /x/bin, its sibling is /x/lib, and the library
    // is expected at /x/lib/libsv_stem_splitter.so.
    const auto expected = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                              .getParentDirectory()
                              .getSiblingFile ("lib")
                              .getChildFile ("libsv_stem_splitter.so");
    EXPECT_EQ (StemSplitterLibrary::getDefaultLibraryFile(), expected);
    // Equal addresses show that get returns one shared object and not a new load on each call.
    EXPECT_EQ (&StemSplitterLibrary::get(), &StemSplitterLibrary::get());
    // The library may or may not be present beside the test's own folder, so the reason is checked
    // only when it is absent.
    if (! expected.existsAsFile())
    {
        EXPECT_EQ (TonalStemSeparator::getUnavailableReason(), "not found: " + expected.getFullPathName());
    }
}

TEST (TonalStemSeparatorTest, aSplitterThatCannotBeMadeFailsThatCallOnlyAndIsMadeOnceAfterwards)
{
    const auto& library = scriptedStemSplitter ("create_fails_once");
    ASSERT_TRUE (library.isLoaded()) << library.getError();
    const auto input = channelsCountingUp (2, 64);
    {
        // The inner scope ends the separator's life before the last check, which needs its
        // splitter to have been released.
        TonalStemSeparator separator (library);
        EXPECT_EQ (separator.separate (input, 44100.0).error, "The stem splitter could not be created");
        for (int run = 0; run < 3; ++run)
        {
            const auto stems = separator.separate (input, 44100.0);
            EXPECT_EQ (stems.error, "");
            expectSame (stems.other, input, "other");
        }
        // Three successful runs share one splitter, and the first, failed attempt is not counted.
        // Nothing may be destroyed while the separator lives.
        EXPECT_EQ (countersOf ("create_fails_once").created, 1);
        EXPECT_EQ (countersOf ("create_fails_once").destroyed, 0);
    }
    EXPECT_EQ (countersOf ("create_fails_once").destroyed, 1) << "released with the separator";
}

TEST (TonalStemSeparatorTest, aLibraryErrorIsTheResultAndTheSeparatorStaysUsable)
{
    TonalStemSeparator separator (scriptedStemSplitter ("separate_fails"));
    for (int run = 0; run < 2; ++run)
    {
        const auto stems = separator.separate (channelsCountingUp (1, 64), 44100.0);
        EXPECT_EQ (stems.error, "the scripted separation failed");
        EXPECT_EQ (stems.tonal.getNumSamples(), 0);
    }
    // One splitter made for two failing calls shows that an error from the library does not cause
    // it to be thrown away and made anew.
    EXPECT_EQ (countersOf ("separate_fails").created, 1);
    EXPECT_EQ (countersOf ("separate_fails").separated, 2);
}

TEST (TonalStemSeparatorTest, separatesAtMostTwoChannelsAndDerivesTheTonalPart)
{
    // Without arguments this sets the script back to handing the input through. The script is
    // shared by all users of the scripted library, so the test sets it before it relies on it.
    scriptStems();
    TonalStemSeparator separator (scriptedStemSplitter());

    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> input;
        // The channel count expected of the stems, which differs from the input's only for six
        // channels, where the first two are kept.
        int channels;
    };
    // Silence has no energy, so a share worked out by plain division would be 0 / 0; the expected
    // result is 0.
    juce::AudioBuffer<float> silent (2, 256);
    silent.clear();
    const Case cases[] = {
        {"six channels", channelsCountingUp (6, 300), 2},
        {"stereo", channelsCountingUp (2, 300), 2},
        {"mono", channelsCountingUp (1, 300), 1},
        {"silent", silent, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto stems = separator.separate (c.input, 44100.0);
        ASSERT_EQ (stems.error, "");
        // The scripted splitter hands the input back as other.
        juce::AudioBuffer<float> firstChannels (c.channels, c.input.getNumSamples());
        for (int ch = 0; ch < c.channels; ++ch)
            firstChannels.copyFrom (ch, 0, c.input, ch, 0, c.input.getNumSamples());
        // All five stems must have the same shape, even those that hold no sound.
        for (auto* stem : {&stems.vocals, &stems.bass, &stems.drums, &stems.other, &stems.tonal})
        {
            EXPECT_EQ (stem->getNumChannels(), c.channels);
            EXPECT_EQ (stem->getNumSamples(), c.input.getNumSamples());
        }
        expectSame (stems.other, firstChannels, "other");
        expectSame (stems.tonal, firstChannels, "tonal");
        EXPECT_EQ (stems.unexplainedShare, 0.0);
    }

    // Chosen stems: tonal is the input minus the drums alone; the residual of all four is what
    // they leave unexplained (here a quarter of every sample: 1/16 of the energy).
    juce::AudioBuffer<float> input (2, 100), vocals (2, 100), bass (2, 100), drums (2, 100), other (2, 100);
    // The values are all powers of two, so the sums are exact in float and can be compared without
    // a tolerance. Tonal is 1 - 0.25 = 0.75; adding up vocals, bass and other would give only 0.5,
    // so the two ways of deriving it cannot be confused.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 100; ++i)
        {
            input.setSample (c, i, 1.0f);
            vocals.setSample (c, i, 0.125f);
            bass.setSample (c, i, 0.125f);
            drums.setSample (c, i, 0.25f);
            other.setSample (c, i, 0.25f);
        }
    scriptStems (&vocals, &bass, &drums, &other);
    const auto stems = separator.separate (input, 44100.0);
    // Put back before the first ASSERT, so that a failure below cannot leave these stems in the
    // script for later tests.
    scriptStems();
    ASSERT_EQ (stems.error, "");
    auto tonal = input;
    tonal.applyGain (0.75f);
    expectSame (stems.tonal, tonal, "tonal");
    expectSame (stems.bass, bass, "bass");
    EXPECT_EQ (stems.unexplainedShare, 0.0625);
}

TEST (TonalStemSeparatorTest, refusesAudioThatIsNotThere)
{
    TonalStemSeparator separator (scriptedStemSplitter());
    // One fault at a time: a rate of zero, a negative rate, no channels, and no samples. All share
    // one message.
    const std::pair<juce::AudioBuffer<float>, double> cases[] = {
        {channelsCountingUp (2, 100), 0.0},
        {channelsCountingUp (2, 100), -44100.0},
        {juce::AudioBuffer<float> (0, 100), 44100.0},
        {juce::AudioBuffer<float> (2, 0), 44100.0},
    };
    for (const auto& [buffer, rate] : cases)
        EXPECT_EQ (separator.separate (buffer, rate).error, "No audio to separate")
            << buffer.getNumChannels() << " x " << buffer.getNumSamples() << " at " << rate;
}

TEST (TonalStemSeparatorTest, energyIsSummedInDoublePrecision)
{
    // 4096 squared is 2^24: a float sum stops growing there, adding ones.
    juce::AudioBuffer<float> buffer (2, 501);
    // Needed for the first sample of the second channel, which is not set below and must add
    // nothing to the sum.
    buffer.clear();
    buffer.setSample (0, 0, 4096.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 1; i < 501; ++i)
            buffer.setSample (c, i, -1.0f);
    // Samples 1 to 500 in two channels give 1000 ones, as -1 squared is 1, so the exact total is
    // 16778216. A sum kept in float would remain at 16777216.
    EXPECT_EQ (TonalStemSeparator::energyOf (buffer), 16777216.0 + 1000.0);
    EXPECT_EQ (TonalStemSeparator::energyOf (juce::AudioBuffer<float> (0, 10)), 0.0);
    EXPECT_EQ (TonalStemSeparator::energyOf (juce::AudioBuffer<float> (2, 0)), 0.0);
}

TEST (TonalStemSeparatorTest, theBuiltLibrarySeparatesAMixIntoStemsThatAddUp)
{
    const auto& built = stemSplitterLibrary (juce::File (SV_STEM_SPLITTER_LIBRARY));
    ASSERT_TRUE (built.isLoaded()) << built.getError();
    EXPECT_EQ (TonalStemSeparator::getVersion (built), "hpss 1.0, no vocal stem");

    SvAnalysisTest::ChordProgressionSpec spec;
    // Bass and drums are mixed in so that the checks on those two stems have something to find.
    spec.withBass = true;
    spec.drums = SvAnalysisTest::DrumLevel::minus12dB;
    spec.seconds = 2.0;
    spec.numChannels = 2;
    const auto mix = SvAnalysisTest::renderChordProgression (spec);

    TonalStemSeparator separator (built);
    const auto stems = separator.separate (mix, 44100.0);
    ASSERT_EQ (stems.error, "");
    // The four stems must account for the mix up to a thousandth of its energy; unlike the
    // scripted cases, real filtering is not expected to be exact.
    EXPECT_LT (stems.unexplainedShare, 0.001);
    // This library announces that it has no vocal stem, so the vocals must be exactly silent and
    // not just faint.
    EXPECT_EQ (TonalStemSeparator::energyOf (stems.vocals), 0.0);
    EXPECT_GT (TonalStemSeparator::energyOf (stems.drums), 0.0);
    EXPECT_GT (TonalStemSeparator::energyOf (stems.bass), 0.0);
    EXPECT_GT (TonalStemSeparator::energyOf (stems.tonal), TonalStemSeparator::energyOf (stems.drums));
}
