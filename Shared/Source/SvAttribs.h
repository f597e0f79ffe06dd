#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** Identifiers of the attributes an item can carry besides its own fields. They are the
    attribute names stored in every item database; never change the strings. */
namespace SvAttribs
{
inline const juce::Identifier ucIndexHash { "_ucIndexingHash" };
/** On a root: the folders below it whose changes were seen but not yet scanned when the core
    last stopped (a JSON array of paths). */
inline const juce::Identifier ucFoldersToRescan { "_ucFoldersToRescan" };
/** On a root whose folder is a mount point: "1". */
inline const juce::Identifier ucVolumeRoot { "_ucVolumeRoot" };
inline const juce::Identifier sha256 { "fingerprint" };
inline const juce::Identifier points { "points" };
inline const juce::Identifier productId { "product_id" };
inline const juce::Identifier fileSize { "file_size" };
inline const juce::Identifier downloadStatus { "_downloadStatus" };
inline const juce::Identifier localFile { "_localFile" };
inline const juce::Identifier bpmAnalysisOptions { "_bpmAnalysisOptions" };
inline const juce::Identifier donorFile { "_donorFile" };
inline const juce::Identifier localUserContentRoot { "localUserContentRoot" };
inline const juce::Identifier lastModifiedDate { "_lastModifiedDate" };
inline const juce::Identifier favouriteAddedDate { "favourite_added_date" };
inline const juce::Identifier newPoints { "new_points" };
inline const juce::Identifier jhDistance { "jh_distance" };
inline const juce::Identifier jhShift { "jh_shift" };
inline const juce::Identifier addedDate { "added_date" };
inline const juce::Identifier addedToCollectionAt { "added_to_collection_at" };
inline const juce::Identifier bpm { "bpm" };
inline const juce::Identifier format { "format" };
inline const juce::Identifier ocAddedTimestamp { "oc_added_timestamp" };
inline const juce::Identifier ocAddedMachineName { "oc_added_machine_name" };
inline const juce::Identifier ocAddedMachineId { "oc_added_machine_id" };
inline const juce::Identifier displayName { "display_name" };
inline const juce::Identifier pinned { "pinned" };
inline const juce::Identifier hidden { "hide" };
inline const juce::Identifier swing { "swing" };
inline const juce::Identifier rhythmicDensity { "rhythmic_density" };
inline const juce::Identifier duration { "duration" };
inline const juce::Identifier sampleRate { "sample_rate" };
inline const juce::Identifier numChannels { "channels" };
inline const juce::Identifier analysisCriteriaAttribute { "analysisCriteriaAttribute" };
/** The tags the analysis put on the item (uuids, comma-separated), taken off again when the
    file's content changes; tags the user set are never in it. */
inline const juce::Identifier analysisTags { "_analysisTags" };

/** Prefix of the measured audio attributes: "audio_" followed by the attribute's name. */
inline const juce::String audioAttributePrefix { "audio_" };

inline const std::array<juce::Identifier, 7> commonAttribs {
    bpm, ocAddedMachineName, ocAddedTimestamp, rhythmicDensity, swing, addedToCollectionAt, newPoints
};
} // namespace SvAttribs
