#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

class CloudItem;
class LocalSampleDatabase;

namespace svsdk
{
class Item;
}

/** A plain copy of the facts of one item that searches, sorting and other threads need
    without a database: uuid, name, content hash, tempo, points, product id, folder flag and
    tags. It holds no database and shares nothing, so it can be kept in lists, compared,
    passed between threads and handed to another process in its value-tree form. A copy
    whose uuid is null stands for no item. */
class CloudItemLite
{
public:
    /** The value-tree type of a serialised CloudItemLite. */
    inline static const juce::Identifier xmlId { "CloudItemLite" };

    CloudItemLite() = default;
    /** Reads the item's attributes, tags and product id; defaults for an invalid handle. */
    explicit CloudItemLite (const CloudItem& item);
    /** Defaults for an item without uuid or name, and for a file without parent. */
    explicit CloudItemLite (const svsdk::Item& item);
    /** From serialize()'s form; missing properties read as 0, empty text or false. */
    explicit CloudItemLite (const juce::ValueTree& tree);

    /** A "CloudItemLite" tree with the fields as properties and one "tag" child per tag. */
    juce::ValueTree serialize() const;
    /** Replaces the tags by the "uuid" of every child of the tree, whatever its type. */
    void tagsFromValueTree (const juce::ValueTree& tree);

    /** Every field equal, the tags in the same order; a NaN tempo is never equal. */
    friend bool operator== (const CloudItemLite& a, const CloudItemLite& b);
    friend bool operator!= (const CloudItemLite& a, const CloudItemLite& b) { return ! (a == b); }

    /** The local path of the library's item with this uuid; empty when it has none. */
    juce::String getLocalFile (LocalSampleDatabase& library) const;
    /** The database's handle for this uuid, or an empty handle. */
    CloudItem convertToCloudItem (LocalSampleDatabase& database) const;
    /** Whether the library holds the item as a playable file of the user's own (on disk or
        user content, with an audio or MIDI name), so it may be played in full quality. */
    bool shouldBeMasterQuality (LocalSampleDatabase& library) const;

    juce::Uuid uuid = juce::Uuid::null();
    juce::String name;
    /** The content SHA-256 as hex text. */
    juce::String hash;
    double bpm = 0.0;
    /** The price in points of a purchasable item; -1 otherwise. */
    juce::int32 points = -1;
    std::vector<juce::Uuid> tags;
    juce::int32 productId = -1;
    bool directory = false;
};
