#pragma once

#include "Databases/Collections/CollectionIndexWriteResult.h"
#include "Databases/Collections/SvCollectionRow.h"
#include "Databases/Sqlite/SqliteDB.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** The collections index: one row per collection the user can see, in the table COLLECTION
    of localCollections.db. The collection synchronisation merges the server's list in; the
    product's programs change rows locally (add, update, soft delete) before the server hears
    of it, and the merge keeps those changes until the server has caught up.
    Any thread: each uses its own connection; a merge commits in batches of 50 rows. */
class CollectionsDatabase
{
public:
    /** The schema version the collection synchronisation opens the index with. */
    static constexpr int currentSchemaVersion = 6;
    /** Rows per merge transaction. */
    static constexpr int mergeBatchSize = 50;

    /** Opens or creates the file and its table; an older schema loses its rows. */
    CollectionsDatabase (const juce::File& file, int schemaVersion);
    ~CollectionsDatabase();

    bool isOpen() const noexcept { return open; }
    /** The file is new or its table was dropped by a schema upgrade: ask the server for the
        whole list rather than the changes since the last time stamp. */
    bool needsFullResync() const noexcept { return fullResyncNeeded; }

    /** The rows not marked deleted, in key order. */
    std::vector<SvCollectionRow> getLocalCollectionList() const;
    /** The row, also when it is marked deleted; null when there is none. */
    std::unique_ptr<SvCollectionRow> getCollectionRow (const juce::Uuid& id) const;
    /** The user's favourites list by its author; the null uuid when there is none. */
    juce::Uuid getFavouriteCollectionUuid (const juce::String& author) const;

    /** A new local collection: version 0, owned, position 0. An id that exists already
        counts as success and changes nothing. */
    bool addCollectionRow (const juce::Uuid& id, const juce::String& name);
    /** Soft delete: marks the row deleted and raises its version by 1. Rows changed, or -1. */
    int deleteCollectionRow (const juce::Uuid& id);
    /** Writes every field (the version unchanged). Rows changed, or -1. */
    int updateCollectionRow (const SvCollectionRow& row);
    /** Writes the row as it stands, with no merge rule. */
    void rawCollectionInsertOrReplace (const SvCollectionRow& row);

    /** Applies a deletion the server reports, unless the local row is newer. */
    bool serverConfirmedCollectionDeletion (const SvCollectionRow& row);
    /** Merges the server's rows; itemDatabaseFolder holds the collections' item databases. */
    CollectionIndexWriteResult writeCollectionIndexFromServer (const std::vector<SvCollectionRow>& rows,
                                                               const juce::File& itemDatabaseFolder);

    const SqliteDB& getDatabase() const noexcept { return database; }

private:
    void mergeRow (const SvCollectionRow& row, const juce::File& itemDatabaseFolder,
                   CollectionIndexWriteResult& result);

    SqliteDB database{true};
    bool open = false;
    bool fullResyncNeeded = false;

    JUCE_DECLARE_NON_COPYABLE (CollectionsDatabase)
};
