#pragma once

#include "Logging/SvDebugLogger.h"
#include "Search/BulkTaggerRules.h"

#include <juce_core/juce_core.h>

#include <map>

namespace svsdk
{
class TagManager;
}

/** The two rule sets of the analysis taggers: key rules (key tags from names) and tag rules
    (instrument and format tags). Both come from archives built into the program; the tag set
    also takes the user's files from the "rules" folder of the product's files folder, a user
    file replacing a built-in one of the same (case-blind) name. A set is its files' rules in
    the order of their lower-cased names.

    Built on the message thread by the user-content facade before its worker starts; read only
    afterwards, by any number of analysis threads. */
class DeepTaggerRules
{
public:
    /** Builds both sets; problems are logged, never thrown.
        @param rulesFolder where user files are looked for; by default the product's "rules" */
    explicit DeepTaggerRules (svsdk::TagManager& tags, juce::File rulesFolder = {});

    void load (const char* data, size_t size, BulkTaggerRules& rules, bool withUserData);
    /** The .txt entries of the zip archive, keyed by their lower-cased names. */
    static std::map<juce::String, juce::String> loadEmbeddedDataFromZipAsStrings (const char* data, size_t size);
    void loadUserProvidedData (std::map<juce::String, juce::String>& files);

    /** The default user folder: "rules" in the product's files folder. */
    static juce::File getDefaultRulesFolder();

    BulkTaggerRules keyRules;
    BulkTaggerRules tagRules;

private:
    svsdk::TagManager& tagManager;
    juce::File rulesFolder;
    SvDebugLogger logger{"rules_loader"};

    JUCE_DECLARE_NON_COPYABLE (DeepTaggerRules)
};
