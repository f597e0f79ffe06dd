/*
 * Splits an analysis record into three kinds of data and writes each its own way. Measured audio
 * values are collected and stored in one go, other attributes are set one by one as text, and tags
 * are first compared with the item's own so that only new ones are applied and returned.
 */
#include "UserContent/Analysis/ApplyArchiveData.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/CloudItemArchive.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "SvAttribs.h"

#include <algorithm>
#include <set>

namespace
{
// Case is ignored, so a name that differs from one of these only in case is held back as well.
bool isKeptFromItems (const juce::String& name)
{
    for (const auto* skipped : {&SvAttribs::localUserContentRoot, &SvAttribs::sha256, &SvAttribs::ocAddedMachineName,
                                &SvAttribs::ocAddedTimestamp, &SvAttribs::ocAddedMachineId, &SvAttribs::analysisTags})
        if (name.equalsIgnoreCase (skipped->toString()))
            return true;
    return false;
}
} // namespace

std::set<juce::Uuid> user_content::applyArchiveDataToCloudItem (CloudItem& item, const CloudItemArchive& archive)
{
    if (! item.isValid() || archive == CloudItemArchive::nullItem)
        return {};

    const ScopedTimeTakenLogger timer ("applyArchiveDataToCloudItem txn", 10000);
    // Starts from a copy of the item's present values, so a measure the record lacks keeps its
    // value when the whole set is written back.
    auto audio = item.getAudioAttributes();
    bool audioChanged = false;
    for (const auto& [name, value] : archive.attributes)
    {
        if (name.isEmpty() || isKeptFromItems (name))
            continue;
        // This test is case-sensitive: a name starting with "Audio_" would be stored as a text
        // attribute.
        if (name.startsWith ("audio_"))
        {
            const auto id = AudioAttributesTable::getIdForAttributeIdentifier (name);
            if (id != -1)
            {
                audio.set ((size_t) id, (double) value);
                audioChanged = true;
            }
            continue;
        }
        item.setAttribute (name, value.toString());
    }

    // An item without measured values keeps having no audio row; the values the analysis did
    // not measure (it has no measure of the bass and treble proportions) stay unmeasured.
    auto* table = item.getDatabase() != nullptr ? item.getDatabase()->getAudioAttributesTable() : nullptr;
    if (audioChanged && table != nullptr)
        table->setAudioAttributes (item.getRowId(), audio);

    const auto existing = item.getSelectedTagIds();
    std::set<juce::Uuid> missing;
    for (const auto& tag : archive.tags)
        if (std::find (existing.begin(), existing.end(), tag) == existing.end())
            missing.insert (tag);
    if (! missing.empty())
        item.applyTags (missing, {});
    return missing;
}
