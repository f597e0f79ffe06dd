#pragma once

#include "AudioFileDecoder.h"
#include "Features/FeatureExtractor.h"
#include "Key/PitchAnalyser.h"
#include "Rhythm/RhythmAnalyser.h"

/** What sv-analyse reports of a file. */
enum class AnalysisKind
{
    tempo,
    key,
    features
};

/** One analysis thread's analysers, configured as the core's taggers configure theirs and reused
    file after file, like the analysis pool's. Turns a decoded file into the tab-separated answer
    fields of one output line. Used by one thread at a time.
*/
class FileAnalysers
{
public:
    explicit FileAnalysers (bool writeFeatureFiles);

    /** The fields after the path; fails with the analyser's message or an exception's text. */
    juce::Result analyse (AnalysisKind kind, const DecodedAudioFile& file, juce::String& fields);

    /** bpm, "loop"/"one-shot", groove, swing, density: the tempo tagger's default analysis. */
    juce::Result analyseTempo (const DecodedAudioFile& file, juce::String& fields);
    /** key name or "-", conclusive, mode, tuning: the key tagger's analysis, tonal check on. */
    juce::Result analyseKey (const DecodedAudioFile& file, juce::String& fields);
    /** name=value of every summary feature; also the .features.json file when asked. */
    juce::Result analyseFeatures (const DecodedAudioFile& file, juce::String& fields);

private:
    bool writeFeatureFiles;
    SvAnalysis::RhythmAnalyser rhythm;
    SvAnalysis::PitchAnalyser pitch{false, {}};
    SvAnalysis::FeatureExtractor extractor;
};
