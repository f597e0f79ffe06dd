#pragma once

#include "UserContent/Analysis/DeepTagger.h"

#include "DNN.h"
#include "FeatureTranslator.h"
#include "InstrumentTagChoice.h"

#include <memory>

class SvLogger;

namespace SvAnalysis
{
class FeatureExtractor;
}
namespace svsdk
{
class TagManager;
}

/** The model-based step of the tagger chain: from a file's audio features the instrument
    network chooses up to four instrument tags, which replace the instrument tags of the
    file's record. Files that already carry one of the specific instrument tags that the
    network does not judge well (strings, wind, tuned percussion...) are left alone.

    The network, its description, "tags.xml" and the tag tree are read once, at construction.
    Each analyser owns one and calls it on its own thread; the tag manager is shared and
    guards itself. */
class AIDeepTagger : public DeepTagger
{
public:
    /** Loads the network (its description beside it) and pairs its labels with the tags of
        "tags.xml" by normalised name. Throws std::runtime_error: the network's and the
        description's errors, "Error - can't load XML file <path>" for a missing or
        unparsable tags file and "Error loading analyser labels from <path>" for one
        without entries. The name is not kept. Logs to the debug log "AI Analyser" unless
        another log is given. */
    AIDeepTagger (SvAnalysis::FeatureExtractor& extractor, svsdk::TagManager& tagManager, const juce::File& networkFile,
                  const juce::File& tagsFile, const juce::String& name, SvLogger* log = nullptr);
    ~AIDeepTagger() override;

    /** Requested by bit 42 for a path with an audio extension. */
    bool shouldAnalyse (const CloudItem& item, const juce::String& path, CloudItemFlags flags) override;

    /** Features (reused when computed by this analysis version, else extracted), the skip
        test, the network, the choice; the record's instrument tags are replaced only when a
        tag was chosen. Throws for a missing feature or an input list of the wrong length. */
    juce::Result analyse (const CloudItem& item, CloudItemFlags flags, CloudItemArchive& record,
                          const SvAnalysis::DeepTaggerFileInfo& info) override;

    /** The names of the specific instrument tags that make a file skipped. */
    static const juce::StringArray& getSkipNames();

    const InstrumentTagChoice::LabelTags& getLabelTags() const noexcept { return labelTags; }
    const std::vector<juce::Uuid>& getSkipTagIds() const noexcept { return skipTagIds; }

private:
    void cacheTags (const juce::File& tagsFile);
    /** Keeps the record's features when this analysis version made them, else extracts them
        into it; a failed extraction is logged and returned. */
    juce::Result useFeaturesOfThisVersion (CloudItemArchive& record, const SvAnalysis::DeepTaggerFileInfo& info);

    // Set once at construction.
    SvAnalysis::FeatureExtractor& extractor;
    svsdk::TagManager& tagManager;
    DNN model;
    FeatureTranslator translator;
    std::unique_ptr<SvLogger> ownLogger;
    SvLogger& logger;
    std::vector<juce::Uuid> instrumentTagIds;
    std::vector<juce::Uuid> skipTagIds;
    InstrumentTagChoice::LabelTags labelTags;
    InstrumentTagChoice::Ancestors ancestors;

    // Analysing thread only.
    bool reportedLabelWithoutTag = false;

    JUCE_DECLARE_NON_COPYABLE (AIDeepTagger)
};
