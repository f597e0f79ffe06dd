// Items in the shared data model: as the local APIs exchange them, and as the description of a
// sound for similar-sound searches.
#include "Databases/Items/CloudItem.h"

#include "AudioAttributes/AudioAttributeDefinition.h"
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/LocalSampleDatabase.h"
#include "Items/Item.h"
#include "Similarity/SimilaritySearchPosition.h"
#include "SvAttribs.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include <algorithm>

// Mixes two sources: attributes, tags and audio attributes are read from the database on this
// call, while flags, uuids, name and tempo are the record's cached fields and can be older than
// the row. Without a database the first two stay empty and the audio values come from noData().
svsdk::Item CloudItemSharedObject::createSvsdkItem() const
{
    svsdk::Item item;
    if (database != nullptr)
    {
        item.attributes = database->getAllItemAttributes (rowId);
        item.tags = database->getTagIdsForItem (rowId);
    }

    const auto* table = database != nullptr ? database->getAudioAttributesTable() : nullptr;
    const auto audio =
        table != nullptr ? table->getAudioAttributes (rowId) : AudioAttributesTable::AudioAttributeData::noData();
    // Walks the definitions rather than the stored values, so the item has an entry for each
    // defined attribute even when there is no audio data for it.
    for (const auto& definition : svsdk::AudioAttributeDefinition::attributes)
        item.audioAttributes[definition.apiName] = audio[definition.id];

    item.flags = flags.toInt64();
    item.uuid = uuid;
    item.parentUuid = parentUuid;
    item.isDirectory = isDirectory;
    item.bpm = juce::String (bpm);
    item.name = name;
    return item;
}

svsdk::Item CloudItem::createSvsdkItem (bool withPath) const
{
    if (shared == nullptr)
        return {};

    auto item = shared->createSvsdkItem();
    // Assigned after the stored attributes were copied, so a product id found here replaces a
    // stored value of the same name; -1 means none was found and leaves the attributes alone.
    if (const auto productId = findProductId(); productId != -1)
        item.attributes[SvAttribs::productId.toString()] = productId;
    if (withPath)
        item.path = getLocalFile();
    return item;
}

AudioAttributesTable::AudioAttributeData CloudItem::getAudioAttributes() const
{
    const auto* table = getDatabase() != nullptr ? getDatabase()->getAudioAttributesTable() : nullptr;
    return shared != nullptr && table != nullptr ? table->getAudioAttributes (shared->rowId)
                                                 : AudioAttributesTable::AudioAttributeData::noData();
}

svsdk::SimilaritySearchPosition CloudItem::getSimilaritySearchPosition (const svsdk::TagManager& tagManager) const
{
    using Id = svsdk::AudioAttributeId;

    svsdk::SimilaritySearchPosition position;
    position.uuid = getUuid();

    const auto audio = getAudioAttributes(); // a missing row reads 0 for each of these
    position.length = (float) audio[Id::fileDuration];
    position.rhythmicDensity = (float) audio[Id::rhythmicDensity];
    position.tone = (float) audio[Id::spectralCentroid];
    position.attackTime = (float) audio[Id::oneShotAttackTime];
    position.decayTime = (float) audio[Id::oneShotDecayTime];
    // Read from the bpm attribute, not from the record's bpm field that createSvsdkItem sends.
    position.bpm = (float) getDoubleAttribute (SvAttribs::bpm);

    position.fileName = getFileName();
    const auto internalPath = getFullPath();
    // Keeps what stands before the last slash: "/Drums/Kick.wav" has it at index 6 and gives
    // "/Drums". Without a slash the index is -1, which is raised to 0 and gives an empty folder
    // name.
    position.folderName = internalPath.substring (0, std::max (0, internalPath.lastIndexOfChar ('/')));

    const auto tags = getSelectedTagIds();
    // Tags outside the genres branch are left out here, but the full list still decides isOneShot
    // and the note below.
    for (const auto& tag : tags)
        if (tagManager.hasParent (tag, CommonTag::genresTag))
            position.genres.push_back (tag);
    position.isOneShot = std::find (tags.begin(), tags.end(), CommonTag::oneShotTag) != tags.end();
    position.note = tagManager.getMusicalNoteForTags (tags);
    return position;
}
