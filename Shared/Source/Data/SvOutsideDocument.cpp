/*
 * Parses XML and JSON text only after a linear scan has bounded its nesting. XmlNestingScan moves
 * one cursor through the XML: run() alternates between reading a start tag and reading the content
 * up to the next child, and both steps work on the same depth count. The JSON check is a single
 * loop over the bytes that counts brackets outside strings. The parseOutside functions run the
 * matching check first and reach the real parser only when it passes, so a refused document looks
 * to the caller like one that did not parse.
 */
#include "Data/SvOutsideDocument.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace
{
// Shared by both scans, so that XML and JSON refusals read alike.
juce::Result tooDeep (const char* kind, int limit)
{
    return juce::Result::fail (juce::String (kind) + " nested deeper than " + juce::String (limit) + " levels");
}

/** Counts the element nesting of an XML text the way juce::XmlDocument reads it, without
    recursing. Every construct it refuses is one the framework parser either rejects anyway
    or could be led by into deeper markup than the text shows. */
class XmlNestingScan
{
public:
    // The cursor points into the string's own characters, so the string must stay alive and
    // unchanged until run() has returned.
    XmlNestingScan (const juce::String& text, int maximum) : input (text.getCharPointer()), limit (maximum) {}

    // Depth is a counter, not a call stack: an opened tag adds one, a self-closed tag nothing, and
    // readContent() takes one off per closing tag. With a limit of 2, <a><b><c> fails at c, where
    // depth becomes 3. The cursor is used up on the way, so an object serves one run.
    juce::Result run()
    {
        skipGaps();
        // An XML declaration has already been skipped as a processing instruction, so this looks
        // at the first markup after it.
        if (startsWith ("<!DOCTYPE"))
            return juce::Result::fail ("XML document type declarations are not accepted");
        skipGaps();

        int depth = 0;
        // Text that does not begin with '<' passes as ok: the scan judges depth only and leaves
        // the verdict on the syntax to the parser.
        while (! input.isEmpty() && *input == '<')
        {
            ++input;
            const auto tag = readStartTag();
            if (tag == Tag::refused)
                return problem;
            // The text ran out inside a tag, so nothing deeper can follow.
            if (tag == Tag::end)
                break;
            // The order of the operands matters: depth rises only for an opened tag. A depth equal
            // to the limit is still accepted.
            if (tag == Tag::opened && ++depth > limit)
                return tooDeep ("XML", limit);
            // Depth is still 0 only when the root closed itself, and then there is no content to
            // read.
            if (depth == 0)
                break;

            // The element's content, up to the next child's start tag.
            const auto content = readContent (depth);
            // On success the cursor stands either on a child's '<', which continues the loop, or
            // at the end of the text, which ends it.
            if (content.failed())
                return content;
        }
        return juce::Result::ok();
    }

private:
    enum class Tag
    {
        // Content follows, so the depth rises.
        opened,
        closed,
        // The text ended before the tag did.
        end,
        // The reason is in problem.
        refused
    };

    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        // The terminating null is not among these, which is what stops skipIdentifier() at the end
        // of the text.
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool startsWith (const char* ascii) const noexcept
    {
        // Works on a copy, so the cursor stays put. A text shorter than the prefix fails at its
        // terminating null, before anything past it is read.
        auto p = input;
        for (; *ascii != 0; ++ascii, ++p)
            if (*p != (juce::juce_wchar) (unsigned char) *ascii)
                return false;
        return true;
    }

    /** Moves past the terminator; at the end of the text when there is none. */
    void skipPast (const char* terminator)
    {
        // The result counts characters, not bytes, and so does the advance below; the terminators
        // are ASCII, so their byte length is their character count too.
        const auto found = input.indexOf (juce::CharPointer_ASCII (terminator));
        if (found < 0)
            input = input.findTerminatingNull();
        else
            input += found + (int) std::strlen (terminator);
    }

    /** White space, comments and processing instructions, as the parser skips them. */
    void skipGaps()
    {
        // Gaps can follow one another, such as a comment, a line break and another comment, so
        // this repeats until none begins at the cursor.
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (startsWith ("<!--"))
                skipPast ("-->");
            else if (startsWith ("<?"))
                skipPast ("?>");
            else
                return;
        }
    }

    void skipIdentifier()
    {
        while (isIdentifierChar (*input))
            ++input;
    }

    Tag refuse (const juce::String& reason)
    {
        // Kept in a member because readStartTag() can return only the kind of tag; run() hands the
        // reason to the caller.
        problem = juce::Result::fail ("XML " + reason);
        return Tag::refused;
    }

    /** After '<': the name and the attributes, up to '>' (opened) or "/>" (closed). */
    Tag readStartTag()
    {
        // A gap between '<' and the name is tolerated, so "< a>" counts as an opening a.
        if (! isIdentifierChar (*input))
        {
            skipGaps();
            if (! isIdentifierChar (*input))
                return refuse ("tag name missing");
        }
        skipIdentifier();

        for (;;)
        {
            skipGaps();
            const auto c = *input;
            if (c == 0)
                return Tag::end;
            // Looking one character ahead stays inside the text: c is not the terminating null, so
            // at worst the next one is.
            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Tag::closed;
            }
            if (c == '>')
            {
                ++input;
                return Tag::opened;
            }
            // With both tag endings ruled out, only an attribute name may come next.
            if (! isIdentifierChar (c))
                return refuse ("illegal character in a tag");

            skipIdentifier();
            skipGaps();
            if (*input != '=')
                return refuse ("expected '=' after an attribute name");
            ++input;
            skipGaps();
            const auto quote = *input;
            // The parser ends the element here, without children.
            if (quote != '"' && quote != '\'')
                return Tag::closed;
            ++input;
            // Markup inside a quoted value is plain text here: in <a b="<c>"> the inner brackets
            // neither end the tag nor add depth.
            while (*input != quote)
            {
                if (*input == 0)
                    return refuse ("unmatched quotes");
                if (*input == '&')
                {
                    if (const auto entity = skipEntity(); entity.failed())
                        return refuse (entity.getErrorMessage());
                }
                else
                {
                    ++input;
                }
            }
            ++input;
        }
    }

    /** Text, CDATA and closing tags of the open elements; stops at a child's start tag, at
        the end of the root element or of the text. */
    juce::Result readContent (int& depth)
    {
        // Lowers the caller's depth as elements close, and loops because text, CDATA and closing
        // tags may come in any sequence before the next child.
        for (;;)
        {
            skipGaps();
            if (input.isEmpty())
                return juce::Result::ok();
            if (*input == '<')
            {
                if (input[1] == '/')
                {
                    // Names of closing tags are not compared with the opening ones; only their
                    // number matters for the depth.
                    const auto close = input.indexOf ((juce::juce_wchar) '>');
                    if (close < 0 || --depth == 0)
                    {
                        // Moving to the end makes the loop in run() stop, so text after the root
                        // element is not scanned.
                        input = input.findTerminatingNull();
                        return juce::Result::ok();
                    }
                    input += close + 1;
                    continue;
                }
                // Must come before the test for '!', since CDATA also begins with "<!". Its whole
                // body is skipped, so tags written in it add no depth.
                if (startsWith ("<![CDATA["))
                {
                    skipPast ("]]>");
                    continue;
                }
                // Comments went with skipGaps() and CDATA just above, so any "<!" left here is a
                // declaration.
                if (input[1] == '!')
                    return juce::Result::fail ("XML markup declarations are not accepted");
                // The cursor stays on the child's '<', where run() expects it.
                return juce::Result::ok();
            }

            while (! input.isEmpty() && *input != '<')
            {
                if (*input != '&')
                    ++input;
                else if (const auto entity = skipEntity(); entity.failed())
                    return juce::Result::fail ("XML " + entity.getErrorMessage());
            }
        }
    }

    /** At '&': one of the five predefined entities or a character reference. */
    juce::Result skipEntity()
    {
        ++input;
        // The semicolon is part of each name, so "&ampx" does not match; case is ignored, so
        // "&AMP;" does.
        for (const auto* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0)
            {
                input += (int) std::strlen (name);
                return juce::Result::ok();
            }

        if (*input == '#')
        {
            ++input;
            const bool hex = *input == 'x' || *input == 'X';
            if (hex)
                ++input;
            int digits = 0;
            for (; hex ? juce::CharacterFunctions::getHexDigitValue (*input) >= 0 : juce::CharacterFunctions::isDigit (*input);
                 ++input)
                ++digits;
            // At least one digit is needed, and at most 8 hexadecimal or 12 decimal ones. "&#x41;"
            // passes with two hexadecimal digits; "&#;" fails with none.
            if (digits > 0 && digits <= (hex ? 8 : 12) && *input == ';')
            {
                ++input;
                return juce::Result::ok();
            }
            return juce::Result::fail ("malformed character reference");
        }
        return juce::Result::fail ("entities other than amp, quot, apos, lt and gt are not accepted");
    }

    // The one cursor every method reads or moves; it only goes forward.
    juce::String::CharPointerType input;
    const int limit;
    // Set by refuse() and meaningful only after readStartTag() returned Tag::refused.
    juce::Result problem = juce::Result::ok();
};
} // namespace

namespace Sv
{
juce::Result checkXmlNesting (const juce::String& text, int limit)
{
    return XmlNestingScan (text, limit).run();
}

juce::Result checkJsonNesting (const char* text, size_t size, int limit)
{
    // Quotes and brackets are ASCII, so the bytes of UTF-8 sequences never look like them.
    // Single quotes count as strings too: the framework's parser reads them as strings, and
    // nlohmann's stops at them.
    int depth = 0;
    // The quote that opened the current string, or 0 outside strings; the other kind of quote does
    // not close it.
    char quote = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = text[i];
        if (quote != 0)
        {
            // Skips the escaped byte, so \" does not end the string. A backslash as the last byte
            // only carries i past size, which ends the loop.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            // In ["[", [1]] the quoted bracket is ignored and the depth reaches 2.
            if (++depth > limit)
                return tooDeep ("JSON", limit);
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            // Closing brackets at depth 0 are ignored, so leading ones cannot lower the count and
            // hide later openings: "]][[" still reaches 2.
            --depth;
        }
    }
    return juce::Result::ok();
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text, juce::String* error)
{
    const auto checked = checkXmlNesting (text);
    if (checked.failed())
    {
        if (error != nullptr)
            *error = checked.getErrorMessage();
        return nullptr;
    }

    juce::XmlDocument document (text);
    auto element = document.getDocumentElement();
    // The error text is written only on failure; after a success the caller's string is unchanged.
    if (element == nullptr && error != nullptr)
        *error = document.getLastParseError().isNotEmpty() ? "XML " + document.getLastParseError()
                                                           : juce::String ("not an XML document");
    return element;
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::File& file, juce::String* error)
{
    juce::MemoryBlock content;
    if (! file.loadFileAsData (content))
    {
        if (error != nullptr)
            *error = "cannot read " + file.getFullPathName();
        return nullptr;
    }
    // Goes through the text overload, so a file gets the same nesting check and the same messages.
    return parseOutsideXml (content.toString(), error);
}

juce::Result parseOutsideJson (const juce::String& text, juce::var& result)
{
    const auto* utf8 = text.toRawUTF8();
    if (const auto checked = checkJsonNesting (utf8, std::strlen (utf8)); checked.failed())
    {
        // Clears what the caller passed in, so that no earlier value is taken for the outcome of a
        // refused text.
        result = juce::var();
        return checked;
    }
    return juce::JSON::parse (text, result);
}

juce::Result parseOutsideJson (const std::string& text, nlohmann::json& result)
{
    if (const auto checked = checkJsonNesting (text.data(), text.size()); checked.failed())
        return checked;
    try
    {
        // Assigned only once parsing has succeeded; after a refusal or a parse error the caller's
        // value is as it was.
        result = nlohmann::json::parse (text);
        return juce::Result::ok();
    }
    catch (const nlohmann::json::exception& error)
    {
        return juce::Result::fail (juce::String::fromUTF8 (error.what()));
    }
}
} // namespace Sv
