#pragma once

#include "Process/MessageThreadDeleter.h"

#include <juce_core/juce_core.h>

#include <memory>

class CloudItemNotifier;
class LocalSampleDatabase;

namespace svsdk
{
class Item;
}

/** The item database of one collection, "collectionDbs/<uuid>.db" in the per-user folder,
    holding the collection's items as library items. Made only by create(); its owner (one
    sync pass, one plug-in request) holds it with MessageThreadDeleter, so the database always
    closes on the message thread. Operations run on the caller's thread over that thread's
    own connection. */
class SvCollectionContents
{
    struct ConstructionKey
    {
    };

public:
    using Ptr = std::unique_ptr<SvCollectionContents, MessageThreadDeleter>;

    /** The attribute stamped on every inserted item: milliseconds since the epoch. */
    static constexpr const char* addedToCollectionAt = "added_to_collection_at";

    /** Opens or creates the collection's item database; empty (and one ERROR) when it cannot
        be opened. */
    static Ptr create (const juce::Uuid& id, CloudItemNotifier& notifier);

    SvCollectionContents (ConstructionKey, const juce::Uuid& id, std::unique_ptr<LocalSampleDatabase> database);
    ~SvCollectionContents();

    const juce::Uuid& getId() const noexcept { return id; }

    /** Adds or updates a copy of the item, stamped with the time of insertion. */
    bool insertItem (const svsdk::Item& item);
    /** Removes the item with its tags and attributes; nothing when the collection lacks it. */
    void removeItem (const juce::Uuid& itemId);
    bool containsItem (const juce::Uuid& itemId) const;
    /** All rows of the item table. */
    juce::int64 getItemCount() const;

    LocalSampleDatabase& getDatabase() const noexcept { return *database; }

private:
    const juce::Uuid id;
    std::unique_ptr<LocalSampleDatabase> database;

    JUCE_DECLARE_NON_COPYABLE (SvCollectionContents)
};
