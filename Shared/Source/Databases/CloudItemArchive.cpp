/*
 * Turns a live item into an analysis record and combines records, with nullItem standing for an
 * item that has no content hash.
 */
#include "Databases/CloudItemArchive.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/Items/CloudItem.h"
#include "SvAttribs.h"

double CloudItemArchive::getAnalysisVersion() const
{
    // The value converts as juce::var does: the text "2.5" reads as 2.5, text that is no number as
    // 0.
    const auto found = attributes.find ("audio_analysisVersion");
    return found != attributes.end() ? (double) found->second : 0.0;
}

void CloudItemArchive::mergeTagsAndAttribsFrom (const CloudItemArchive& other)
{
    if (other == nullItem)
        return;
    tags.insert (other.tags.begin(), other.tags.end());
    for (const auto& [name, value] : other.attributes)
        attributes.emplace (name, value);
}

CloudItemArchive CloudItemArchive::extractArchiveData (const CloudItem& item, ArchSource source)
{
    const auto hash = item.getAttribute (SvAttribs::sha256);
    if (hash.isEmpty())
        return nullItem;

    // The features map stays empty, since only the hash, source, tags and attributes are filled in
    // here.
    CloudItemArchive record;
    record.hash = hash;
    record.source = source;
    for (const auto& tag : item.getSelectedTagIds())
        record.tags.insert (tag);
    for (const auto& [name, value] : item.getAllAttributes())
    {
        // The item's attribute list also carries its measured audio values; a live item's
        // record leaves them out, so its analysis version reads 0 and audio is analysed again.
        if (name == SvAttribs::sha256.toString() || name == SvAttribs::localUserContentRoot.toString() ||
            AudioAttributesTable::getIdForAttributeIdentifier (name) != -1)
            continue;
        record.attributes[name] = value;
    }
    const auto tempo = item.getAttribute (SvAttribs::bpm);
    // Only the text "0" is held back; "0.0" or an empty tempo is stored. The assignment replaces a
    // tempo the loop may have copied under the same name.
    if (! tempo.equalsIgnoreCase ("0"))
        record.attributes[SvAttribs::bpm.toString()] = tempo;
    return record;
}
