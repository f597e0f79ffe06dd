#pragma once

#include "UserContent/Analysis/DeepTagger.h"
#include "UserContent/Analysis/SvLoggerAnalysisReporter.h"

#include "Key/KeyDetector.h"
#include "Key/KeyInfo.h"

#include <memory>
#include <set>
#include <vector>

class BulkTaggerRules;
class SvLogger;

namespace svsdk
{
class TagManager;
}

/** The second tagger of the chain: key tags from the key rules when they name a note, else
    from the audio's key analysis. The key tags are the children of the key tag, read once at
    construction, so tags added later are seen after a restart. One tagger per analyser, on
    that analyser's thread; the rules and the tag manager are shared and only read. */
class KeyDeepTagger final : public DeepTagger
{
public:
    /** The audio key analysis: the analysis library's PitchAnalyser in the product, a script in tests. */
    class KeyAnalysis
    {
    public:
        virtual ~KeyAnalysis() = default;
        virtual void setLogging (SvAnalysis::AnalysisReporter* reporter, bool verbose) = 0;
        /** May throw a std::exception for audio it cannot analyse (NaN). */
        virtual juce::Result analyseFile (const SvAnalysis::DeepTaggerFileInfo& file, bool skipTonalCheck) = 0;
        virtual SvAnalysis::KeyInfo getKeyInfo() const = 0;
    };

    /** The PitchAnalyser, off when the setting says so or the arguments hold "--disable-tonart". */
    static std::unique_ptr<KeyAnalysis>
    makePitchAnalysis (bool disabledSetting, const juce::StringArray& commandLine,
                       SvAnalysis::KeyDetectorFactory detectors = SvAnalysis::getDefaultKeyDetectorFactory());

    /** @param logger the debug log; by default "KeyDeepTagger" */
    KeyDeepTagger (svsdk::TagManager& tags, const BulkTaggerRules& keyRules, std::unique_ptr<KeyAnalysis> analysis,
                   std::unique_ptr<SvLogger> logger = {});
    ~KeyDeepTagger() override;

    /** When a key analysis is requested for an audio or MIDI file. */
    bool shouldAnalyse (const CloudItem& item, const juce::String& path, CloudItemFlags flags) override;
    /** Rules first, audio second; fails only when the audio key analysis fails. */
    juce::Result analyse (const CloudItem& item, CloudItemFlags flags, CloudItemArchive& archive,
                          const SvAnalysis::DeepTaggerFileInfo& file) override;

    /** The key tags named like the key's note and, when it has one, its mode; none for an
        inconclusive key. */
    std::set<juce::Uuid> resultsToTags (const SvAnalysis::KeyInfo& key) const;

private:
    struct KeyTag
    {
        juce::Uuid id;
        juce::String name;
        bool isNote;
    };

    const KeyTag* findKeyTag (const juce::Uuid& id) const;

    const BulkTaggerRules& rules;
    std::vector<KeyTag> keyTags; // the key tag's children, in the tag tree's order
    std::unique_ptr<SvLogger> logger;
    SvLoggerAnalysisReporter reporter;
    std::unique_ptr<KeyAnalysis> analysis;
};
