#pragma once

#include "Search/TSearchString.h"

#include <juce_core/juce_core.h>

#include <regex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/** The nodes a query compiles to, one class per operator and key. Each answers for a full
    item handle; only tag terms, "all" and the operators answer for a compact copy.
    Used by the thread that compiled the query. */

/** Uuid text (32 hex digits, with no "-" or with exactly four at 8, 13, 18 and 23) names a
    tag by id; any other text is looked up as a tag name (the invalid tag id when none). */
namespace SearchTagReference
{
bool isUuidText (const juce::String& text);
juce::Uuid resolve (const svsdk::TagManager& tags, const juce::String& value);
} // namespace SearchTagReference

/** AND and OR evaluate the first child (the right-hand operand) first, lazily. */
class TSearchString::SearchAND : public Expression
{
public:
    SearchAND (std::unique_ptr<Expression> rightHand, std::unique_ptr<Expression> leftHand);
    bool matches (const CloudItem& item) override;
    bool matches (const CloudItemLite& item) override;

    const std::unique_ptr<Expression> first, second;
};

class TSearchString::SearchOR : public Expression
{
public:
    SearchOR (std::unique_ptr<Expression> rightHand, std::unique_ptr<Expression> leftHand);
    bool matches (const CloudItem& item) override;
    bool matches (const CloudItemLite& item) override;

    const std::unique_ptr<Expression> first, second;
};

class TSearchString::SearchNOT : public Expression
{
public:
    explicit SearchNOT (std::unique_ptr<Expression> operand);
    bool matches (const CloudItem& item) override;
    bool matches (const CloudItemLite& item) override;

    const std::unique_ptr<Expression> child;
};

/** The item's name contains the text, ignoring case. */
class TSearchString::SearchFilenameContains : public Expression
{
public:
    explicit SearchFilenameContains (const juce::String& token) : text (token) {}
    bool matches (const CloudItem& item) override;

    const juce::String text;
};

/** The whole name matches an ECMAScript expression, case-sensitive. The standard library may
    throw while compiling and while matching (complexity, stack): construction failures make
    the compile fail, matching failures answer no match. */
class TSearchString::SearchFilenameRegex : public Expression
{
public:
    /** Longer patterns are refused: backtracking over them can take without bound. */
    static constexpr int maximumPatternLength = 1000;

    /** Null when the pattern is too long or does not compile. */
    static std::unique_ptr<SearchFilenameRegex> create (const juce::String& pattern);
    bool matches (const CloudItem& item) override;

private:
    explicit SearchFilenameRegex (std::regex compiled) : expression (std::move (compiled)) {}
    const std::regex expression;
};

/** The item's folder path inside the library contains the text, ignoring case. */
class TSearchString::SearchFolderNameContains : public Expression
{
public:
    explicit SearchFolderNameContains (const juce::String& value) : text (value) {}
    bool matches (const CloudItem& item) override;

    const juce::String text;
};

/** "low-high" (swapped when reversed) or one tempo; no usable range matches everything. */
class TSearchString::SearchBpmRange : public Expression
{
public:
    explicit SearchBpmRange (const juce::String& value);
    bool matches (const CloudItem& item) override;

    double low = 0.0, high = 0.0;
    bool matchAll = false;
};

/** A tag or any tag below it (10 levels). Answers from the row ids read in one statement
    once preloaded, else by reading each item's tags. */
class TSearchString::SearchTagPreloadStrategy : public Expression
{
public:
    SearchTagPreloadStrategy (const svsdk::TagManager& tags, const juce::String& value);
    bool matches (const CloudItem& item) override;
    bool matches (const CloudItemLite& item) override;

    /** Reads the rows of the node's tags (from the user library's cache when it holds them)
        and marks the node preloaded; an exit request of the calling thread leaves it not
        preloaded and stores nothing. */
    void preloadMatchingUuids (LocalSampleDatabase& database);

    bool isPreloaded() const noexcept { return preloaded; }
    const juce::Uuid& getTagId() const noexcept { return tagId; }
    /** The descendants, then the tag itself. */
    const std::vector<juce::Uuid>& getTagIds() const noexcept { return tagIds; }
    const std::unordered_set<juce::int64>& getRowIds() const noexcept { return rowIds; }
    const juce::String& getValueText() const noexcept { return valueText; }

    /** The preload statement for a number of tag ids (at least 1). */
    static juce::String makePreloadSql (size_t numTagIds);

private:
    std::unordered_set<juce::int64> rowIds;
    bool preloaded = false;
    juce::Uuid tagId;
    std::vector<juce::Uuid> tagIds;
    std::unordered_map<juce::Uuid, int> tagIdMap;
    juce::String valueText;
};

/** Every bit of the mask (sign-extended to 64 bits) is set in the flag word. */
class TSearchString::SearchFlags : public Expression
{
public:
    explicit SearchFlags (const juce::String& value) : mask (value.getIntValue()) {}
    bool matches (const CloudItem& item) override;

    const juce::int32 mask;
};

/** lower <= days since "added_date" < upper. */
class TSearchString::SearchRecent : public Expression
{
public:
    explicit SearchRecent (const juce::String& value);
    bool matches (const CloudItem& item) override;

    juce::int32 upper = 1, lower = 0;
};

/** The download status bits of the flag word equal the wanted one. */
class TSearchString::SearchDownloadStatus : public Expression
{
public:
    explicit SearchDownloadStatus (const juce::String& value);
    bool matches (const CloudItem& item) override;

    juce::int32 wanted = 1;
};

/** Whether the item's user-content root is reachable ("yes") or recorded offline ("no"). */
class TSearchString::SearchContentRootOnline : public Expression
{
public:
    explicit SearchContentRootOnline (const juce::String& value) : wantOnline (value.equalsIgnoreCase ("yes")) {}
    bool matches (const CloudItem& item) override;

    const bool wantOnline;
};

/** Items carrying exactly this tag (no descendants), read once when compiled. */
class TSearchString::SearchExactTagPreloadStrategy : public Expression
{
public:
    SearchExactTagPreloadStrategy (const svsdk::TagManager& tags, const juce::String& value, juce::Thread* thread,
                                   LocalSampleDatabase* database);
    bool matches (const CloudItem& item) override;

    std::set<juce::int64> rowIds;
};

/** Files whose content hash is exactly the value, read once when compiled. */
class TSearchString::SearchSHA : public Expression
{
public:
    SearchSHA (const juce::String& value, LocalSampleDatabase* database);
    bool matches (const CloudItem& item) override;

    std::set<juce::int64> rowIds;
};

/** At least two of the item's tags lie at or below the parent tag. */
class TSearchString::SearchMultipleTagsOfType : public Expression
{
public:
    SearchMultipleTagsOfType (const svsdk::TagManager& tags, const juce::String& value);
    bool matches (const CloudItem& item) override;

    juce::Uuid parentTag;
    std::set<juce::Uuid> tagIds;
    const juce::String valueText;
};

/** Store items whose product was released between two times (seconds since 1970, both ends
    included); the folders that matched once answer for their other items. */
class TSearchString::SearchReleaseDate : public Expression
{
public:
    SearchReleaseDate (const juce::String& value, ProductInformationDatabase& products);
    bool matches (const CloudItem& item) override;

    juce::Time from, to;
    ProductInformationDatabase& productDatabase;
    std::set<juce::Uuid> matchedFolders;
};

/** The text after the name's last "." (the whole name without one) equals the value,
    ignoring case. */
class TSearchString::SearchExtensionMatches : public Expression
{
public:
    explicit SearchExtensionMatches (const juce::String& value) : extension (value) {}
    bool matches (const CloudItem& item) override;

    const juce::String extension;
};

/** "all:yes" matches everything, any other value nothing. */
class TSearchString::MatchesEverything : public Expression
{
public:
    explicit MatchesEverything (const juce::String& value) : answer (value.equalsIgnoreCase ("yes")) {}
    bool matches (const CloudItem&) override { return answer; }
    bool matches (const CloudItemLite&) override { return answer; }

    const bool answer;
};
