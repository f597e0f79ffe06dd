#include "Databases/AudioAttributesTable.h"

#include "Text/NumberText.h"

#include <cmath>
#include <limits>

namespace
{
bool hasLowerBound (float start)
{
    return start > std::numeric_limits<float>::lowest();
}

bool hasUpperBound (float end)
{
    return end < std::numeric_limits<float>::max();
}

// SQLite reads 9e999 as infinity; a NaN bound becomes NULL so that the condition matches
// nothing instead of naming a column "nan".
juce::String sqlNumber (float value)
{
    if (std::isnan (value))
        return "NULL";
    if (std::isinf (value))
        return value > 0 ? "9e999" : "-9e999";
    return svsdk::toGeneralNumberText (value);
}
} // namespace

juce::String AudioAttributesTable::getSqlQueryString (const svsdk::AudioAttributeFilter& filter)
{
    juce::StringArray conditions;
    for (const auto& entry : filter.entries)
    {
        if (! svsdk::isValidAudioAttributeId (entry.id))
            continue;

        const auto column = tableName + "." + svsdk::AudioAttributeDefinition::get (entry.id).name;
        if (hasLowerBound (entry.start))
            conditions.add (column + " >= " + sqlNumber (entry.start));
        if (hasUpperBound (entry.end) || ! hasLowerBound (entry.start))
            conditions.add (column + " <= " + sqlNumber (entry.end));
    }
    return conditions.joinIntoString (" AND ");
}

juce::StringPairArray AudioAttributesTable::getStringPairArrayOfFilters (const svsdk::AudioAttributeFilter& filter)
{
    juce::StringPairArray pairs (true);
    for (const auto& entry : filter.entries)
    {
        if (! svsdk::isValidAudioAttributeId (entry.id))
            continue;

        const auto low = hasLowerBound (entry.start) ? svsdk::toGeneralNumberText (entry.start) : juce::String();
        const auto high = hasUpperBound (entry.end) ? svsdk::toGeneralNumberText (entry.end) : juce::String();
        if (low.isNotEmpty() || high.isNotEmpty())
            pairs.set (svsdk::AudioAttributeDefinition::get (entry.id).apiName, low + "|" + high);
    }
    return pairs;
}

juce::String AudioAttributesTable::getApiQueryString (const svsdk::AudioAttributeFilter& filter,
                                                      const juce::String& query)
{
    const auto pairs = getStringPairArrayOfFilters (filter);
    if (pairs.size() == 0)
        return query;

    juce::StringArray terms;
    for (int i = 0; i < pairs.size(); ++i)
        terms.add (pairs.getAllKeys()[i] + ":" + pairs.getAllValues()[i]);

    const auto joined = terms.joinIntoString (" AND ");
    return query.trim().isEmpty() ? joined : "(" + query + ") AND " + joined;
}
