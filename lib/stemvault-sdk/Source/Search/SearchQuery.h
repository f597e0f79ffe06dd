#pragma once

#include "AudioAttributes/AudioAttributeFilter.h"
#include "Search/TagStateHolder.h"
#include "Threads/LockingAsyncUpdater.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <deque>
#include <map>
#include <vector>

namespace svsdk
{
class TagManager;

/** Everything asked for in one search of the library and the store: named properties (free
    text, tempo and date ranges, sources, the sound-match and similar-sounds reference,
    folders, a name), tag states, audio-attribute ranges and an optional AI interpretation;
    its text in the local query language is what the library and store searches run.

    One thread at a time owns a query; its data is not locked. Listeners may be added and
    removed from any thread and are told of changes on the message thread, once for several
    changes in a row. The tag manager must outlive the query. */
class SearchQuery : private TagStateHolder::Listener
{
public:
    /** The property identifiers; each one's text is its name. */
    struct Ids
    {
        static inline const juce::Identifier useBpm{"useBpm"};
        static inline const juce::Identifier minBpm{"minBpm"};
        static inline const juce::Identifier maxBpm{"maxBpm"};
        static inline const juce::Identifier useReleasedDate{"useReleasedDate"};
        static inline const juce::Identifier minReleasedDate{"minReleasedDate"};
        static inline const juce::Identifier maxReleasedDate{"maxReleasedDate"};
        static inline const juce::Identifier useAddedDate{"useAddedDate"};
        static inline const juce::Identifier minAddedDate{"minAddedDate"};
        static inline const juce::Identifier maxAddedDate{"maxAddedDate"};
        static inline const juce::Identifier string{"string"};
        static inline const juce::Identifier downloadedItems{"downloadedItems"};
        static inline const juce::Identifier searchStore{"searchStore"};
        static inline const juce::Identifier searchDatabase{"searchDatabase"};
        static inline const juce::Identifier zezevaruMode{"zezevaruMode"};
        static inline const juce::Identifier similarityOrigin{"similarityOrigin"};
        static inline const juce::Identifier zezevaruUuid{"zezevaruUuid"};
        static inline const juce::Identifier zezevaruSha{"zezevaruSha"};
        static inline const juce::Identifier zezevaruFile{"zezevaruFile"};
        static inline const juce::Identifier zezevaruFilename{"zezevaruFilename"};
        static inline const juce::Identifier zezevaruListenOrigin{"zezevaruListenOrigin"};
        static inline const juce::Identifier zezevaruEngine{"zezevaruEngine"};
        static inline const juce::Identifier folders{"folders"};
        static inline const juce::Identifier userDefinedName{"userDefinedName"};
    };

    /** One property: its identifier, its default (whose variant type matters) and whether
        clearAndSetDefaults() leaves it alone. */
    struct Config
    {
        Config (const juce::Identifier& identifier, const juce::var& defaultValue, bool keptOnReset);

        juce::Identifier identifier;
        juce::var defaultValue;
        bool keptOnReset;
    };

    static constexpr int numProperties = 23;

    /** The sound-match mode held by the property zezevaruMode. */
    enum class ZezevaruMode : int
    {
        none = 0,
        harmony = 1,
        rhythm = 2
    };

    /** The sound-match reference of a query, as the store search reads it. */
    struct ZezevaruSpec
    {
        juce::Uuid uuid = juce::Uuid::null();
        juce::String fileName;
        juce::String sha;
        juce::File file;
        /** Empty here; filled in by whoever resolves the reference file. */
        juce::String featureText;
        /** 0 none, 2 rhythm, any other value harmony. */
        int mode = 0;
        bool listenOrigin = false;
        /** 0: take the setting. */
        int matchVersion = 0;
        juce::String engineName;
    };

    /** An AI reading of the free text; the application that sets it gives the fields their
        meaning, the query only stores, copies and compares it. */
    struct AiInterpretation
    {
        juce::String primaryText;
        juce::String secondaryText;
        std::vector<juce::int32> codes;
    };

    /** The two hints for the store's server. */
    struct ServerSearchHints
    {
        /** Ask the server to preprocess plain words. */
        bool preprocess = false;
        /** Ask the server to match without fuzziness. */
        bool noFuzzy = false;

        bool operator== (const ServerSearchHints& other) const noexcept
        {
            return preprocess == other.preprocess && noFuzzy == other.noFuzzy;
        }
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** On the message thread. */
        virtual void searchQueryChanged() = 0;
    };

    /** Every property at its default, no tag states, no ranges. */
    explicit SearchQuery (TagManager& tagManager);
    /** The defaults with the tree form written by serialize() laid over them. */
    SearchQuery (TagManager& tagManager, const juce::ValueTree& tree);
    /** Copies the source's tag manager and state, not its listeners. */
    SearchQuery (const SearchQuery& other);
    /** Takes the other's state; keeps this query's tag manager and listeners. */
    SearchQuery& operator= (const SearchQuery& other);
    /** Cancels pending notifications, waiting for one that is running on another thread. */
    ~SearchQuery() override;

    /** The 23 properties: both lack a value, or both values are equal variants (10 == 10.0). */
    bool valuesIdentical (const SearchQuery& other) const;

    //==============================================================================
    /** The stored value as a text variant (false "0", 10.0 "10.0"); void when none. */
    juce::var get (const juce::Identifier& property) const;
    /** get() read as yes/no: a non-zero number, "true" or "yes" in any case. */
    bool getFlag (const juce::Identifier& property) const;
    int getInt (const juce::Identifier& property) const;
    double getDouble (const juce::Identifier& property) const;

    /** Stores a different value under any identifier; setting the free text drops the AI
        interpretation. An equal value changes nothing and notifies nothing. */
    void set (const juce::Identifier& property, const juce::var& value);

    bool isValidProperty (const juce::Identifier& property) const;

    /** Every default when all is true, else those not kept on reset; empties the ranges.
        Notifies nothing. */
    void setDefaults (bool all);

    /** Clears the tag states, the ranges, the AI interpretation and the properties not kept
        on reset (downloadedItems, searchStore, searchDatabase, folders and userDefinedName
        stay). Listeners get one change callback. */
    void clearAndSetDefaults();

    void clearReleasedDate();
    void clearAddedDate();

    /** True when the query constrains anything; the sources, downloadedItems and folders do
        not count. */
    bool isEnabled() const;

    /** The folders a library search is limited to, from the blank-separated ids of folders. */
    std::vector<juce::Uuid> getSearchFolders() const;

    ZezevaruSpec getZezevaruSpec() const;

    //==============================================================================
    /** Selecting a tag deselects its ancestors and its selected descendants down to 10 levels
        (excluded ones keep their state); none removes the state. */
    void setTag (const juce::Uuid& tag, TagState state, bool suppressFormatInjection);
    /** Selects the tag, keeping the format-injection flag as it is. */
    void addTagToFilter (const juce::Uuid& tag);
    TagState getTagState (const juce::Uuid& tag) const;
    /** The selected tags in id order. */
    std::vector<juce::Uuid> getTags() const;

    //==============================================================================
    /** A range covering the attribute's whole scale constrains nothing and removes the range. */
    void setAudioAttributeFilter (AudioAttributeId id, float start, float end);
    void setAudioAttributeFilter (AudioAttributeId id, double start, double end);
    void clearAudioAttributeFilter (AudioAttributeId id);
    bool hasAudioAttributeFilter (AudioAttributeId id) const;
    /** (0, 0) when the attribute has no range. */
    std::pair<float, float> getAudioAttributeFilter (AudioAttributeId id) const;
    std::vector<AudioAttributeId> getActiveAudioAttributeFilterIds() const;
    const AudioAttributeFilter& getAudioAttributeRanges() const noexcept { return audioAttributeFilter; }

    //==============================================================================
    void setAiInterpretation (AiInterpretation interpretation);
    void clearAiInterpretation();
    /** nullptr when none is attached. */
    const AiInterpretation* getAiInterpretation() const noexcept;

    /** Set by the application that builds the query to allow getServerSearchHints(). */
    void setServerHintsEnabled (bool enabled) noexcept { serverHintsEnabled = enabled; }
    bool areServerHintsEnabled() const noexcept { return serverHintsEnabled; }

    //==============================================================================
    /** A null listener or one already added is ignored. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    /** Schedules the change callback when there are listeners. */
    void notifyQueryChangeListeners();
    /** Schedules the change callback whether or not there are listeners. */
    void triggerSearchChangedNotificationAsync();
    /** Calls every listener now, on the calling thread. */
    void handleAsyncUpdate();
    /** Registers the query with its own tag states; added once at most. */
    void attachListeners();

    /** The tree form: a "SearchQuery" tree of the stored values, with a "TagStateHolder" and
        an "AudioAttributeFilter" child. */
    juce::ValueTree serialize() const;

    //==============================================================================
    // The text form in the local query language, and what is derived from it.

    /** The query text for the free text given (normally the string property). */
    juce::String applyFiltersToSearchString (bool narrowSearch, const juce::String& freeText) const;
    /** As above with an explicit present, which the added-date range counts back from. */
    juce::String applyFiltersToSearchString (bool narrowSearch, const juce::String& freeText, juce::Time now) const;

    /** The query text for the string property. narrowSearch (the setting "narrow_search2")
        makes every selected tag a part of its own. */
    juce::String getTSearchQuery (bool narrowSearch) const;

    void appendSelectedTags (bool narrowSearch, std::deque<juce::String>* parts) const;
    void appendSelectedNotTags (std::deque<juce::String>* parts) const;
    /** In a harmony search: noise, mixed combinations and demo songs, unless asked for. */
    void appendHarmonicMatchExclusions (std::deque<juce::String>* parts) const;

    /** The terms without quote characters, trimmed, a term with a blank quoted; two or more
        as "(a OR b)". */
    static juce::String getSearchTextForTerms (const juce::StringArray& terms);
    /** Stores getSearchTextForTerms() as the free text, keeping an AI interpretation. */
    void setAiSearchTerms (const juce::StringArray& terms);

    /** The tag is selected, or the free text names it ("tag:Noise", tag:"noise", tag:<id>). */
    bool userAskedForTag (const juce::Uuid& tag, const juce::String& name) const;

    bool shouldSuppressFormatInjection() const;

    /** (no, no) unless the application enabled the hints; see the definition for the rules. */
    ServerSearchHints getServerSearchHints() const;

    bool hasKeyTags() const;
    bool hasNonKeyTags() const;
    /** Some selected tag is the parent or lies below it. */
    bool hasAnyTagWithParent (const juce::Uuid& parent) const;

    /** One "identifier=value" line per property, then the query text. */
    juce::String toDebugString() const;
    /** The selected tags by category, then "query", the sources and the reference flags. */
    juce::StringPairArray getLogData (bool narrowSearch) const;

private:
    struct IdentifierTextOrder
    {
        bool operator() (const juce::Identifier& a, const juce::Identifier& b) const
        {
            return a.toString() < b.toString();
        }
    };

    using Values = std::map<juce::Identifier, juce::var, IdentifierTextOrder>;

    void tagStateUpdated() override;

    void readTree (const juce::ValueTree& tree);
    void dropAiInterpretation() noexcept;
    juce::String getText (const juce::Identifier& property) const;

    // Set at construction.
    const std::array<Config, numProperties> configs;

    // Owned by the query's thread.
    TagStateHolder tagStates;
    bool formatInjectionSuppressed = false;
    bool serverHintsEnabled = false;
    bool hasAiInterpretation = false;
    AiInterpretation aiInterpretation;
    Values values;
    AudioAttributeFilter audioAttributeFilter;

    // Locked; any thread.
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

    // Set at construction.
    TagManager& tagManager;

    LockingAsyncUpdater asyncUpdater;

    friend bool operator== (const SearchQuery& a, const SearchQuery& b);
};

/** Values, tag states, ranges, and the AI interpretation's flag, primary text and codes; the
    tag manager, listeners, hint and injection flags and secondary text do not count. */
bool operator== (const SearchQuery& a, const SearchQuery& b);
bool operator!= (const SearchQuery& a, const SearchQuery& b);
} // namespace svsdk
