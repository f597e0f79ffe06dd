#pragma once

#include "AudioFileDecoder.h"
#include "Features/FeatureExtractor.h"
#include "Key/PitchAnalyser.h"
#include "Rhythm/RhythmAnalyser.h"

#include <memory>

/** What sv-analyse reports of a file. */
enum class AnalysisKind
{
    tempo,
    key,
    features,
    instrument
};

/** One analysis thread's analysers, configured as the core's taggers configure theirs and reused
    file after file, like the analysis pool's. Turns a decoded file into the tab-separated answer
    fields of one output line. Used by one thread at a time.
*/
class FileAnalysers
{
public:
    /** With an instrument network file, loads that network, its description and the
        "tags.xml" beside it; throws std::runtime_error with the loading failure. */
    explicit FileAnalysers (bool writeFeatureFiles, const juce::File& instrumentModel = {});
    ~FileAnalysers();

    /** The fields after the path; fails with the analyser's message or an exception's text. */
    juce::Result analyse (AnalysisKind kind, const DecodedAudioFile& file, juce::String& fields);

    /** bpm, "loop"/"one-shot", groove, swing, density: the tempo tagger's default analysis. */
    juce::Result analyseTempo (const DecodedAudioFile& file, juce::String& fields);
    /** key name or "-", conclusive, mode, tuning: the key tagger's analysis, tonal check on. */
    juce::Result analyseKey (const DecodedAudioFile& file, juce::String& fields);
    /** name=value of every summary feature; also the .features.json file when asked. */
    juce::Result analyseFeatures (const DecodedAudioFile& file, juce::String& fields);

    /** Each chosen instrument label with its confidence ("KICK (085%)"), or "-" when the
        instrument tagger would discard the results: the tagger's features, translator,
        network and choice, without an ancestor map (the model's labels are siblings). */
    juce::Result analyseInstrument (const DecodedAudioFile& file, juce::String& fields);

    /** Sends the rhythm and pitch analysers' lines, verbose ones too, to the reporter (not
        owned; nullptr stops them). */
    void setTrace (SvAnalysis::AnalysisReporter* reporter);

    /** The shipped instrument network: the build's or installation's asset. */
    static juce::File getShippedInstrumentModel();

private:
    struct InstrumentModel;
    std::unique_ptr<InstrumentModel> instrument;
    bool writeFeatureFiles;
    SvAnalysis::RhythmAnalyser rhythm;
    SvAnalysis::PitchAnalyser pitch{false, {}};
    SvAnalysis::FeatureExtractor extractor;
};
