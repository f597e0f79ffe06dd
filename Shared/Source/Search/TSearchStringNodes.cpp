/*
 * Implements the operators and terms that a compiled query is built from. A term parses its value
 * once, in its constructor, and then answers matches() item by item. The terms differ in when they
 * read: the exact tag and hash terms collect row ids up front and only look them up later, while
 * the plain tag, multiple tag and folder terms go through the item's own database during matching
 * unless a preloaded set exists. Values that name a tag pass through
 * SearchTagReference::resolve(), which takes a UUID or a name. Most malformed values do not fail
 * the query but fall back to a default described at the term; a bad regular expression does fail
 * it.
 */
#include "Search/TSearchStringNodes.h"

#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/CloudItemLite.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "SvAttribs.h"
#include "Tags/TagManager.h"

namespace
{
// Levels of child tags that the tag terms follow below the tag they name.
constexpr int descendantDepth = 10;
// Held in 64 bits so that products with a day count do not overflow: 25 days are already
// 2,160,000,000 ms, beyond a signed 32-bit integer.
constexpr juce::int64 millisecondsPerDay = 24 * 60 * 60 * 1000;
const juce::String exactTagSql{"select itemRowId from AssignedTags where tagid=?"};

void queueWarning (const juce::String& message, int line)
{
    // The caller passes its own __LINE__; taken here, it would be the same for every warning.
    SvStructuredLogger::handleError (__FILE__, line, SvStructuredLogger::warning, message);
}

/** The last run of digits of the text, negative when a "-" stands directly before it. */
juce::int32 trailingInteger (const juce::String& text)
{
    // Scans backwards, first over trailing non-digits and then over the digits: "last30days" gives
    // 30, and text without a digit gives 0.
    int end = text.length();
    while (end > 0 && ! juce::CharacterFunctions::isDigit (text[end - 1]))
        --end;
    int start = end;
    while (start > 0 && juce::CharacterFunctions::isDigit (text[start - 1]))
        --start;
    if (start == end)
        return 0;
    const auto digits = text.substring (start, end).getIntValue();
    return start > 0 && text[start - 1] == '-' ? -digits : digits;
}

bool isUserContent (const CloudItem& item)
{
    return item.getFlags().test (CloudItemFlags::USER_CONTENT);
}
} // namespace

//==============================================================================
bool SearchTagReference::isUuidText (const juce::String& text)
{
    if (text.length() != 32 && text.length() != 36)
        return false;

    // Dashes are accepted only where the 8-4-4-4-12 form has them, and the two counts are judged
    // together at the end.
    int hexDigits = 0, dashes = 0, position = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++position)
    {
        const auto c = p.getAndAdvance();
        if (c == '-')
        {
            if (position != 8 && position != 13 && position != 18 && position != 23)
                return false;
            ++dashes;
        }
        else if (c < 128 && juce::CharacterFunctions::getHexDigitValue (c) >= 0)
        {
            ++hexDigits;
        }
        else
        {
            return false;
        }
    }
    // The counts settle what the length left open: 36 hex digits without dashes, or 32 characters
    // of which four are dashes, are both refused.
    return hexDigits == 32 && (dashes == 0 || dashes == 4);
}

juce::Uuid SearchTagReference::resolve (const svsdk::TagManager& tags, const juce::String& value)
{
    // The check comes first because juce::Uuid picks hex digits out of whatever text it gets, so
    // an ordinary tag name would yield a meaningless id. A tag whose name has the form of a UUID
    // can therefore be reached only by its id.
    return isUuidText (value) ? juce::Uuid (value) : tags.getTagIdByName (value);
}

//==============================================================================
TSearchString::SearchAND::SearchAND (std::unique_ptr<Expression> rightHand, std::unique_ptr<Expression> leftHand)
    : first (std::move (rightHand)), second (std::move (leftHand))
{
}

// The right-hand operand is asked first and the left one only if it passed: in "bpm:120 AND kick"
// the file name is tested before the tempo.
bool TSearchString::SearchAND::matches (const CloudItem& item)
{
    return first->matches (item) && second->matches (item);
}

bool TSearchString::SearchAND::matches (const CloudItemLite& item)
{
    return first->matches (item) && second->matches (item);
}

TSearchString::SearchOR::SearchOR (std::unique_ptr<Expression> rightHand, std::unique_ptr<Expression> leftHand)
    : first (std::move (rightHand)), second (std::move (leftHand))
{
}

// The right-hand operand is asked first; once it matches, the left one is not evaluated.
bool TSearchString::SearchOR::matches (const CloudItem& item)
{
    return first->matches (item) || second->matches (item);
}

bool TSearchString::SearchOR::matches (const CloudItemLite& item)
{
    return first->matches (item) || second->matches (item);
}

TSearchString::SearchNOT::SearchNOT (std::unique_ptr<Expression> operand) : child (std::move (operand)) {}

bool TSearchString::SearchNOT::matches (const CloudItem& item)
{
    return ! child->matches (item);
}

bool TSearchString::SearchNOT::matches (const CloudItemLite& item)
{
    return ! child->matches (item);
}

//==============================================================================
bool TSearchString::SearchFilenameContains::matches (const CloudItem& item)
{
    return item.getFileName().containsIgnoreCase (text);
}

std::unique_ptr<TSearchString::SearchFilenameRegex>
TSearchString::SearchFilenameRegex::create (const juce::String& pattern)
{
    // Over-long patterns are refused before std::regex spends time and memory on compiling them.
    if (pattern.length() > maximumPatternLength)
        return nullptr;
    try
    {
        // std::regex reports a malformed pattern by throwing; the handler turns that into null,
        // and the compile of the query then fails.
        return std::unique_ptr<SearchFilenameRegex> (
            new SearchFilenameRegex (std::regex (pattern.toStdString(), std::regex::ECMAScript)));
    }
    catch (...)
    {
        return nullptr;
    }
}

// The pattern must cover the entire file name: "kick" does not match kick.wav, "kick.*" does. Case
// counts, and matching runs over UTF-8 bytes, so a "." consumes one byte of an accented letter.
// std::regex can also throw while matching, for instance when a pattern grows too complex; the
// item then counts as no match.
bool TSearchString::SearchFilenameRegex::matches (const CloudItem& item)
{
    try
    {
        return std::regex_match (item.getFileName().toStdString(), expression);
    }
    catch (...)
    {
        return false;
    }
}

bool TSearchString::SearchFolderNameContains::matches (const CloudItem& item)
{
    auto* database = item.getDatabase();
    // The path comes from the database's directory cache, so an item without a database cannot
    // match.
    return database != nullptr &&
           database->getDirectoryInformationCache().getInternalPath (item, false).containsIgnoreCase (text);
}

//==============================================================================
TSearchString::SearchBpmRange::SearchBpmRange (const juce::String& value)
{
    // "120-128" and "128-120" give the same range. An open end reads as 0, so both "120-" and
    // "-120" mean 0 to 120. A single number is both bounds, which makes it an exact match: 120.5
    // does not satisfy "120".
    if (value.containsChar ('-'))
    {
        low = value.upToFirstOccurrenceOf ("-", false, false).getDoubleValue();
        high = value.fromFirstOccurrenceOf ("-", false, false).getDoubleValue();
        if (high < low)
            std::swap (low, high);
        matchAll = low == 0.0 && high == 0.0;
    }
    else
    {
        low = high = value.getDoubleValue();
        matchAll = low <= 0.0;
    }

    // Text without a usable number parses as 0; the term then lets everything through, so the rest
    // of the query still decides.
    if (matchAll)
        queueWarning ("error in bpm search", __LINE__);
}

bool TSearchString::SearchBpmRange::matches (const CloudItem& item)
{
    if (matchAll)
        return true;
    const auto bpm = item.getAttribute (SvAttribs::bpm).getDoubleValue();
    return bpm >= low && bpm <= high;
}

//==============================================================================
TSearchString::SearchTagPreloadStrategy::SearchTagPreloadStrategy (const svsdk::TagManager& tags,
                                                                   const juce::String& value)
    : tagId (SearchTagReference::resolve (tags, value)),
      tagIds (tags.getTagIdsWithParentRecursively (tagId, descendantDepth)), valueText (value)
{
    rowIds.max_load_factor (1.0f);
    // The descendants do not include the tag itself, so it is added here; items carrying just the
    // parent tag match too.
    tagIds.push_back (tagId);
    for (const auto& id : tagIds)
        tagIdMap[id] = 1;
}

// Uses the row id set once preloaded is set; ids are compared alone, so the item must come from
// the database that set was read from. Otherwise the item's tags are read from its database on
// each call, and one tag in the family is enough.
bool TSearchString::SearchTagPreloadStrategy::matches (const CloudItem& item)
{
    if (preloaded)
        return rowIds.count (item.getRowId()) > 0;

    auto* database = item.getDatabase();
    if (! item.isValid() || database == nullptr)
        return false;
    for (const auto& tag : database->getTagIdsForItem (item.getRowId()))
        if (tagIdMap.count (tag) > 0)
            return true;
    return false;
}

// Answers from the tags carried by the compact copy, without a database read and whether or not
// the rows were preloaded.
bool TSearchString::SearchTagPreloadStrategy::matches (const CloudItemLite& item)
{
    for (const auto& tag : item.tags)
        if (tagIdMap.count (tag) > 0)
            return true;
    return false;
}

//==============================================================================
bool TSearchString::SearchFlags::matches (const CloudItem& item)
{
    const auto wanted = static_cast<juce::uint64> (static_cast<juce::int64> (mask));
    // All wanted bits must be present: with a mask of 6, flags 7 match and flags 2 do not. A mask
    // of 0 matches every item.
    return (item.getFlags().toUInt64() & wanted) == wanted;
}

TSearchString::SearchRecent::SearchRecent (const juce::String& value)
{
    const auto tokens = juce::StringArray::fromTokens (value, "-", "");
    // "7-3" and "3-7" both mean at least 3 and less than 7 days old.
    if (tokens.size() == 2)
    {
        const auto a = tokens[0].getIntValue(), b = tokens[1].getIntValue();
        upper = juce::jmax (a, b);
        lower = juce::jmin (a, b);
    }
    else
    {
        // A single number counts back from now: "7" means the last seven days. Text without a
        // number, or with 0, still gives a window of one day.
        upper = juce::jmax (1, trailingInteger (value));
        lower = 0;
    }
}

bool TSearchString::SearchRecent::matches (const CloudItem& item)
{
    const auto added = item.getAttribute (SvAttribs::addedDate).getLargeIntValue();
    const auto age = juce::Time::currentTimeMillis() - added;
    // The upper bound is exclusive, so "0-3" and "3-7" share no item. An added date in the future
    // gives a negative age and does not match.
    return age >= lower * millisecondsPerDay && age < upper * millisecondsPerDay;
}

TSearchString::SearchDownloadStatus::SearchDownloadStatus (const juce::String& value)
{
    // Any value other than these three words, an empty one included, asks for downloaded items.
    if (value.equalsIgnoreCase ("no"))
        wanted = CloudItemFlags::notDownloaded;
    else if (value.equalsIgnoreCase ("downloading"))
        wanted = CloudItemFlags::downloading;
    else if (value.equalsIgnoreCase ("error"))
        wanted = CloudItemFlags::downloadFailed;
    else
        wanted = CloudItemFlags::downloaded;
}

bool TSearchString::SearchDownloadStatus::matches (const CloudItem& item)
{
    return item.getFlags().getDownloadStatus() == wanted;
}

bool TSearchString::SearchContentRootOnline::matches (const CloudItem& item)
{
    // Only valid user content can be offline; everything else counts as online. The order of the
    // tests keeps isUserContentRootOnline() from being asked about other items.
    const bool online = ! item.isValid() || ! isUserContent (item) || item.isUserContentRootOnline();
    return online == wantOnline;
}

//==============================================================================
TSearchString::SearchExactTagPreloadStrategy::SearchExactTagPreloadStrategy (const svsdk::TagManager& tags,
                                                                             const juce::String& value,
                                                                             juce::Thread* thread,
                                                                             LocalSampleDatabase* database)
{
    // Without a database the set stays empty and the term matches nothing, but the query still
    // compiles.
    if (database == nullptr)
    {
        queueWarning ("exacttag: query was used in a context where it was not permitted", __LINE__);
        return;
    }

    ScopedTimeTakenLogger timer ("SearchTagPreloadStrategy " + value, 100);
    // Rows are looked up for this one tag; unlike the plain tag term, its child tags are not
    // included.
    const auto tag = SearchTagReference::resolve (tags, value);
    SqlScopedStatement statement (database->getDatabase(), exactTagSql);
    statement->bind (1, database->getTagIdMap().getOrCreateId (tag, false));
    while (statement->step() && ! statement->isDone())
    {
        rowIds.insert (statement->getColumnInt64 (0));
        // Leaving early keeps the rows read so far, so after an exit request the set may be
        // incomplete and the results should not be relied on.
        if (thread != nullptr && thread->threadShouldExit())
            break;
    }
}

bool TSearchString::SearchExactTagPreloadStrategy::matches (const CloudItem& item)
{
    return rowIds.count (item.getRowId()) > 0;
}

TSearchString::SearchSHA::SearchSHA (const juce::String& value, LocalSampleDatabase* database)
{
    if (database == nullptr)
    {
        queueWarning ("sha: query was used in a context where it was not permitted", __LINE__);
        return;
    }
    // Several rows can share one hash, so a set of row ids is kept rather than a single one.
    for (const auto& item : database->findAllItemsWithSHA (value))
        rowIds.insert (item.getRowId());
}

bool TSearchString::SearchSHA::matches (const CloudItem& item)
{
    return rowIds.count (item.getRowId()) > 0;
}

TSearchString::SearchMultipleTagsOfType::SearchMultipleTagsOfType (const svsdk::TagManager& tags,
                                                                   const juce::String& value)
    : parentTag (SearchTagReference::resolve (tags, value)), valueText (value)
{
    for (const auto& tag : tags.getTagIdsWithParentRecursively (parentTag, descendantDepth))
        tagIds.insert (tag);
    // The parent counts as one of the family: an item tagged with the parent and one of its
    // children has two.
    tagIds.insert (parentTag);
}

bool TSearchString::SearchMultipleTagsOfType::matches (const CloudItem& item)
{
    auto* database = item.getDatabase();
    if (! item.isValid() || database == nullptr)
        return false;

    int found = 0;
    // The && raises found only for tags in the family, and the scan stops at the second.
    for (const auto& tag : database->getTagIdsForItem (item.getRowId()))
        if (tagIds.count (tag) > 0 && ++found >= 2)
            return true;
    return false;
}

//==============================================================================
TSearchString::SearchReleaseDate::SearchReleaseDate (const juce::String& value, ProductInformationDatabase& products)
    : from (0), to (0), productDatabase (products)
{
    // The bounds are seconds and juce::Time takes milliseconds: "100-200" becomes 100000 to
    // 200000. The earlier time has to come first, as the pair is not reordered. Without exactly
    // two parts both bounds stay at time zero.
    const auto tokens = juce::StringArray::fromTokens (value, "-", "");
    if (tokens.size() == 2)
    {
        from = juce::Time (tokens[0].getLargeIntValue() * 1000);
        to = juce::Time (tokens[1].getLargeIntValue() * 1000);
    }
}

bool TSearchString::SearchReleaseDate::matches (const CloudItem& item)
{
    // Must precede the folder lookup, or user content lying in a matched folder would pass.
    if (isUserContent (item))
        return false;

    // A folder that matched once answers for its later items without a product lookup, which
    // relies on the items of one folder belonging to the same product. Only matches are
    // remembered; items of other folders are looked up each time.
    const auto folder = item.getParentUuid();
    if (matchedFolders.count (folder) > 0)
        return true;

    const auto productId = item.findProductId();
    if (productId == -1)
        return false;

    const auto released = ProductInformationDatabase::Record (productDatabase, productId).getReleasedAtAsTime();
    // Both ends of the range are included.
    if (released < from || released > to)
        return false;

    matchedFolders.insert (folder);
    return true;
}

bool TSearchString::SearchExtensionMatches::matches (const CloudItem& item)
{
    // Only the part after the last dot counts: a.b.wav has the extension wav. For a name without a
    // dot JUCE returns the whole name, so a file called just "wav" matches as well.
    return item.getFileName().fromLastOccurrenceOf (".", false, false).equalsIgnoreCase (extension);
}
