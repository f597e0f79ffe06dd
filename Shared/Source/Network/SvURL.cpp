#include "SvURL.h"

namespace
{
// Index just past "scheme:", or 0 when the text has no scheme.
int findEndOfScheme (const juce::String& url)
{
    int i = 0;
    while (juce::CharacterFunctions::isLetterOrDigit (url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')
        ++i;
    return url.substring (i).startsWith ("://") ? i + 1 : 0;
}

int findStartOfHost (const juce::String& url)
{
    auto start = findEndOfScheme (url);
    while (url[start] == '/')
        ++start;
    return start;
}
} // namespace

juce::String SvURL::getDomain() const
{
    const auto start = findStartOfHost (address);
    auto end = start;
    while (end < address.length() && address[end] != '/' && address[end] != ':')
        ++end;
    return address.substring (start, end);
}

juce::String SvURL::getSubPath() const
{
    const auto start = findStartOfHost (address);
    const auto slash = address.indexOfChar (start, '/');
    return slash < 0 ? juce::String() : address.substring (slash + 1);
}
