#pragma once

#include "UserContent/Analysis/DeepTagger.h"

class BulkTaggerRules;

/** The first tagger of the chain: applies the tagging rules (instrument and format words of
    the built-in and the user's rule files) to the item's name and path. The rules are shared
    by every analyser and only read here; one tagger per analyser, on that analyser's thread. */
class InstrumentDeepTagger final : public DeepTagger
{
public:
    explicit InstrumentDeepTagger (const BulkTaggerRules& tagRules) : rules (tagRules) {}

    /** When rule tagging is requested. */
    bool shouldAnalyse (const CloudItem& item, const juce::String& path, CloudItemFlags flags) override;
    /** Adds the tags of every matching rule; the last non-zero rule tempo becomes "bpm". Never fails. */
    juce::Result analyse (const CloudItem& item, CloudItemFlags flags, CloudItemArchive& archive,
                          const SvAnalysis::DeepTaggerFileInfo& file) override;

private:
    const BulkTaggerRules& rules;
};
