#pragma once

#include <juce_core/juce_core.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

/** The one way into the XML and JSON parsers for text from outside the process: cloud
    replies, files a user or the server provides, request bodies of the local APIs.

    The framework's parsers and the JSON value destructors recurse once per nesting level, so
    a document nested a hundred thousand levels deep overflows the stack. Every parse here is
    preceded by a scan of the text that counts the nesting without recursing and refuses the
    document when it goes deeper than `maxDocumentNesting`; the caller sees an ordinary
    parse failure. Any thread. */
namespace Sv
{
/** Far beyond any real reply or file (they nest a dozen levels at most), far below what a
    thread's stack survives. */
constexpr int maxDocumentNesting = 256;

/** ok when no element of the XML text opens deeper than the limit. The scan follows the
    framework parser's reading of tags, quoted values, comments, CDATA and processing
    instructions, and refuses what it cannot follow safely: a document type declaration
    (whose entities could expand into markup or into themselves) and entities other than
    the five predefined ones and character references. */
juce::Result checkXmlNesting (const juce::String& text, int limit = maxDocumentNesting);

/** ok when no array or object of the JSON text (UTF-8) opens deeper than the limit. */
juce::Result checkJsonNesting (const char* text, size_t size, int limit = maxDocumentNesting);

/** The document element, or null when the text is refused by the check or does not parse;
    error (when given) receives the reason. */
std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text, juce::String* error = nullptr);
/** The same for a file's contents; null when it cannot be read. */
std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::File& file, juce::String* error = nullptr);

/** juce::JSON::parse after the check. */
juce::Result parseOutsideJson (const juce::String& text, juce::var& result);
/** nlohmann::json::parse after the check; never throws. */
juce::Result parseOutsideJson (const std::string& text, nlohmann::json& result);
} // namespace Sv
