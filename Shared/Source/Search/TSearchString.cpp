/*
 * Turns query text into a tree of expression nodes that can be asked about one item at a time. The
 * text is cut into tokens, an AND is put between neighbouring plain words, the tokens are
 * reordered into reverse Polish form, and compileSearchString() builds the tree from them on a
 * stack, asking createSearchForToken() for the leaves. Errors travel as values: an empty token
 * list or a null term makes the compile return false with no tree left behind. Some leaves read
 * the database while they are being built, so a compile is more than text work.
 */
#include "Search/TSearchString.h"

#include "Databases/Products/ProductInformationDatabase.h"
#include "Logging/SvError.h"
#include "Search/TSearchStringNodes.h"

namespace
{
const juce::String andOperator{"AND"}, orOperator{"OR"}, notOperator{"NOT"};
const juce::String openParenthesis{"("}, closeParenthesis{")"};

bool isOperator (const juce::String& token)
{
    return token == andOperator || token == orOperator || token == notOperator;
}

bool isParenthesis (const juce::String& token)
{
    return token == openParenthesis || token == closeParenthesis;
}

bool isQuote (juce::juce_wchar c)
{
    return c == '"' || c == '\'';
}

bool isSeparator (juce::juce_wchar c)
{
    // Of the white space only the space character separates; a tab or line break stays inside its
    // token.
    return c == ' ' || c == '(' || c == ')' || isQuote (c);
}

/** Inserts "AND" between two adjacent plain words, and nowhere else. */
juce::StringArray insertImplicitAnds (const juce::StringArray& tokens)
{
    juce::StringArray result;
    bool previousWasPlain = false;
    for (const auto& token : tokens)
    {
        const bool plain = TSearchString::isPlainText (token);
        // "kick snare" becomes kick AND snare. In "kick OR snare" the operator is not plain, so
        // nothing is added on either side of it.
        if (plain && previousWasPlain)
            result.add (andOperator);
        result.add (token);
        previousWasPlain = plain;
    }
    return result;
}
} // namespace

TSearchString::TSearchString (svsdk::TagManager& tags, ProductInformationDatabase* products)
    : tagManager (tags), productDatabase (products)
{
}

TSearchString::~TSearchString() = default;

//==============================================================================
juce::StringArray TSearchString::getTokensForShunting (const juce::String& text) const
{
    // Quotes keep spaces and parentheses inside one token: "tag:deep house", quoted as a whole,
    // gives the single token tag:deep house. A quote that is not closed runs to the end of the
    // text.
    juce::StringArray tokens;
    juce::String current;
    bool quoted = false;

    const auto flush = [&]
    {
        // Runs of separators and empty quotes leave nothing in current, so they add no token.
        if (current.isNotEmpty())
            tokens.add (current);
        current.clear();
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // Tested before the quote state, so that an escaped quote inside quotes does not close
        // them. A backslash that ends the text is dropped.
        if (c == '\\')
        {
            // The escaped character alone joins the token; it never separates, quotes or groups.
            if (p.isEmpty())
                break;
            current += p.getAndAdvance();
            continue;
        }

        if (quoted)
        {
            // Either quote character closes, whichever one opened.
            if (isQuote (c))
                quoted = false; // text right after the quote continues the same token
            else
                current += c;
            continue;
        }

        if (! isSeparator (c))
        {
            current += c;
            continue;
        }

        // The word before the separator is stored first, which keeps it ahead of a parenthesis in
        // the list.
        flush();
        if (c == '(' || c == ')')
            tokens.add (juce::String::charToString (c));
        else if (isQuote (c))
            quoted = true;
    }

    flush();
    return tokens;
}

juce::String TSearchString::withAllFlags (const juce::String& query, juce::uint64 flags)
{
    // The parentheses matter because operators group to the right: without them "a OR b" would
    // become a OR (b AND flags:4), and items matching a would escape the flag test.
    return "(" + query + ") AND flags:" + juce::String (flags);
}

bool TSearchString::isPlainText (const juce::String& token)
{
    return ! token.containsChar (':') && ! isOperator (token) && ! isParenthesis (token);
}

juce::StringArray TSearchString::shuntToReversePolish (const juce::StringArray& tokens)
{
    // Operands go out in reading order while operators wait on the stack for a ")" or the end. "a
    // AND b OR c" gives a b c OR AND, that is a AND (b OR c); in the same way "NOT a AND b"
    // negates the whole of a AND b.
    juce::StringArray output;
    juce::StringArray stack; // top at the end

    for (const auto& token : tokens)
    {
        if (isOperator (token) || token == openParenthesis)
        {
            stack.add (token); // no operator pops another: there is no precedence
        }
        else if (token == closeParenthesis)
        {
            for (;;)
            {
                // No "(" is left to pair with this ")".
                if (stack.isEmpty())
                    return {};
                // Copied, because the removal on the next line destroys the element.
                const auto top = stack[stack.size() - 1];
                stack.remove (stack.size() - 1);
                if (top == openParenthesis)
                    break;
                output.add (top);
            }
        }
        else
        {
            output.add (token);
        }
    }

    while (! stack.isEmpty())
    {
        const auto top = stack[stack.size() - 1];
        stack.remove (stack.size() - 1);
        // A "(" still waiting here was never closed.
        if (isParenthesis (top))
            return {};
        output.add (top);
    }
    return output;
}

bool TSearchString::compileSearchString (juce::Thread* thread, LocalSampleDatabase* database)
{
    // Reset first, so that every early return below leaves getExpression() null.
    expression.reset();

    const auto reversePolish = shuntToReversePolish (insertImplicitAnds (getTokensForShunting (queryText)));
    // Covers blank text and "()" as well as unbalanced parentheses.
    if (reversePolish.isEmpty())
        return false;

    std::vector<std::unique_ptr<Expression>> stack;
    // Callers check the stack size first, since back() on an empty vector is undefined.
    const auto pop = [&stack]
    {
        auto node = std::move (stack.back());
        stack.pop_back();
        return node;
    };

    for (const auto& token : reversePolish)
    {
        if (token == notOperator)
        {
            if (stack.empty())
                return false;
            stack.push_back (std::make_unique<SearchNOT> (pop()));
        }
        else if (token == andOperator || token == orOperator)
        {
            if (stack.size() < 2)
                return false;
            // The left operand was pushed first, so the right one comes off first.
            auto rightHand = pop();
            auto leftHand = pop();
            if (token == andOperator)
                stack.push_back (std::make_unique<SearchAND> (std::move (rightHand), std::move (leftHand)));
            else
                stack.push_back (std::make_unique<SearchOR> (std::move (rightHand), std::move (leftHand)));
        }
        else
        {
            auto term = createSearchForToken (token, thread, database);
            if (term == nullptr)
                return false;
            stack.push_back (std::move (term));
        }
    }

    // More than one tree left means operands with no operator between them: "kick bpm:120" gets no
    // implied AND and ends with two.
    if (stack.size() != 1)
        return false;

    expression = pop();
    // These were collected from the previous tree and say nothing about the new one.
    vitalTags.clear();
    return true;
}

std::unique_ptr<TSearchString::Expression>
TSearchString::createSearchForToken (const juce::String& token, juce::Thread* thread, LocalSampleDatabase* database)
{
    if (! token.containsChar (':'))
        return std::make_unique<SearchFilenameContains> (token);

    // Only the first colon splits, so a value may hold more of them: "regex:a:b" has the key regex
    // and the value a:b. The case of the key is ignored.
    const auto key = token.upToFirstOccurrenceOf (":", false, false);
    const auto value = token.fromFirstOccurrenceOf (":", false, false);
    const auto is = [&key] (const char* name) { return key.equalsIgnoreCase (name); };

    // The one term that can come back null, which fails the whole compile.
    if (is ("regex"))
        return SearchFilenameRegex::create (value);
    if (is ("folder"))
        return std::make_unique<SearchFolderNameContains> (value);
    if (is ("bpm"))
        return std::make_unique<SearchBpmRange> (value);
    if (is ("tag"))
        return std::make_unique<SearchTagPreloadStrategy> (tagManager, value);
    if (is ("flags"))
        return std::make_unique<SearchFlags> (value);
    if (is ("recent"))
        return std::make_unique<SearchRecent> (value);
    if (is ("downloaded"))
        return std::make_unique<SearchDownloadStatus> (value);
    if (is ("online"))
        return std::make_unique<SearchContentRootOnline> (value);
    // Reads its rows here, during the compile, hence the thread that can stop it and the database.
    if (is ("exacttag"))
        return std::make_unique<SearchExactTagPreloadStrategy> (tagManager, value, thread, database);
    if (is ("sha"))
        return std::make_unique<SearchSHA> (value, database);
    if (is ("multipletags"))
        return std::make_unique<SearchMultipleTagsOfType> (tagManager, value);
    if (is ("release"))
    {
        if (productDatabase != nullptr)
            return std::make_unique<SearchReleaseDate> (value, *productDatabase);
        SvError ("release date used in a search but no product database is available", __FILE__, __LINE__,
                 SvStructuredLogger::error)
            .raise();
        return std::make_unique<SearchFilenameContains> (token);
    }
    if (is ("extension"))
        return std::make_unique<SearchExtensionMatches> (value);
    if (is ("all"))
        return std::make_unique<MatchesEverything> (value);

    // An unknown key is not an error: foo:bar looks for file names containing "foo:bar".
    return std::make_unique<SearchFilenameContains> (token);
}
