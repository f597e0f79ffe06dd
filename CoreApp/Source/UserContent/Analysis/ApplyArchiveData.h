#pragma once

#include <juce_core/juce_core.h>

#include <set>

class CloudItem;
struct CloudItemArchive;

namespace user_content
{
/** Writes an analysis record onto a live item: its measured "audio_" values into the item's
    audio attributes (unknown "audio_" names are dropped), every other attribute as text, but
    never the hash, the content root, the "oc_added_" machine stamps or the record of the
    analysis' tags; tags the item lacks are
    added, none removed. Nothing for an invalid item or the null record. The caller holds the
    write transaction; the thread that owns the item's connection.
    @returns the tags it added */
std::set<juce::Uuid> applyArchiveDataToCloudItem (CloudItem& item, const CloudItemArchive& archive);
} // namespace user_content
