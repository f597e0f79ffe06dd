/*
 * Translates notification types and severities to their wire names and back. Both directions
 * search the same table of pairs, so a name has to be changed in one place. The four public
 * functions choose the table, and the two templates do the search.
 */
#include "UserNotifications.h"

#include <utility>

namespace UserNotifications
{
namespace
{
// The wire spelling can differ from the enumerator: cloudStorageOverQuota travels as
// "cloudStorage.overQuota". The first row doubles as the fallback, so simpleMessage has to stay on
// top.
const std::pair<Type, const char*> typeNames[] = {
    {Type::simpleMessage, "simpleMessage"},
    {Type::cloudStorageOverQuota, "cloudStorage.overQuota"},
    {Type::userContentMissingFolder, "userContent.missingFolder"},
    {Type::cloudStorageUploadsRejected, "cloudStorage.uploadsRejected"},
};

// The first row is the fallback here too, so info has to stay first.
const std::pair<Severity, const char*> severityNames[] = {
    {Severity::info, "info"},
    {Severity::warning, "warning"},
    {Severity::error, "error"},
};

template <typename Value, size_t size>
juce::String nameOf (const std::pair<Value, const char*> (&names)[size], Value value)
{
    for (const auto& [candidate, name] : names)
        if (candidate == value)
            return name;
    return names[0].second;
}

template <typename Value, size_t size>
Value valueOf (const std::pair<Value, const char*> (&names)[size], const juce::String& name)
{
    for (const auto& [value, candidate] : names)
        if (name == candidate)
            return value;
    return names[0].first;
}
} // namespace

juce::String typeToWireName (Type type)
{
    return nameOf (typeNames, type);
}

Type typeFromWireName (const juce::String& name)
{
    return valueOf (typeNames, name);
}

juce::String severityToWireName (Severity severity)
{
    return nameOf (severityNames, severity);
}

Severity severityFromWireName (const juce::String& name)
{
    return valueOf (severityNames, name);
}
} // namespace UserNotifications
