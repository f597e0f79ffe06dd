/*
 * Checks the project's onset detector against the aubio library by running both over the same mono
 * samples and comparing their onset positions for equality, with no tolerance. Rendered sounds are
 * mixed down and padded, then fed hop by hop to a fresh detector of each kind, so no state carries
 * over between sounds. The comparison holds only while both sides share window, hop, rate, silence
 * level and minimum onset gap. A second test covers the sizes for which creation must give null.
 */
#include "Rhythm/Platform/HfcOnsetDetector.h"

#include "TestSignalGenerator.h"

#include <aubio/aubio.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace SvAnalysisTest;

namespace
{
constexpr int window = 512, hop = 128, rate = 22050;

std::vector<float> monoOf (const RenderedSound& sound)
{
    std::vector<float> mono ((size_t) sound.buffer.getNumSamples(), 0.0f);
    for (int c = 0; c < sound.buffer.getNumChannels(); ++c)
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] += sound.buffer.getSample (c, (int) i) / (float) sound.buffer.getNumChannels();
    // Adds 385 to 512 zeros and ends on a whole number of hops, so the feeding loops drop no
    // sample: 1000 samples leave 104 over, get 408 more and become 1408, which is 11 hops.
    mono.resize (mono.size() + (size_t) (window - (int) mono.size() % hop), 0.0f);
    return mono;
}

std::vector<juce::int64> aubioOnsets (const std::vector<float>& mono)
{
    std::unique_ptr<aubio_onset_t, void (*) (aubio_onset_t*)> onset (new_aubio_onset ("hfc", window, hop, rate),
                                                                     del_aubio_onset);
    aubio_onset_set_silence (onset.get(), -70.0f);
    aubio_onset_set_minioi_ms (onset.get(), 30.0f);
    // The input holds one hop, not a window, because aubio keeps the overlapping earlier samples
    // itself.
    std::unique_ptr<fvec_t, void (*) (fvec_t*)> input (new_fvec (hop), del_fvec), output (new_fvec (1), del_fvec);
    std::vector<juce::int64> onsets;
    for (size_t start = 0; start + hop <= mono.size(); start += hop)
    {
        std::copy (mono.begin() + (long) start, mono.begin() + (long) start + hop, input->data);
        aubio_onset_do (onset.get(), input.get(), output.get());
        if (output->data[0] > 0.0f)
            onsets.push_back ((juce::int64) aubio_onset_get_last (onset.get()));
    }
    return onsets;
}

std::vector<juce::int64> ownOnsets (const std::vector<float>& mono)
{
    // The level and gap must equal those set in aubioOnsets, or the lists may differ for that
    // reason alone.
    const auto detector = SvAnalysis::HfcOnsetDetector::create (window, hop, rate, -70.0f, 30.0f);
    EXPECT_NE (detector, nullptr);
    std::vector<juce::int64> onsets;
    // The null check is repeated here because EXPECT_NE does not stop the function; a failed
    // creation then returns an empty list instead of crashing.
    for (size_t start = 0; detector != nullptr && start + hop <= mono.size(); start += hop)
        if (juce::int64 onset = 0; detector->process (mono.data() + start, onset))
            onsets.push_back (onset);
    return onsets;
}
} // namespace

// The phase-free front end must find exactly aubio's "hfc" onsets, including a sound that is
// loud from its first sample and one that starts after silence.
TEST (HfcOnsetDetectorTest, findsExactlyAubiosOnsets)
{
    LoopSpec spec;
    spec.bpm = 131.0;
    spec.bars = 2;
    // monoOf does not resample, so the sounds must be rendered at the detectors' rate.
    spec.sampleRate = rate;
    std::vector<std::unique_ptr<RenderedSound>> sounds;
    sounds.push_back (renderDrumLoop (DrumStyle::breakbeat, spec));
    sounds.push_back (renderDrumLoop (DrumStyle::sixteenthTriplets, spec));
    sounds.push_back (renderClickTrack (spec));
    sounds.push_back (renderOneShot (OneShotKind::pad, 2.0, rate, 2, "Pad"));
    sounds.push_back (renderOneShot (OneShotKind::snare, 0.5, rate, 1, "Snare"));

    for (const auto& sound : sounds)
    {
        const auto mono = monoOf (*sound);
        const auto expected = aubioOnsets (mono);
        // Without this, two empty lists would count as agreement.
        EXPECT_FALSE (expected.empty()) << sound->path;
        EXPECT_EQ (ownOnsets (mono), expected) << sound->path;
    }

    // Leading silence: the first onset is found by the peak picker, not at the start.
    auto delayed = monoOf (*sounds[0]);
    // The extra 17 samples shift the sound off the hop grid. Both loops then skip the last 17
    // samples, which are padding zeros.
    delayed.insert (delayed.begin(), (size_t) (10 * hop + 17), 0.0f);
    EXPECT_EQ (ownOnsets (delayed), aubioOnsets (delayed));
}

TEST (HfcOnsetDetectorTest, impossibleSizesGiveNoDetector)
{
    EXPECT_EQ (SvAnalysis::HfcOnsetDetector::create (512, 0, rate, -70.0f, 30.0f), nullptr);
    // The hop may not exceed the window.
    EXPECT_EQ (SvAnalysis::HfcOnsetDetector::create (128, 512, rate, -70.0f, 30.0f), nullptr);
    EXPECT_EQ (SvAnalysis::HfcOnsetDetector::create (1, 1, rate, -70.0f, 30.0f), nullptr);
    EXPECT_EQ (SvAnalysis::HfcOnsetDetector::create (512, 128, 0, -70.0f, 30.0f), nullptr);
}
