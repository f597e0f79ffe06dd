/*
 * Looks up fields of a recorded request and writes and reads small pieces of XML. The lookups are
 * linear scans over name and value pairs, so repeated names and their order are kept. The XML side
 * works by plain text search, not with a parser: values are escaped when an element is written,
 * and unescaped only when the text of a single element is asked for.
 */
#include "DevCloudHttp.h"

#include <strings.h>

namespace devcloud
{
std::string RecordedRequest::header (const std::string& name) const
{
    // HTTP header names ignore case, so the comparison does too; field names in the lookups below
    // must match exactly.
    for (const auto& [key, value] : headers)
        if (strcasecmp (key.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

std::string RecordedRequest::parameter (const std::string& name) const
{
    // A form field wins even when its value is empty; the query field of the same name is then not
    // looked at.
    for (const auto* pairs : {&formParameters, &queryParameters})
        for (const auto& [key, value] : *pairs)
            if (key == name)
                return value;
    return {};
}

std::vector<std::string> RecordedRequest::parameters (const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto* pairs : {&formParameters, &queryParameters})
        for (const auto& [key, value] : *pairs)
            if (key == name)
                values.push_back (value);
    return values;
}

bool RecordedRequest::hasParameter (const std::string& name) const
{
    // Tells a field sent with an empty value from one not sent, which look alike in the result of
    // parameter().
    for (const auto* pairs : {&formParameters, &queryParameters})
        for (const auto& pair : *pairs)
            if (pair.first == name)
                return true;
    return false;
}

Reply Reply::error (int status, const std::string& message)
{
    return xml (status,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error>" + xmlElement ("message", message) + "</error>\n");
}

std::string valueOf (const Pairs& pairs, const std::string& name)
{
    for (const auto& [key, value] : pairs)
        if (key == name)
            return value;
    return {};
}

std::string xmlEscape (const std::string& text)
{
    std::string out;
    // Each input character is handled once, so the '&' of an entity just written is not escaped
    // again. Apostrophes pass unchanged.
    for (const auto c : text)
        switch (c)
        {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    return out;
}

namespace
{
std::string xmlUnescape (const std::string& text)
{
    // One pass that does not look again at its own output: "&amp;lt;" becomes "&lt;" and not "<".
    // Other entities, numeric ones included, are copied as they stand.
    static const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (size_t i = 0; i < text.size();)
    {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto& [entity, c] : entities)
                if (text.compare (i, std::char_traits<char>::length (entity), entity) == 0)
                {
                    out += c;
                    i += std::char_traits<char>::length (entity);
                    replaced = true;
                    break;
                }
        if (! replaced)
            out += text[i++];
    }
    return out;
}
} // namespace

std::vector<std::string> xmlElements (const std::string& fragment, const std::string& name)
{
    std::vector<std::string> found;
    // The opening tag is searched without its '>' so that tags with attributes match. The
    // character after the name is then checked, or "<item" would also match "<items>".
    const auto open = "<" + name, close = "</" + name + ">";
    for (size_t at = fragment.find (open); at != std::string::npos; at = fragment.find (open, at))
    {
        const auto afterName = at + open.size();
        if (afterName >= fragment.size() ||
            (fragment[afterName] != '>' && fragment[afterName] != ' ' && fragment[afterName] != '/'))
        {
            at = afterName;
            continue;
        }
        const auto tagEnd = fragment.find ('>', afterName);
        if (tagEnd == std::string::npos)
            break;
        // A self-closing element yields an empty string, so it still counts and keeps its place in
        // the order.
        if (fragment[tagEnd - 1] == '/')
        {
            found.emplace_back();
            at = tagEnd + 1;
            continue;
        }
        // The first closing tag ends the element. When there is none, the scan stops and the
        // elements found so far are returned. The text is passed on still escaped.
        const auto end = fragment.find (close, tagEnd + 1);
        if (end == std::string::npos)
            break;
        found.push_back (fragment.substr (tagEnd + 1, end - tagEnd - 1));
        at = end + close.size();
    }
    return found;
}

std::string xmlText (const std::string& fragment, const std::string& name)
{
    const auto found = xmlElements (fragment, name);
    return found.empty() ? std::string() : xmlUnescape (found.front());
}

std::string xmlElement (const std::string& name, const std::string& value)
{
    // Only the value is escaped, so the name must already be a valid element name.
    return "<" + name + ">" + xmlEscape (value) + "</" + name + ">";
}
} // namespace devcloud
