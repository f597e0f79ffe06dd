#pragma once

#include "Rhythm/TempoDetector.h"

#include <cmath>
#include <memory>
#include <vector>

// A scripted tempo detector that records how the analyser drives it.
namespace SvAnalysisTest
{

struct FakeDetectorScript
{
    std::vector<double> onsetSeconds; // file time; the fake adds the analyser's silent lead-in
    float estimate = 0.0f;
    int resultCode = 0;
    bool failCreation = false;
};

struct FakeDetectorLog
{
    int creations = 0, resets = 0, blocks = 0, finishes = 0;
    int lastSampleRate = 0, lastChannels = 0;
    bool fedOnlyFinite = true;
    float loudestFed = 0.0f;
    std::vector<float> lastBlock; // the first channel of the last block fed
};

class FakeTempoDetector final : public SvAnalysis::TempoDetector
{
public:
    static constexpr int leadInSamples = 4 * 1024;

    FakeTempoDetector (const FakeDetectorScript& s, FakeDetectorLog& l, int rate, int channels)
        : script (s), log (l), sampleRate (rate), numChannels (channels)
    {
    }

    void setBeatMusicOption (bool) override {}
    void reset() override { ++log.resets; }

    void preAnalysis (const float* const* channels, int numFrames) override
    {
        ++log.blocks;
        log.lastBlock.assign (channels[0], channels[0] + numFrames);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
            {
                if (! std::isfinite (channels[c][i]))
                    log.fedOnlyFinite = false;
                else
                    log.loudestFed = std::max (log.loudestFed, std::abs (channels[c][i]));
            }
    }

    void finishPreAnalysis (bool) override { ++log.finishes; }
    float getInitialBpmEstimate() override { return script.estimate; }

    int getPreAnalysisResult (std::vector<juce::int64>& positions) override
    {
        positions.clear();
        for (double t : script.onsetSeconds)
            positions.push_back ((juce::int64) std::llround (t * sampleRate) + leadInSamples);
        return script.resultCode;
    }

private:
    const FakeDetectorScript& script;
    FakeDetectorLog& log;
    int sampleRate, numChannels;
};

/** A factory whose detectors follow the script and write to the log (both outlive the analyser). */
inline SvAnalysis::TempoDetectorFactory makeFakeFactory (const FakeDetectorScript& script, FakeDetectorLog& log)
{
    return [&script, &log] (int rate, int channels, int, float) -> std::unique_ptr<SvAnalysis::TempoDetector>
    {
        ++log.creations;
        log.lastSampleRate = rate;
        log.lastChannels = channels;
        if (script.failCreation)
            return nullptr;
        return std::make_unique<FakeTempoDetector> (script, log, rate, channels);
    };
}

/** Onset times on a grid of the given beat fraction at a tempo, for a length in seconds. */
inline std::vector<double> gridOnsets (double bpm, double seconds, double beatFraction = 1.0)
{
    std::vector<double> times;
    const double step = 60.0 / bpm * beatFraction;
    for (double t = 0.0; t < seconds - 1e-9; t += step)
        times.push_back (t);
    return times;
}

} // namespace SvAnalysisTest
