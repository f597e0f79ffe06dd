#pragma once

#include "FakeTempoDetector.h"
#include "Rhythm/RhythmAnalyser.h"
#include "TestSignalGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// An analyser over a scripted detector, with its log lines kept for the checks.
class RhythmFixture : public ::testing::Test
{
protected:
    RhythmFixture() { analyser.setLogging (&reporter, true); }

    /** A mono buffer holding a quiet constant, so the loud part spans the whole file. */
    static juce::AudioBuffer<float> makeSound (double seconds, double rate, float level = 0.1f, int channels = 1)
    {
        juce::AudioBuffer<float> buffer (channels, (int) std::llround (seconds * rate));
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, buffer.getNumSamples());
        return buffer;
    }

    juce::Result open (juce::AudioBuffer<float> buffer, double rate, const juce::String& name)
    {
        sound = SvAnalysisTest::wrapBuffer (std::move (buffer), rate, "/samples/" + name + ".wav");
        return analyser.openAudioFile (sound->getInfo());
    }

    /** The quiet constant with a click at each scripted onset, so that the onsets the fake
        detector reports are attacks the analyser can hear. */
    juce::Result analyse (double seconds, const juce::String& name, int hint = 0, double rate = 8000.0)
    {
        auto buffer = makeSound (seconds, rate);
        for (double onset : script.onsetSeconds)
        {
            const auto start = (int) std::llround (onset * rate);
            for (int i = 0; i < (int) (0.02 * rate) && start + i < buffer.getNumSamples(); ++i)
                if (start + i >= 0)
                    buffer.addSample (0, start + i,
                                      0.5f * (i % 2 == 0 ? 1.0f : -1.0f) *
                                          std::exp (-(float) i / (float) (0.004 * rate)));
        }
        EXPECT_TRUE (open (std::move (buffer), rate, name).wasOk());
        return analyser.doTempoAnalysis (false, hint);
    }

    bool logged (const juce::String& text) const { return std::find (lines.begin(), lines.end(), text) != lines.end(); }

    SvAnalysisTest::FakeDetectorScript script;
    SvAnalysisTest::FakeDetectorLog log;
    std::vector<juce::String> lines, warnings;
    SvAnalysis::CallbackAnalysisReporter reporter{[this] (const juce::String& t) { lines.push_back (t); },
                                                  [this] (const juce::String& t) { warnings.push_back (t); },
                                                  {}};
    SvAnalysis::RhythmAnalyser analyser{SvAnalysisTest::makeFakeFactory (script, log)};
    std::unique_ptr<SvAnalysisTest::RenderedSound> sound;
};
