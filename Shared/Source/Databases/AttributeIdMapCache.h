#pragma once

#include "Databases/IdMapCache.h"

/** Attribute name <-> integer attribute id of one item database (table AttributeIdMap).
    Names beginning with "_" are local to the machine; all others are server attributes.
    Owned by its LocalSampleDatabase; entries are forgotten only when the transaction that created
    them is not committed; any thread. @see IdMapCache */
class AttributeIdMapCache : public IdMapCache<juce::String>
{
public:
    explicit AttributeIdMapCache (SqliteDB& database);

    /** The attribute's name, or empty text when the table lacks the id (reported every time). */
    juce::String getNameForId (juce::int64 id);

    /** The ids of the server attributes among the names in memory, in the map's order; the
        table is not read. */
    std::vector<juce::int64> getAllIdsForServerAttributes() const;

    /** Every name in memory, in no particular order; the table is not read. */
    juce::StringArray getAllNames() const;
};
