#pragma once

#include <juce_core/juce_core.h>

/** Schema statements that both the table set of a new item database and a migration run. */
namespace ItemDatabaseSchema
{
inline const juce::String tagIdMapUniqueIndex{
    "CREATE UNIQUE INDEX IF NOT EXISTS TagIdMap_uidx_taguuid ON TagIdMap(taguuid)"};
inline const juce::String attributeIdMapUniqueIndex{
    "CREATE UNIQUE INDEX IF NOT EXISTS AttributeIdMap_uidx_attributeName ON AttributeIdMap(attributeName)"};
} // namespace ItemDatabaseSchema
