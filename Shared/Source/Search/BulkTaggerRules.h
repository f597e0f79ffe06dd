#pragma once

#include "Logging/SvDebugLogger.h"
#include "Search/TSearchString.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <set>
#include <vector>

class CloudItem;
class LocalSampleDatabase;

namespace svsdk
{
class TagManager;
}

/** Tagging rules, one per line: a search in the search language, then comma-separated
    actions (tag uuids, tag names, "bpm:<tempo>"). Every item a rule's search matches gets its
    tags and tempo. Rules have no product database, so "release" is a file-name term there.

    Loaded once by the owner before any evaluation; evaluation only reads the rules and may run
    on several analysis threads at once. Messages go to the debug log "bulk_tagger_rules". */
class BulkTaggerRules
{
public:
    class ActionOnMatch
    {
    public:
        void addTag (const juce::Uuid& tag) { tags.push_back (tag); }
        void setBpm (double tempo) { bpm = tempo; }

        std::vector<juce::Uuid> tags;
        double bpm = 0.0;
    };

    class SearchActionPair
    {
    public:
        SearchActionPair (std::unique_ptr<TSearchString> rule, const ActionOnMatch& action)
            : search (std::move (rule)), tags (action.tags), bpm (action.bpm)
        {
        }

        std::unique_ptr<TSearchString> search;
        std::vector<juce::Uuid> tags;
        double bpm = 0.0;
    };

    struct Evaluation
    {
        std::set<juce::Uuid> tags;
        /** 0 when no matching rule sets a tempo; else the last one's. */
        double bpm = 0.0;
    };

    /** Tempos outside [minimumBpm, maximumBpm) are refused. */
    static constexpr double minimumBpm = 10.0, maximumBpm = 1000.0;

    BulkTaggerRules();

    /** Parses the text and appends its rules. The database (may be null) is the one "exacttag"
        and "sha" read; without one, lines containing "tag:" are dropped (logged). Stops at the
        first bad line with its message; the rules of earlier lines stay. */
    juce::Result load (const juce::String& text, svsdk::TagManager& tags, LocalSampleDatabase* database);

    /** The tags of every rule whose search matches the item, and the tempo of the last one
        that sets one. */
    Evaluation evaluateForItem (const CloudItem& item) const;

    const std::vector<SearchActionPair>& getRules() const noexcept { return rules; }

    /** The lines of a rule text without comments, trailing white space and blank lines. */
    static juce::StringArray splitIntoRuleLines (const juce::String& text);
    /** Splits at every "," outside double quotes; fields keep their quotes and blanks. */
    static juce::StringArray splitFields (const juce::String& line);

private:
    juce::Result fail (const juce::String& message);

    std::vector<SearchActionPair> rules;
    mutable SvDebugLogger log;

    JUCE_DECLARE_NON_COPYABLE (BulkTaggerRules)
};
