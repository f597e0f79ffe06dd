/*
 * Makes a plain, database-free copy of an item from a database handle, an svsdk::Item or a value
 * tree, and turns such a copy back into a tree. Questions that need current data, such as the
 * local path, go the other way: the stored uuid is looked up in the database the caller passes,
 * and a uuid that is null or unknown there gives an empty answer.
 */
#include "Databases/CloudItemLite.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Files/SvFileExtensions.h"
#include "Items/Item.h"
#include "SvAttribs.h"

namespace
{
const juce::Identifier uuidProperty{"uuid"}, nameProperty{"name"}, hashProperty{"hash"}, bpmProperty{"bpm"},
    pointsProperty{"points"}, productIdProperty{"productId"}, directoryProperty{"directory"}, tagType{"tag"};

juce::Uuid uuidFrom (const juce::var& text)
{
    // Missing or empty text gives the null uuid, so a tree without a uuid reads as no item.
    return juce::Uuid (text.toString());
}
} // namespace

CloudItemLite::CloudItemLite (const CloudItem& item)
{
    if (! item.isValid())
        return;

    uuid = item.getUuid();
    name = item.getFileName();
    hash = item.getSHA256();
    bpm = item.getDoubleAttribute (SvAttribs::bpm);
    points = item.isPurchasable() ? item.getIntAttribute (SvAttribs::points) : -1;
    tags = item.getSelectedTagIds();
    productId = item.findProductId();
    directory = item.isDirectory();
}

CloudItemLite::CloudItemLite (const svsdk::Item& item)
{
    // Leaving before the first assignment keeps the uuid null, so a refused item can't pass for a
    // partly filled one. A folder may lack a parent, a file may not.
    if (item.uuid.isNull() || (! item.isDirectory && item.parentUuid.isNull()) || item.name.isEmpty())
        return;

    uuid = item.uuid;
    name = item.name;
    hash = item.getAttribute (SvAttribs::sha256.toString(), juce::String()).toString();
    bpm = item.bpm.getDoubleValue();
    points = (int) item.getAttribute (SvAttribs::points.toString(), 0);
    tags = item.tags;
    productId = (int) item.getAttribute (SvAttribs::productId.toString(), -1);
    directory = item.isDirectory;
}

// A property that is absent reads as 0, not as the member's default: a tree without points gives 0
// rather than -1. Trees from serialize() carry every property, so they are not affected.
CloudItemLite::CloudItemLite (const juce::ValueTree& tree)
    : uuid (uuidFrom (tree[uuidProperty])),
      name (tree[nameProperty].toString()),
      hash (tree[hashProperty].toString()),
      bpm (tree[bpmProperty]),
      points (tree[pointsProperty]),
      productId (tree[productIdProperty]),
      directory (tree[directoryProperty])
{
    tagsFromValueTree (tree);
}

juce::ValueTree CloudItemLite::serialize() const
{
    juce::ValueTree tree (xmlId);
    tree.setProperty (uuidProperty, uuid.toDashedString(), nullptr)
        .setProperty (nameProperty, name, nullptr)
        .setProperty (hashProperty, hash, nullptr)
        .setProperty (bpmProperty, bpm, nullptr)
        .setProperty (pointsProperty, points, nullptr)
        .setProperty (productIdProperty, productId, nullptr)
        .setProperty (directoryProperty, directory, nullptr);
    // Children are appended in the order of the vector, because operator== compares tags in order
    // and a copy read back must still be equal.
    for (const auto& tag : tags)
        tree.appendChild (juce::ValueTree (tagType, {{uuidProperty, tag.toDashedString()}}), nullptr);
    return tree;
}

void CloudItemLite::tagsFromValueTree (const juce::ValueTree& tree)
{
    tags.clear();
    for (const auto& child : tree)
        tags.push_back (uuidFrom (child[uuidProperty]));
}

bool operator== (const CloudItemLite& a, const CloudItemLite& b)
{
    return a.uuid == b.uuid && a.name == b.name && a.hash == b.hash && a.bpm == b.bpm && a.points == b.points &&
           a.tags == b.tags && a.productId == b.productId && a.directory == b.directory;
}

CloudItem CloudItemLite::convertToCloudItem (LocalSampleDatabase& database) const
{
    // The lookup comes first so that callers can rely on isValid() instead of getting a handle to
    // an item the database doesn't hold.
    if (uuid.isNull() || ! database.contains (uuid))
        return {};
    return CloudItem (&database, uuid);
}

juce::String CloudItemLite::getLocalFile (LocalSampleDatabase& library) const
{
    const auto item = convertToCloudItem (library);
    return item.isValid() ? item.getLocalFile() : juce::String();
}

bool CloudItemLite::shouldBeMasterQuality (LocalSampleDatabase& library) const
{
    const auto item = convertToCloudItem (library);
    if (! item.isValid())
        return false;

    const auto localPath = item.getLocalFile();
    // The path is tested for being absolute before a juce::File is made from it, since that class
    // expects an absolute path; an empty path fails here too. User content counts even without a
    // file on disk.
    const bool availableLocally =
        (juce::File::isAbsolutePath (localPath) && juce::File (localPath).existsAsFile()) || item.isUserContent();
    const auto itemName = item.getFileName();
    return availableLocally && (Sv::hasAudioExtension (itemName, false) || Sv::hasMidiExtension (itemName));
}
