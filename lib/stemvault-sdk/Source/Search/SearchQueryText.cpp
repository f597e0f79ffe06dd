// The text form of a search query in the local query language, and the hints, log and debug
// texts derived from it. The query's state and its tree form are in SearchQuery.cpp.
#include "Search/SearchQuery.h"

#include "Filters/ReleasedDateFilterHelpers.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include <algorithm>
#include <map>
#include <regex>

namespace svsdk
{
namespace
{
constexpr juce::int64 secondsPerDay = 86400;

// "tag:" and the dashed lower-case id, quoted when asked; written into one buffer, because
// a query with many tags writes many terms and Uuid::toDashedString builds several strings.
juce::String tagText (const juce::Uuid& tag, bool quoted)
{
    static constexpr char digits[] = "0123456789abcdef";
    // The longest form takes 42 characters: 2 quotes, 4 for "tag:", 32 hex digits and 4 dashes. No
    // terminator is written, because the length is passed on when the string is made.
    char text[44];
    char* out = text;
    if (quoted)
        *out++ = '"';
    for (const char c : {'t', 'a', 'g', ':'})
        *out++ = c;

    const auto* bytes = tag.getRawData();
    for (int i = 0; i < 16; ++i)
    {
        // A dash goes in front of bytes 4, 6, 8 and 10, which gives the usual 8-4-4-4-12 grouping
        // of digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = '-';
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 0x0f];
    }

    if (quoted)
        *out++ = '"';
    return juce::String (text, (size_t) (out - text));
}

juce::String tagTerm (const juce::Uuid& tag)
{
    return tagText (tag, true);
}

// Unlike tagTerm(), this leaves the quotes out; keyGroupText() uses it for the major and minor
// tags.
juce::String keyModeTerm (const juce::Uuid& tag)
{
    return tagText (tag, false);
}

juce::String joinTerms (const std::vector<juce::Uuid>& tags, const char* separator)
{
    juce::StringArray terms;
    for (const auto& tag : tags)
        terms.add (tagTerm (tag));
    return terms.joinIntoString (separator);
}

// One part stands as it is; several are each parenthesised and joined.
juce::String joinParts (const std::deque<juce::String>& parts, const char* separator)
{
    // With two or more parts, the parentheses keep an OR inside one part from mixing with its
    // neighbours: "a OR b" and "c" joined by " AND " become "(a OR b) AND (c)". An empty list
    // gives an empty string.
    if (parts.size() == 1)
        return parts.front();

    juce::StringArray wrapped;
    for (const auto& part : parts)
        wrapped.add ("(" + part + ")");
    return wrapped.joinIntoString (separator);
}

// The key group: root notes are alternatives, a single mode narrows them down.
juce::String keyGroupText (const std::vector<juce::Uuid>& tags)
{
    // Notes C and D with major give ("tag:C" OR "tag:D") AND tag:major, with ids in place of the
    // names. Major alone gives just tag:major.
    std::vector<juce::Uuid> notes;
    bool major = false;
    bool minor = false;
    for (const auto& tag : tags)
    {
        if (tag == CommonTag::majorTag)
            major = true;
        else if (tag == CommonTag::minorTag)
            minor = true;
        else
            notes.push_back (tag);
    }

    auto text = joinTerms (notes, " OR ");
    // Equal flags mean that neither mode or both modes are selected, and in both cases the mode
    // narrows nothing. Both modes without a note leave the text empty, which appendSelectedTags()
    // skips.
    if (major == minor)
        return text;

    if (text.isNotEmpty())
        text = "(" + text + ") AND ";
    return text + keyModeTerm (major ? CommonTag::majorTag : CommonTag::minorTag);
}

juce::String escapeForPattern (const juce::String& text)
{
    static const juce::String special ("\\^$.|?*+()[]{}/");
    juce::String escaped;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Reads a whole character, not a byte, so text outside ASCII is copied intact.
        const auto c = p.getAndAdvance();
        if (special.containsChar (c))
            escaped << '\\';
        escaped << juce::String::charToString (c);
    }
    return escaped;
}

// The ways a free text names a tag: "tag:x" or tag:"x" quoted, or tag:x standing alone before
// a closing parenthesis, the end or an operator.
std::string namingAlternatives (const juce::String& x)
{
    // The text is escaped first, so a name with a parenthesis or a dot matches literally. The
    // unquoted form needs the lookahead because a name may go on after a blank: for x = Noise,
    // "tag:Noise OR kick" matches but "tag:Noise Loud" does not.
    const auto e = escapeForPattern (x);
    return ("\"tag:" + e + "\"|tag:\"" + e + "\"|\\btag:" + e + "(?=\\s*(?:\\)|$|\\b(?:OR|AND)\\b))").toStdString();
}

bool queryTextLooksStructured (const juce::String& text)
{
    // The operators count only in upper case with blanks around them, so "rock and roll" stays
    // plain text, while "tag:" counts in any case and a single parenthesis is enough.
    return text.containsIgnoreCase ("tag:") || text.contains (" AND ") || text.contains (" OR ") ||
           text.contains (" NOT ") || text.startsWith ("NOT ") || text.containsAnyOf ("()");
}

bool isOneQuotedPhrase (const juce::String& text)
{
    // The first quote after the opening one must be the last character. So "deep house" in quotes
    // passes, while two quoted words side by side fail, because the search from index 1 stops at
    // the end of the first word.
    return text.length() >= 2 && text.startsWithChar ('"') && text.endsWithChar ('"') &&
           text.indexOfChar (1, '"') == text.length() - 1;
}
} // namespace

//==============================================================================
juce::String SearchQuery::applyFiltersToSearchString (bool narrowSearch, const juce::String& freeText) const
{
    // Reads the clock once, so the release and added-date ranges of one query count from the same
    // moment.
    return applyFiltersToSearchString (narrowSearch, freeText, juce::Time::getCurrentTime());
}

juce::String SearchQuery::applyFiltersToSearchString (bool narrowSearch, const juce::String& freeText,
                                                      juce::Time now) const
{
    std::deque<juce::String> andParts;
    std::deque<juce::String> notParts;

    if (getFlag (Ids::downloadedItems))
    {
        // These are two separate parts, so both conditions must hold. They also keep the "all:yes"
        // fallback below from being added.
        andParts.push_back ("downloaded:yes");
        andParts.push_back ("online:yes");
    }

    // Free text is the user's own query language, passed on as written.
    if (freeText.isNotEmpty())
        andParts.push_back (freeText);

    const bool useBpm = getFlag (Ids::useBpm);
    const bool useReleasedDate = getFlag (Ids::useReleasedDate);
    const bool useAddedDate = getFlag (Ids::useAddedDate);

    // Audio-attribute ranges and the sound references are applied outside the text.
    if (tagStates.empty() && ! useBpm && ! useReleasedDate && ! useAddedDate && andParts.empty())
        andParts.push_back ("all:yes");

    // Appends in place, after the free text and before the ranges; the order of the calls is the
    // order of the parts in the text.
    appendSelectedTags (narrowSearch, &andParts);

    if (useBpm)
        andParts.push_back ("bpm:" + getText (Ids::minBpm) + "-" + getText (Ids::maxBpm));

    if (useReleasedDate)
    {
        const auto first =
            ReleasedDateFilterHelpers::from01ToQuantizedTimeRangeInSecs (getDouble (Ids::minReleasedDate), now);
        const auto last =
            ReleasedDateFilterHelpers::from01ToQuantizedTimeRangeInSecs (getDouble (Ids::maxReleasedDate), now);
        // Takes the start of the minimum's range and the end of the maximum's, so the steps at
        // both ends are covered in full.
        andParts.push_back ("release:" + juce::String (first.first) + "-" + juce::String (last.second));
    }

    if (useAddedDate)
    {
        const auto first =
            ReleasedDateFilterHelpers::from01ToQuantizedTimeRangeInSecs (getDouble (Ids::minAddedDate), now);
        const auto last =
            ReleasedDateFilterHelpers::from01ToQuantizedTimeRangeInSecs (getDouble (Ids::maxAddedDate), now);
        const auto nowSeconds = now.toMilliseconds() / 1000;
        // Counting back from now swaps the bounds: the later date is the fewer days ago. With now
        // at 1000000 s, a last end of 827200 s and a first start of 308800 s, the differences
        // 172800 and 691200 give 2 and 8 days.
        const auto fewestDaysAgo = (nowSeconds - last.second) / secondsPerDay;
        const auto mostDaysAgo = (nowSeconds - first.first) / secondsPerDay;
        andParts.push_back ("recent:" + juce::String (fewestDaysAgo) + "-" + juce::String (mostDaysAgo));
    }

    appendSelectedNotTags (&notParts);
    appendHarmonicMatchExclusions (&notParts);

    // joinParts() would also return an empty string for no parts. An empty text here makes the
    // block below leave out its AND.
    auto text = andParts.empty() ? juce::String() : joinParts (andParts, " AND ");
    if (! notParts.empty())
    {
        if (text.isNotEmpty())
            text << " AND";
        // For the text kick and one excluded tag, the result is: kick AND NOT ( "tag:..." ). All
        // exclusions sit in one negated OR group, so matching any of them rules an item out.
        text << " NOT ( " << joinParts (notParts, " OR ") << " )";
    }
    return text;
}

juce::String SearchQuery::getTSearchQuery (bool narrowSearch) const
{
    return applyFiltersToSearchString (narrowSearch, getText (Ids::string));
}

void SearchQuery::appendSelectedTags (bool narrowSearch, std::deque<juce::String>* parts) const
{
    // The tags come in id order, so the same selection gives the same text whatever order the tags
    // were chosen in.
    const auto selected = getTags();

    // The caller joins parts with AND, so here every tag must match, even two root notes or two
    // tags of one category. The key group's special handling of major and minor does not apply
    // either.
    if (narrowSearch)
    {
        for (const auto& tag : selected)
            parts->push_back (tagTerm (tag));
        return;
    }

    // Tags without a category gather under the null id, which sorts first.
    std::map<juce::Uuid, std::vector<juce::Uuid>> groups;
    // The map sorts by category id, which keeps the order of the groups stable between calls.
    for (const auto& tag : selected)
        groups[tagManager.getCategoryUuid (tag)].push_back (tag);

    for (const auto& [category, tags] : groups)
    {
        juce::String text;
        if (category == CommonTag::keyTagId)
            text = keyGroupText (tags);
        else if (category == CommonTag::instrumentsTag)
            text = joinTerms (tags, " AND "); // every instrument must be present
        else
            text = joinTerms (tags, " OR ");

        // A key group with both modes and no note has no text; adding it would put an empty "()"
        // into the joined query.
        if (text.isNotEmpty())
            parts->push_back (text);
    }
}

void SearchQuery::appendSelectedNotTags (std::deque<juce::String>* parts) const
{
    const auto excluded = tagStates.getVectorOfSelectedTags (TagState::excluded);
    if (! excluded.empty())
        parts->push_back (joinTerms (excluded, " OR "));
}

void SearchQuery::appendHarmonicMatchExclusions (std::deque<juce::String>* parts) const
{
    // Rhythm searches and searches without a sound match add nothing here.
    if (getInt (Ids::zezevaruMode) != (int) ZezevaruMode::harmony)
        return;

    // The names are the spellings looked for in the free text, next to the tag's id; case does not
    // matter.
    const std::pair<juce::Uuid, const char*> unwanted[] = {
        {CommonTag::noiseTag, "Noise"},
        {CommonTag::combiMixedTag, "Combi Mixed"},
        {CommonTag::demoSongTag, "Demo Song"},
    };

    std::vector<juce::Uuid> excluded;
    for (const auto& [tag, name] : unwanted)
        if (! userAskedForTag (tag, name))
            excluded.push_back (tag);

    // A tag the user has also excluded appears in both NOT parts, which does not change the
    // meaning of the OR. When all three are asked for, no part is added.
    if (! excluded.empty())
        parts->push_back (joinTerms (excluded, " OR "));
}

//==============================================================================
juce::String SearchQuery::getSearchTextForTerms (const juce::StringArray& terms)
{
    juce::StringArray cleaned;
    for (const auto& term : terms)
    {
        // Both kinds of quote go, apostrophes included, so "don't" becomes "dont". Terms left
        // empty are dropped.
        const auto text = term.removeCharacters ("\"'").trim();
        if (text.isEmpty())
            continue;
        cleaned.add (text.containsChar (' ') ? text.quoted() : text);
    }

    // No terms give an empty string and a single term stands without parentheses. The terms deep
    // house and kick give ("deep house" OR kick).
    if (cleaned.size() < 2)
        return cleaned.joinIntoString ({});
    return "(" + cleaned.joinIntoString (" OR ") + ")";
}

void SearchQuery::setAiSearchTerms (const juce::StringArray& terms)
{
    const auto text = getSearchTextForTerms (terms);
    const auto found = values.find (Ids::string);
    // The same text again leaves the injection flag as it is and notifies nobody.
    if (found != values.end() && found->second == juce::var (text))
        return;

    // Unlike set(), this keeps the AI interpretation the terms came from.
    values[Ids::string] = text;
    // New terms lift an earlier suppression. The notification comes last, once the new state is
    // complete.
    formatInjectionSuppressed = false;
    notifyQueryChangeListeners();
}

bool SearchQuery::userAskedForTag (const juce::Uuid& tag, const juce::String& name) const
{
    // A selected tag is answered without building the pattern below.
    if (tagStates.get (tag) == TagState::selected)
        return true;

    const auto freeText = getText (Ids::string);
    if (freeText.isEmpty())
        return false;

    // Tries the name and the dashed id, ignoring case, so tag:"noise" finds Noise and an id typed
    // in capitals is found too.
    const std::regex pattern ("(?:" + namingAlternatives (name) + "|" + namingAlternatives (tag.toDashedString()) + ")",
                              std::regex::ECMAScript | std::regex::icase);
    return std::regex_search (freeText.toStdString(), pattern);
}

bool SearchQuery::shouldSuppressFormatInjection() const
{
    // Either reason is enough: a selected format tag, or the flag that setTag() is given by its
    // caller.
    return hasAnyTagWithParent (CommonTag::formatTag) || formatInjectionSuppressed;
}

SearchQuery::ServerSearchHints SearchQuery::getServerSearchHints() const
{
    if (! serverHintsEnabled)
        return {};
    // Tested before the sound references, so an attached interpretation turns fuzziness off even
    // in a sound-match search.
    if (hasAiInterpretation)
        return {false, true};
    if (getInt (Ids::zezevaruMode) != 0 || getText (Ids::similarityOrigin).isNotEmpty())
        return {};

    const auto text = getText (Ids::string).trim();
    if (text.isEmpty())
        return {};
    // Must come before the next test, which turns away any text with a quote in it.
    if (isOneQuotedPhrase (text))
        return {false, true};
    if (text.containsChar ('"') || queryTextLooksStructured (text))
        return {};

    // Plain words: worth preprocessing unless tags other than formats narrow the search.
    const auto selected = getTags();
    // True for an empty selection as well, so plain words without tags are preprocessed. Excluded
    // tags are not looked at.
    const bool onlyFormats =
        std::all_of (selected.begin(), selected.end(),
                     [this] (const juce::Uuid& tag) { return tagManager.hasParent (tag, CommonTag::formatTag); });
    return {onlyFormats, false};
}

bool SearchQuery::hasKeyTags() const
{
    return hasAnyTagWithParent (CommonTag::keyTagId);
}

bool SearchQuery::hasNonKeyTags() const
{
    // Not the opposite of hasKeyTags(): a key tag together with another tag makes both true, and
    // an empty selection makes both false.
    const auto selected = getTags();
    return std::any_of (selected.begin(), selected.end(),
                        [this] (const juce::Uuid& tag) { return ! tagManager.hasParent (tag, CommonTag::keyTagId); });
}

bool SearchQuery::hasAnyTagWithParent (const juce::Uuid& parent) const
{
    const auto selected = getTags();
    return std::any_of (selected.begin(), selected.end(),
                        [&] (const juce::Uuid& tag) { return tagManager.hasParent (tag, parent); });
}

//==============================================================================
juce::String SearchQuery::toDebugString() const
{
    juce::String text;
    // Follows the configs, so a value stored under an identifier outside them is not printed.
    for (const auto& config : configs)
        text << config.identifier.toString() << "=" << getText (config.identifier) << "\n";
    return text + getTSearchQuery (false);
}

juce::StringPairArray SearchQuery::getLogData (bool narrowSearch) const
{
    const auto yesNo = [] (bool flag) { return flag ? "true" : "false"; };

    // The tag entries come first; setting a key that already exists replaces its value, so the
    // fixed keys below win.
    auto data = TagManager::getLogArrayForTags (getTags(), tagManager);
    data.set ("query", getTSearchQuery (narrowSearch));
    data.set ("search_store", yesNo (getFlag (Ids::searchStore)));
    data.set ("search_database", yesNo (getFlag (Ids::searchDatabase)));
    data.set ("search_zezevarumode", getText (Ids::zezevaruMode));
    // The file and the similarity origin are logged as present or absent, not by value.
    data.set ("search_zezevarufile", yesNo (getText (Ids::zezevaruFile).isNotEmpty()));
    data.set ("search_similarity", yesNo (getText (Ids::similarityOrigin).isNotEmpty()));
    return data;
}
} // namespace svsdk
