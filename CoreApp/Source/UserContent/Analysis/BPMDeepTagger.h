#pragma once

#include "UserContent/Analysis/DeepTagger.h"
#include "UserContent/Analysis/SvLoggerAnalysisReporter.h"

#include "Rhythm/RhythmAnalyser.h"

#include <map>
#include <memory>
#include <set>

class SvLogger;

/** The third tagger of the chain: loop or one-shot, and for loops the tempo, swing and rhythmic
    density, from the rhythm analysis; it also records the decoded file's format name. A MIDI
    file's tempo comes from its name. One tagger per analyser, used only on that analyser's
    thread: the rhythm analysis keeps per-file state between opening a file and its results. */
class BPMDeepTagger final : public DeepTagger
{
public:
    using GrooveInfo = SvAnalysis::RhythmAnalyser::GrooveInfo;
    using TempoOptions = SvAnalysis::RhythmAnalyser::TempoOptions;
    using AudioFileProperties = SvAnalysis::RhythmAnalyser::AudioFileProperties;

    /** The rhythm analysis the tagger drives: the analysis library's RhythmAnalyser in the
        product, a script in tests. */
    class TempoAnalysis
    {
    public:
        virtual ~TempoAnalysis() = default;
        virtual void setLogging (SvAnalysis::AnalysisReporter* reporter, bool verbose) = 0;
        virtual juce::Result openAudioFile (const SvAnalysis::DeepTaggerFileInfo& file) = 0;
        virtual AudioFileProperties getAudioFileProperties() const = 0;
        virtual void setSimpleConfig (int config) = 0;
        virtual void setTempoOptions (const TempoOptions& options) = 0;
        /** May throw a std::exception for audio it cannot analyse. */
        virtual juce::Result doTempoAnalysis (bool assumeFirstBeatAtStart, int hintBpm) = 0;
        virtual bool checkAnalysis() = 0;
        virtual GrooveInfo getResult() const = 0;
    };

    static std::unique_ptr<TempoAnalysis> makeRhythmAnalysis (
        SvAnalysis::TempoDetectorFactory detectors = SvAnalysis::makePlatformTempoDetectorFactory());

    /** @param logger the debug log; by default "Audio Analyzer Tagger" */
    explicit BPMDeepTagger (std::unique_ptr<TempoAnalysis> analysis = makeRhythmAnalysis(),
                            std::unique_ptr<SvLogger> logger = {});
    ~BPMDeepTagger() override;

    /** When a tempo analysis is requested for an audio or MIDI file. */
    bool shouldAnalyse (const CloudItem& item, const juce::String& path, CloudItemFlags flags) override;
    /** MIDI: "bpm" from the name. Audio: "format", then the verdict; fails with the analysis. */
    juce::Result analyse (const CloudItem& item, CloudItemFlags flags, CloudItemArchive& archive,
                          const SvAnalysis::DeepTaggerFileInfo& file) override;

    /** A preset from the first of the slow, medium and fast bits, or the item's own options. */
    void configureAnalyser (const CloudItem& item, CloudItemFlags flags);

    /** A one-shot gets its tag only; a loop its tag, "bpm", swing and density. */
    static void extractTempoResults (std::set<juce::Uuid>& tags, std::map<juce::String, juce::var>& attributes,
                                     const GrooveInfo& groove);
    static void writeFilePropertyAttributes (std::map<juce::String, juce::var>& attributes,
                                             const AudioFileProperties& properties);

    /** The tempo a MIDI file's name (without extension) gives: digits before "BPM" (any case),
        after a non-digit or the start, with at most one blank or "_" between; 0 when there is
        none or the number does not fit an int. */
    static int tempoFromMidiFileName (const juce::String& name);

private:
    std::unique_ptr<SvLogger> logger;
    SvLoggerAnalysisReporter reporter;
    std::unique_ptr<TempoAnalysis> analysis;
};
