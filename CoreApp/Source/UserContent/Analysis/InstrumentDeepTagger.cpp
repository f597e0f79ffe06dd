/*
 * Copies the tags and tempo that the tagging rules yield for an item into the working archive,
 * without looking at the audio.
 */
#include "UserContent/Analysis/InstrumentDeepTagger.h"

#include "Search/BulkTaggerRules.h"

bool InstrumentDeepTagger::shouldAnalyse (const CloudItem&, const juce::String&, CloudItemFlags flags)
{
    return flags.test (CloudItemFlags::ANALYSE_INSTRUMENT);
}

juce::Result InstrumentDeepTagger::analyse (const CloudItem& item, CloudItemFlags, CloudItemArchive& archive,
                                            const SvAnalysis::DeepTaggerFileInfo&)
{
    const auto evaluation = rules.evaluateForItem (item);
    // Zero stands for no rule tempo, so an existing "bpm" stays.
    if (evaluation.bpm != 0.0)
        archive.attributes["bpm"] = evaluation.bpm;
    archive.tags.insert (evaluation.tags.begin(), evaluation.tags.end());
    return juce::Result::ok();
}
