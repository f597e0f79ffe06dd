#pragma once

#include "UserContent/Analysis/DeepTagger.h"

#include <functional>
#include <map>
#include <memory>

class SvLogger;

namespace SvAnalysis
{
class FeatureExtractor;
}

/** The fourth tagger of the chain: the file's audio features and, from them, the measured
    "audio_" attributes. It decides loop or one-shot from the loop tag, so it runs after the
    tempo tagger. Borrows its analyser's feature extractor; one tagger per analyser, on that
    analyser's thread. */
class FeatureDeepTagger final : public DeepTagger
{
public:
    /** Fills the feature map of one decoded file, without the per-frame series. */
    using Extraction = std::function<juce::Result (const SvAnalysis::DeepTaggerFileInfo&, SvAnalysis::FeatureMap&)>;

    /** @param logger the debug log; by default "Audio Feature Analyser" */
    explicit FeatureDeepTagger (SvAnalysis::FeatureExtractor& extractor, std::unique_ptr<SvLogger> logger = {});
    explicit FeatureDeepTagger (Extraction extraction, std::unique_ptr<SvLogger> logger = {});
    ~FeatureDeepTagger() override;

    /** When features are requested for a file of the analysis list's audio extensions. */
    bool shouldAnalyse (const CloudItem& item, const juce::String& path, CloudItemFlags flags) override;
    /** Reuses features of the current analysis version, else extracts them; fails with the extraction. */
    juce::Result analyse (const CloudItem& item, CloudItemFlags flags, CloudItemArchive& archive,
                          const SvAnalysis::DeepTaggerFileInfo& file) override;

private:
    Extraction extract;
    std::unique_ptr<SvLogger> logger;
};

/** Sets "audio_<name>" for every measured attribute whose feature the map holds and which applies
    to this kind of sound (swing and rhythmic density to loops only), replacing earlier values. */
void addFeaturesToAudioAttributes (const SvAnalysis::FeatureMap& features,
                                   std::map<juce::String, juce::var>& attributes, bool isLoop);
