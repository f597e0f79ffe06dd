#pragma once

#include "Rhythm/TempoDetector.h"
#include "SelfCheck/TestSuite.h"

#include <functional>

/** A manual report, not a judgement: for every audio file directly in the folder that
    SV_BPM_CHECK_DIR names, prints what the tempo analyser chooses, what the platform tempo
    detector estimates on its own, the choice without the bar-length rule, and how well each
    whole tempo from 40 to 240 BPM fits the file. A step fails only when its file cannot be read.
    Message thread; each file's report is made within one poll. */
class RhythmAnalysisCheckSuite : public TestSuite
{
public:
    /** Receives each report line, without its newline. */
    using LineSink = std::function<void (const juce::String&)>;

    /** Prints to standard output, each line flushed, over the platform's tempo detector. */
    RhythmAnalysisCheckSuite();
    RhythmAnalysisCheckSuite (LineSink sink, SvAnalysis::TempoDetectorFactory detectorFactory);

    juce::String name() const override { return "RhythmAnalysisCheckSuite"; }
    bool isManual() const override { return true; }
    void setUpFixture() override;
    void tearDownFixture() override {}
    Steps createSteps() override;

    static constexpr const char* folderVariable = "SV_BPM_CHECK_DIR";

private:
    const LineSink sink;
    const SvAnalysis::TempoDetectorFactory detectorFactory;
    juce::Array<juce::File> files;
};
