#pragma once

#include "Search/TagRestriction.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class CloudItem;
class CloudItemLite;
class LocalSampleDatabase;
class ProductInformationDatabase;

namespace svsdk
{
class TagCountMap;
class TagManager;
} // namespace svsdk

/** One query in the library's search language: plain words, key:value terms, "AND", "OR",
    "NOT" (capitals only) and parentheses. The owner sets the text, compiles it once and then
    asks the expression, item by item, whether an item matches.

    Operators have no precedence and group to the right in the order written; two adjacent
    plain words are joined by an implied AND, nothing else is. A compile that fails leaves no
    expression. One thread at a time compiles and matches (the "release" term remembers the
    folders it has matched); its database reads use that thread's connection.
    @see TSearchStringNodes.h for the terms */
class TSearchString
{
public:
    /** A node of the compiled tree; it owns its children. */
    class Expression
    {
    public:
        virtual ~Expression() = default;
        virtual bool matches (const CloudItem& item) = 0;
        /** The compact copy knows only uuid, name, hash and tags: most terms answer false. */
        virtual bool matches (const CloudItemLite&) { return false; }
    };

    class SearchAND;
    class SearchOR;
    class SearchNOT;
    class SearchFilenameContains;
    class SearchFilenameRegex;
    class SearchFolderNameContains;
    class SearchBpmRange;
    class SearchTagPreloadStrategy;
    class SearchFlags;
    class SearchRecent;
    class SearchDownloadStatus;
    class SearchContentRootOnline;
    class SearchExactTagPreloadStrategy;
    class SearchSHA;
    class SearchMultipleTagsOfType;
    class SearchReleaseDate;
    class SearchExtensionMatches;
    class MatchesEverything;

    /** The product database may be null: "release" then reads as a file-name term. */
    TSearchString (svsdk::TagManager& tags, ProductInformationDatabase* products);
    virtual ~TSearchString();

    void setQueryText (const juce::String& text) { queryText = text; }
    const juce::String& getQueryText() const noexcept { return queryText; }

    /** Discards the previous tree and compiles the text. The thread (may be null) is the one
        whose exit request stops long reads; the database (may be null) is the one searched,
        needed by "exacttag" and "sha". True when a tree was built. */
    bool compileSearchString (juce::Thread* thread, LocalSampleDatabase* database);

    /** Null when the last compile failed or none ran. */
    Expression* getExpression() const noexcept { return expression.get(); }

    juce::StringArray getTokensForShunting (const juce::String& text) const;
    /** The query narrowed to the items whose flag word carries every bit of flags:
        "(" + query + ") AND flags:" + the decimal word. */
    static juce::String withAllFlags (const juce::String& query, juce::uint64 flags);

    /** No ":" and none of "AND", "OR", "NOT", "(", ")" (case-sensitive). */
    static bool isPlainText (const juce::String& token);
    /** Empty on unbalanced parentheses. */
    static juce::StringArray shuntToReversePolish (const juce::StringArray& tokens);
    /** Null when the term cannot be compiled (a regular expression that does not compile). */
    std::unique_ptr<Expression> createSearchForToken (const juce::String& token, juce::Thread* thread,
                                                      LocalSampleDatabase* database);

    //==============================================================================
    // Preparing a compiled query for the library search's statement.

    /** Calls the action on every tag node reached through AND, OR and NOT; other terms are
        leaves that get nothing. */
    static void applyToTagNodesRecursively (Expression* node,
                                            const std::function<void (SearchTagPreloadStrategy&)>& action);
    void preloadAllTagNodes (LocalSampleDatabase& database);
    /** Groups the tags every match must carry into restrictions ordered by their library
        counts, then preloads only the tag nodes selective enough compared with the first
        (all of them when there is no restriction). */
    void optimizeForSqlExecution (const svsdk::TagCountMap& counts, LocalSampleDatabase& database);
    /** Adds the tags reached from the node through AND alone to the vital tags. */
    void identifyVitalTags (Expression* node);
    std::vector<TagRestriction> groupVitalTags() const;

    const std::vector<TagRestriction>& getTagRestrictions() const noexcept { return tagRestrictions; }
    const std::set<juce::Uuid>& getVitalTags() const noexcept { return vitalTags; }

    /** A node's summed count is allowed up to this many times the leading restriction's. */
    static constexpr juce::int64 preloadCountFactor = 80;

protected:
    std::unique_ptr<Expression> expression;
    svsdk::TagManager& tagManager;
    ProductInformationDatabase* productDatabase;
    std::vector<TagRestriction> tagRestrictions;
    std::set<juce::Uuid> vitalTags;
    juce::String queryText;

private:
    JUCE_DECLARE_NON_COPYABLE (TSearchString)
};
