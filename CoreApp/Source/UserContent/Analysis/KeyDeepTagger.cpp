/*
 * Looks for a key in the item's rule tags first, unless the request leaves the name out, and turns
 * to the audio only when no note was found there. Both ways rest on the key tags cached by the
 * constructor: rule tags are looked up by id, a detected key by name. PitchAnalysis adapts the
 * library's PitchAnalyser to the interface the tagger drives, where analyseFile must succeed
 * before getKeyInfo is asked for the result.
 */
#include "UserContent/Analysis/KeyDeepTagger.h"

#include "Databases/Items/CloudItem.h"
#include "Files/SvFileExtensions.h"
#include "Key/PitchAnalyser.h"
#include "Logging/SvDebugLogger.h"
#include "Search/BulkTaggerRules.h"
#include "Signal/SignalUtilities.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

namespace
{
class PitchAnalysis final : public KeyDeepTagger::KeyAnalysis
{
public:
    PitchAnalysis (bool disabled, const juce::StringArray& commandLine, SvAnalysis::KeyDetectorFactory detectors)
        : analyser (disabled, commandLine, std::move (detectors))
    {
    }

    void setLogging (SvAnalysis::AnalysisReporter* reporter, bool verbose) override
    {
        analyser.setLogging (reporter, verbose);
    }
    juce::Result analyseFile (const SvAnalysis::DeepTaggerFileInfo& file, bool skipTonalCheck) override
    {
        return analyser.analyseFile (file, skipTonalCheck);
    }
    SvAnalysis::KeyInfo getKeyInfo() const override { return analyser.getKeyInfo(); }

private:
    SvAnalysis::PitchAnalyser analyser;
};
} // namespace

std::unique_ptr<KeyDeepTagger::KeyAnalysis> KeyDeepTagger::makePitchAnalysis (bool disabledSetting,
                                                                               const juce::StringArray& commandLine,
                                                                               SvAnalysis::KeyDetectorFactory detectors)
{
    return std::make_unique<PitchAnalysis> (disabledSetting, commandLine, std::move (detectors));
}

// The reporter binds to the logger, so the logger must stay declared before it. The analysis is
// declared last and is thus destroyed before the reporter whose address it was given.
KeyDeepTagger::KeyDeepTagger (svsdk::TagManager& tags, const BulkTaggerRules& keyRules,
                              std::unique_ptr<KeyAnalysis> keyAnalysis, std::unique_ptr<SvLogger> debugLogger)
    : rules (keyRules),
      logger (debugLogger != nullptr ? std::move (debugLogger) : std::make_unique<SvDebugLogger> ("KeyDeepTagger")),
      reporter (*logger),
      analysis (std::move (keyAnalysis))
{
    for (const auto& id : tags.getTagIdsWithParent (CommonTag::keyTagId))
    {
        const auto name = tags.getTagWithId (id).name;
        keyTags.push_back ({id, name, SvAnalysis::isNoteName (name)});
    }
    // The analysis may be null; the tagger then works from the rules alone.
    if (analysis != nullptr)
        analysis->setLogging (&reporter, true);
}

KeyDeepTagger::~KeyDeepTagger() = default;

bool KeyDeepTagger::shouldAnalyse (const CloudItem&, const juce::String& path, CloudItemFlags flags)
{
    // Either request is enough to run; analyse later uses the second one to skip the rules.
    return (flags.test (CloudItemFlags::ANALYSE_PITCH) || flags.test (CloudItemFlags::ANALYSE_PITCH_NOFILENAME)) &&
           (Sv::hasAudioExtension (path, true) || Sv::hasMidiExtension (path));
}

// The pointer leads into keyTags and stays valid because only the constructor fills that vector.
// Null means the tag is not a key tag.
const KeyDeepTagger::KeyTag* KeyDeepTagger::findKeyTag (const juce::Uuid& id) const
{
    for (const auto& tag : keyTags)
        if (tag.id == id)
            return &tag;
    return nullptr;
}

juce::Result KeyDeepTagger::analyse (const CloudItem& item, CloudItemFlags flags, CloudItemArchive& archive,
                                     const SvAnalysis::DeepTaggerFileInfo& file)
{
    const auto fileName = item.getFileName();
    if (! flags.test (CloudItemFlags::ANALYSE_PITCH_NOFILENAME))
    {
        const auto ruleTags = rules.evaluateForItem (item).tags; // in uuid order
        bool noteNamed = false;
        for (const auto& id : ruleTags)
            if (const auto* keyTag = findKeyTag (id))
            {
                logger->debug ("Matched key tag <" + keyTag->name + "> from filename " + fileName);
                noteNamed = noteNamed || keyTag->isNote;
            }
        // A mode without a note does not settle the key. With a note, all the rule tags go in, the
        // mode included; without one, none of them is kept and the audio decides.
        if (noteNamed)
        {
            archive.tags.insert (ruleTags.begin(), ruleTags.end());
            return juce::Result::ok();
        }
    }
    logger->debug ("No key tags found in filename " + fileName + ", attempting audio key analysis.");

    // With no audio to analyse, or no analysis to do it, finding no key is a success, so the chain
    // goes on.
    if (Sv::hasMidiExtension (fileName) || analysis == nullptr)
        return juce::Result::ok();

    try
    {
        const auto result = analysis->analyseFile (file, flags.test (CloudItemFlags::ANALYSE_PITCH_NOTONALCHECK));
        if (result.failed())
            return result;
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (e.what());
    }
    const auto found = resultsToTags (analysis->getKeyInfo());
    archive.tags.insert (found.begin(), found.end());
    return juce::Result::ok();
}

std::set<juce::Uuid> KeyDeepTagger::resultsToTags (const SvAnalysis::KeyInfo& key) const
{
    std::set<juce::Uuid> found;
    if (! key.isConclusive)
        return found;
    const auto note = SvAnalysis::KeyInfo::noteNames[key.rootPitchClass];
    // Mode 0 gives an empty name, which the loop below must not compare, or a tag with an empty
    // name would match.
    const auto mode = key.mode != 0 ? SvAnalysis::KeyInfo::typeNames[key.mode] : juce::String();
    for (const auto& tag : keyTags)
        if (tag.name.equalsIgnoreCase (note) || (mode.isNotEmpty() && tag.name.equalsIgnoreCase (mode)))
            found.insert (tag.id);
    return found;
}
