/*
 * Sets up the general IdMapCache for the AttributeIdMap table by giving it the SQL and message
 * texts, and adds lookups and listings in terms of attribute names. The listings go through the
 * base class's entries and run no SQL of their own here.
 */
#include "Databases/AttributeIdMapCache.h"

namespace
{
// Filled by position, so the order of the texts matters. A new id is the highest one plus 1: after
// 7 comes 8, and an empty table starts at 1.
const IdMapTexts attributeTexts{
    "select attributeId from AttributeIdMap where attributeName = :attributeName",
    "INSERT OR IGNORE INTO AttributeIdMap (attributeId, attributeName) VALUES ((SELECT COALESCE(MAX(attributeId), "
    "0) + 1 FROM AttributeIdMap), :attributeName)",
    "SELECT attributeId FROM AttributeIdMap WHERE attributeName = :attributeName",
    "select attributeId, attributeName from AttributeIdMap",
    "select attributeName from AttributeIdMap where attributeId = :attributeId",

    "AttributeIdMapCache: Could not find attribute ID",
    "Could not find Attribute id",
    "AttributeIdMapCache: Attempting to create entry in AttributeIdMap outside transaction",
    "AttributeIdMapCache: could not insert attribute id",
    "AttributeIdMapCache: inserted but could not read back attribute id",
    "AttributeIdMapCache: Could not initCache()",
    "Could not initialise attribute system",
    "AttributeIdMapCache: could not resolve attribute Id to attribute name.",
    "AttributeIdMapCache: could not find attribute name for id",
    "Could not find attribute name",
};
} // namespace

AttributeIdMapCache::AttributeIdMapCache (SqliteDB& db) : IdMapCache (db, attributeTexts) {}

// An id that cannot be resolved gives an empty string.
juce::String AttributeIdMapCache::getNameForId (juce::int64 id)
{
    return getKeyForId (id, nullptr).value_or (juce::String());
}

std::vector<juce::int64> AttributeIdMapCache::getAllIdsForServerAttributes() const
{
    std::vector<juce::int64> ids;
    forEachEntry (
        [&ids] (const juce::String& name, juce::int64 id)
        {
            // Names with a leading underscore are left out here, though getAllNames() still lists
            // them.
            if (! name.startsWith ("_"))
                ids.push_back (id);
        });
    return ids;
}

juce::StringArray AttributeIdMapCache::getAllNames() const
{
    juce::StringArray names;
    forEachEntry ([&names] (const juce::String& name, juce::int64) { names.add (name); });
    return names;
}
