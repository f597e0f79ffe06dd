#pragma once

#include "UserContent/QuickTagger.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class LocalSampleDatabase;
class TSearchString;

namespace svsdk
{
class TagManager;
}
namespace tkf
{
class AppOptions;
}

/** Tags each new user-content file by its extension alone (audio containers, MIDI, instrument
    packs, synthesizer presets) while the indexer creates it. Tag names are resolved once, when
    the tagger is built; a tag added later is used from the next start. Built by the user-content
    facade; the indexer calls it on its worker thread, and the rules are only read then. */
class AutoTaggerLocal final : public QuickTagger
{
public:
    /** Builds the extension rules; the settings are not kept. */
    AutoTaggerLocal (svsdk::TagManager& tags, tkf::AppOptions& settings, LocalSampleDatabase& database);
    ~AutoTaggerLocal() override;

    /** A rule whose tag is the first tag of that name (letter case ignored); dropped with a
        warning when the tree has none. */
    void addRule (const juce::String& searchText, const juce::String& tagName);
    /** A rule for a fixed tag id, which need not be in the local tree; the invalid id is refused. */
    void addRule (const juce::String& searchText, const juce::Uuid& tagId);

    /** Assigns the tag of every rule that matches; a rule that did not compile never matches. */
    void tag (CloudItem& item) override;

    int getNumRules() const noexcept { return (int) rules.size(); }

private:
    struct Rule
    {
        std::unique_ptr<TSearchString> search;
        juce::Uuid tag;
    };

    void appendRule (const juce::String& searchText, const juce::Uuid& tagId);

    svsdk::TagManager& tags;
    LocalSampleDatabase& database;
    std::vector<Rule> rules;
};
