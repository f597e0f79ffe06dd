#pragma once

#include "Analysis/DeepTaggerFileInfo.h"
#include "Databases/CloudItemArchive.h"
#include "Databases/CloudItemFlags.h"

class CloudItem;

/** One step of the analyser's tagger chain: it decides from the item and the requested
    analysis whether it runs, and adds what it finds to the working archive. Owned by one
    UcAnalyser and called only on the thread that uses that analyser. */
class DeepTagger
{
public:
    virtual ~DeepTagger() = default;

    /** Whether this tagger runs for the item with these requests. */
    virtual bool shouldAnalyse (const CloudItem& item, const juce::String& path, CloudItemFlags flags) = 0;

    /** Adds tags, attributes and features to the archive; a failed result stops the chain. A
        file without audio arrives with no bytes and no buffer. */
    virtual juce::Result analyse (const CloudItem& item, CloudItemFlags flags, CloudItemArchive& archive,
                                  const SvAnalysis::DeepTaggerFileInfo& file) = 0;
};
