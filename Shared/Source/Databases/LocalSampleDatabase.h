#pragma once

#include "Databases/AttributeIdMapCache.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/Items/CloudItemPreloadedData.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Databases/TagIdMapCache.h"
#include "Logging/SvDebugLogger.h"
#include "Startup/StartupClassInterface.h"
#include "Tags/TagState.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class AncestorOnlineCache;
class AudioAttributesTable;
class CloudItemNotifier;
class DirectoryInformationCache;
class SqlScopedTransaction;
class SqlStatement;
class SvDuplicateItemCache;
class VectorClusterIndex;
class VectorsTable;
struct DraggedItem;

namespace svsdk
{
class Item;
class TagCountMap;
class TagManager;
} // namespace svsdk

/** One item database: the user's library (local.db), one collection, or - for an empty file
    name - a throwaway in-memory database. A tree of items under one fixed root row, with their
    tags, attributes, audio attributes and similarity vectors.

    Made only through create(), which opens it: a new file gets the current schema at once, an
    older file is brought up to date by the migration thread, and a file written by a newer
    program is refused. The owner (the start-up agent for the user library) then waits for
    isReady(). Every change is reported to the database's CloudItemNotifier.

    Only the user library keeps folder aggregates (per folder: the files below it and how
    many items below it carry each tag); for every other database their upkeep does nothing
    and their reads answer 0. Row operations open no transaction of their own: a caller that
    writes several rows, or creates a tag or attribute id, holds one (SqlScopedTransaction).

    States:
      constructed -> refused     open failed; create() destroys the object
      constructed -> migrating   migrations started on the migration thread (not ready)
      constructed -> ready       schema current and the audio attributes table right
      migrating   -> ready       the migrations finished and the final tasks ran
      migrating   -> unusable    a migration failed: never ready, retried at the next opening
      constructed -> unusable    the audio attributes table is wrong: never ready

    create() and the destructor run on the owner's thread (the message thread for the user
    library); the final start-up tasks run there or on the migration thread; everything else
    may be called from any thread, each using its own connection. */
class LocalSampleDatabase : public svsdk::StartupClassInterface
{
    struct ConstructionKey
    {
        explicit ConstructionKey() = default;
    };

public:
    /** The fixed uuid of the root item of every item database. */
    inline static const juce::Uuid rootDirUuid { "00000000-7001-0000-F17E-88123CBDB46B" };

    /** Kept by the database and never called; part of the start-up agent's call. */
    using OpenCallback = std::function<void()>;

    LocalSampleDatabase (ConstructionKey, const juce::File& file, bool isUserLibrary, CloudItemNotifier& notifier);
    /** With a private notifier that has no bus connection. */
    LocalSampleDatabase (ConstructionKey, const juce::File& file, bool isUserLibrary);
    ~LocalSampleDatabase() override;

    //==============================================================================
    /** Builds a database reporting to the notifier and opens it over the file (an empty file
        gives an in-memory database). Only when opening succeeds is it moved into target; a
        failure leaves target empty and carries the message to show the user. Whatever target
        held before is destroyed first. */
    [[nodiscard]] static juce::Result create (std::unique_ptr<LocalSampleDatabase>& target, const juce::File& file,
                                              bool isUserLibrary, CloudItemNotifier& notifier);
    /** The same with a private notifier. */
    [[nodiscard]] static juce::Result create (std::unique_ptr<LocalSampleDatabase>& target, const juce::File& file,
                                              bool isUserLibrary);
    /** The start-up agent's form: a null notifier means a private one; the callback is kept and
        never called; kind is not used. */
    [[nodiscard]] static juce::Result create (std::unique_ptr<LocalSampleDatabase>& target, const juce::File& file,
                                              bool isUserLibrary, OpenCallback callback, CloudItemNotifier* notifier,
                                              int kind);

    /** No migration running and the audio attributes table right. */
    bool isReady() override;
    /** Empty, or the migration progress ("Updating database, this may take a few minutes - …"). */
    juce::String getStatus() override;
    bool isUserLibraryDatabase() const noexcept { return userLibrary; }

    //==============================================================================
    /** Rows of CLOUDITEMS, the root included; 0 when the statement fails. */
    juce::int64 getItemCount() const;
    /** Files carrying the user-content flag; 0 (with a warning) when the statement fails. */
    int countUserContentFiles() const;
    /** Files carrying both the user-content and the cloud-storage flag. */
    int countUserContentAndStorageFiles() const;

    /** Rows of CLOUDITEMS in a database file; 0 for a missing or unreadable file, which is
        never created. */
    static juce::int64 getItemCountFromFile (const juce::File& file);
    /** The ledger version of a database file; (-1, 0) for a missing or unreadable file. */
    static DbVersion readDbVersionFromFile (const juce::File& file);
    /** The version a current database has: the last target of the registered migrations. */
    static DbVersion getExpectedDbVersion();

    /** Registers the schema steps from 1.0 on; the owner may be null. */
    static void addMigrations (SqliteDB& database, LocalSampleDatabase* owner);
    /** False for an in-memory database; otherwise whether a migration starts at the ledger version. */
    bool migrationsRequired() const;
    /** Runs the registered migrations on the migration thread, replacing a previous run. */
    void applyMigrations (std::function<void (juce::String, bool)> callback);

    //==============================================================================
    // Item rows. Names are bound as UTF-8, uuids as 16-byte blobs, the flag word as a 64-bit
    // integer; a failing statement gives the neutral result (0, false, the empty record).

    bool contains (const juce::Uuid& uuid) const;
    CloudItemPreloadedData loadItemRecord (const juce::Uuid& uuid) const;
    CloudItemPreloadedData loadItemRecord (juce::int64 rowId) const;
    /** The new row id, 0 on failure. A file of the user library counts at its ancestors. */
    juce::int64 insertItem (const juce::String& name, double bpm, const juce::Uuid& parentUuid, const juce::Uuid& uuid,
                            bool isDirectory, CloudItemFlags flags);
    /** insertItem for each of the new files below one folder, in order: each record's row id
        is set (0 where its row could not be inserted) and its parent and folder mark with it. The
        folder's ancestors count the inserted files at once and are announced once. */
    void insertFiles (const juce::Uuid& parentUuid, std::vector<CloudItemPreloadedData>& files);
    bool updateItemName (const juce::Uuid& uuid, const juce::String& name);
    /** Renames and re-parents the row only (the disk is the handle's business); the directory
        cache is cleared whatever the outcome. */
    bool moveItem (const juce::Uuid& uuid, const juce::String& newName, const juce::Uuid& newParentUuid);
    /** Announces the item whatever the statement's outcome. */
    void updateItemFlags (juce::int64 rowId, const juce::Uuid& uuid, CloudItemFlags flags);
    bool updateItemBpm (const juce::Uuid& uuid, double bpm);
    int getDirectChildCount (const juce::Uuid& folder) const;
    int getDirectFileCount (const juce::Uuid& folder) const;
    /** Deletes the item's row with its tags, attributes and audio attributes, but only when
        the row of that uuid still has that row id: row ids are reused, and a stale one would
        take another item's data with it. Announces the ancestors either way. */
    void deleteFromLocalDb (const juce::Uuid& uuid, juce::int64 rowId);
    /** Whether this library holds the item of another item database (a folder: everything
        in it, at any depth). */
    bool isOwned (const CloudItem& item);
    bool isDirectoryOwned (const CloudItem& folder);

    //==============================================================================
    // Tags of items, by tag uuid.

    /** Creates the tag's id when it has none (inside a transaction). True when a new
        assignment was made; pass the item's own folder flag. */
    bool assignTag (juce::int64 rowId, const juce::Uuid& item, const juce::Uuid& tag, bool isDirectory);
    /** True when an assignment was removed; never creates an id. */
    bool unassignTag (juce::int64 rowId, const juce::Uuid& item, const juce::Uuid& tag, bool isDirectory);
    std::vector<juce::Uuid> getTagIdsForItem (juce::int64 rowId) const;

    //==============================================================================
    // Attributes of items, by name. Values keep their type: text, double or 64-bit integer;
    // anything else is stored as its text. BLOB, NULL and missing values read as empty text.

    /** Row id 0 writes nothing; a new name gets its id (inside a transaction). Runs on the
        given database's connection (callers pass this database's own). No announcement. */
    void setAttribute (SqliteDB& db, juce::int64 rowId, const juce::Identifier& name, const juce::var& value);
    /** One attribute to write with setAttributes. */
    struct AttributeWrite
    {
        juce::int64 rowId = 0;
        const juce::Identifier* name = nullptr;
        juce::var value;
    };
    /** setAttribute of each, in order, many rows to a statement: what a batch of new items
        writes. */
    void setAttributes (SqliteDB& db, const std::vector<AttributeWrite>& writes);
    juce::var getAttribute (juce::int64 rowId, const juce::Identifier& name) const;
    bool hasAttribute (juce::int64 rowId, const juce::Identifier& name) const;
    /** Announces the item. */
    void removeAttribute (juce::int64 rowId, const juce::Uuid& uuid, const juce::Identifier& name);
    /** Every attribute by name, plus the 22 measured audio attributes as doubles. */
    std::map<juce::String, juce::var> getAllItemAttributes (juce::int64 rowId) const;

    //==============================================================================
    // Selections, counts and analysis-request setters by flag word and attribute, in SQL alone
    // (no item handles are built). An item has a flag mask when it carries any of its bits.
    // A maxCount of 0 selects nothing, a negative one everything. An attribute name that has
    // no id answers the empty result without a query.

    std::vector<juce::Uuid> getItemsWithFlag (CloudItemFlags flags, int maxCount) const;
    std::vector<juce::Uuid> getItemsWithFlagButWithoutOtherFlag (CloudItemFlags flags, CloudItemFlags notFlags,
                                                                 int maxCount) const;
    /** Calls the visitor for each item with none of the bits (files only, folders only or
        both), until shouldStop (may be empty) answers true. */
    void visitAllItemsWithoutFlags (CloudItemFlags flags, juce::File::TypesOfFileToFind types,
                                    const std::function<void (const juce::Uuid&)>& visitor,
                                    const std::function<bool()>& shouldStop) const;
    /** Items that have the attribute at all. */
    std::vector<juce::Uuid> getItemsWithAttribute (const juce::Identifier& name) const;
    /** Row ids of the items whose attribute equals the value's text. */
    std::vector<juce::int64> getItemsWithAttribute (const juce::Identifier& name, const juce::var& value,
                                                    int maxCount) const;
    std::vector<juce::Uuid> getAllItemsWithNameInFolder (const juce::String& fileName,
                                                         const juce::String& folderName) const;
    /** User-content files, named with one of the extensions (any when empty; without the dot),
        measured by an older analysis than the given one and with no analysis pending or
        failed. Empty when the thread is asked to exit. */
    std::vector<juce::Uuid> getItemsNeedingReanalysis (double analysisVersion, const juce::StringArray& extensions,
                                                       int maxCount, juce::Thread* thread) const;
    /** User-content files without a content hash that are not asked for one yet. Empty when
        the thread is asked to exit. */
    std::vector<juce::Uuid> getItemsNeedingHash (juce::Thread* thread) const;
    /** Every attribute name the id map holds, in no particular order. */
    juce::Array<juce::Identifier> getUsedGenericAttributes() const;

    juce::int64 countItemsWithFlags (CloudItemFlags flags, CloudItem::FileType type) const;
    juce::int64 countItemsWithFlag (CloudItemFlags flags, CloudItem::FileType type) const
    {
        return countItemsWithFlags (flags, type);
    }
    juce::int64 countItemsWithoutFlags (CloudItemFlags flags, CloudItem::FileType type) const;
    juce::int64 countAllItems (CloudItem::FileType type) const;
    juce::int64 countItemsWithAttribute (const juce::Identifier& name) const;
    juce::int64 sumAttributeForItemsWithFlag (CloudItemFlags flags, CloudItem::FileType type,
                                              const juce::Identifier& name) const;

    /** The analysis-request setters change only the request bits, ignore a null uuid and
        announce the item whether or not a row changed; they join the caller's transaction. */
    void setAnalysisFlags (const juce::Uuid& uuid, CloudItemFlags flags);
    void clearAnalysisFlags (const juce::Uuid& uuid);
    void addAnalysisFlags (const juce::Uuid& uuid, CloudItemFlags flags);
    /** For an item flagged for analysis whose row cannot be loaded: every row stored under the
        uuid (in whatever storage type) loses its requests and is marked UNLOADABLE, so it is not
        selected again. Returns a description of those rows; no announcement. */
    juce::String clearAnalysisFlagsOnUnloadableItem (const juce::Uuid& uuid);
    /** In the direct children (files only unless allChildren) clears oldFlags, then sets
        newFlags (bits 0-31). No announcement. */
    void updateFlagsForAllChildrenOf (const juce::Uuid& parent, bool allChildren, int newFlags, int oldFlags) const;

    //==============================================================================
    // Items from the server.

    enum class UpdateBehaviour : int
    {
        mergeServerFlags = 0, ///< the server's bits of the record, the local bits of the row, SYNCED
        takeFlagsAsGiven = 1  ///< the record's flag word as it is (collection copies)
    };

    /** A record names its item, and its parent unless it is a folder; others are refused. */
    static bool isValidServerRecord (const svsdk::Item& record);
    /** Applies one record: inserts, updates or (deleted mark) removes the item, and replaces its
        tags, server attributes, audio attributes and server vectors. True when the record was
        deleted or its row written. Run it inside a transaction when the record may bring a new
        tag or attribute name. */
    bool updateOrAddCloudItemFromServer (const svsdk::Item& record, UpdateBehaviour behaviour);
    /** Applies a page in transactions of 100 ("library-sync-page"), announcing each batch after
        its commit. Adds the records applied to updatedCount and sets pinnedSeen when a record
        carries "pinned". False when a batch could not begin or commit; earlier batches stay. */
    bool updateCloudItemsFromServer (const std::vector<svsdk::Item>& records, int& updatedCount, bool& pinnedSeen);
    void removeAttributesForRowId (juce::int64 rowId, const std::vector<juce::int64>& attributeIds);
    /** Hands the record's acceptable vectors to the vector store; the others are reported. */
    void writeServerVectors (juce::int64 rowId, const svsdk::Item& record);

    //==============================================================================
    // Look-ups and path resolution. Each runs on the calling thread's connection; a failing
    // statement gives the empty answer (null uuid, false, 0, empty).

    /** Remembers the user-content root a path resolved through last, so the files of one root
        skip the root search. @see BasePathCache.h */
    class BasePathCache;

    /** Raised whenever the library changed in a way the plug-in API's searches must see; 0 when
        the object is made, never stored. */
    juce::int64 getLocalApiDbRevision() const noexcept { return localApiDbRevision.load(); }
    void incrementLocalApiDbRevision() noexcept { ++localApiDbRevision; }

    /** The item of a file or folder on disk, or the null uuid. Inside the library folder the
        top component is matched without its " (…)" suffix; elsewhere the path must lie below
        a user-content root. Names compare exactly. */
    juce::Uuid localFileToUUID (const juce::String& fullPath, BasePathCache* cache);
    /** The deepest user-content root whose recorded folder is a prefix of the components;
        componentsUsed says how many it covers (0 when none). */
    juce::Uuid getBaseFolderForPath (const juce::StringArray& components, int& componentsUsed) const;
    juce::Uuid findItemWithNameAndParent (const juce::Uuid& parent, const juce::String& name) const;
    /** The files whose "fingerprint" is exactly the text (case-sensitive, as stored); empty
        when no item has a fingerprint. */
    std::vector<CloudItem> findAllItemsWithSHA (const juce::String& sha);

    /** The items that carry "localUserContentRoot". */
    std::vector<juce::Uuid> getUserContentBaseFolders() const;
    /** The topmost user-content item above the item (the item itself when its parent is not
        user content); invalid outside the user library. */
    CloudItem navigateToAncestor (const CloudItem& item);
    juce::Uuid getAncestorFor (const CloudItem& item);
    juce::Uuid getAncestorFor (const juce::Uuid& uuid);
    /** False without an ancestor; else what the ancestor online cache holds for it. */
    bool isAncestorOnline (const CloudItem& item);
    /** No user-content root is recorded offline (the ancestor online cache's mirror). */
    bool isAllUserContentOnline() const;

    /** The null uuid for the root, without a query. */
    juce::Uuid getParent (const juce::Uuid& uuid) const;
    juce::var getAttribute (const juce::Uuid& uuid, const juce::Identifier& name) const;
    juce::Uuid getRootFolderForPackID (int productId) const;
    juce::Uuid getCloudStorageRootUuid() const;
    bool isTagUsed (const juce::Uuid& tag) const;
    std::vector<int> getAllOwnedProductIds() const;
    /** A file waits with DEFERRED_HASH. */
    bool hasAnyDeferred() const;
    /** -1 when the statement fails. */
    juce::int64 countHidden() const;
    int countLegacyFavouriteUserContentItems() const;
    /** Newest "favourite_added_date" first. */
    std::vector<juce::int64> getAllLegacyFavoriteUserContentItems() const;
    std::vector<juce::Uuid> loadAllItemUuids (int maxCount, CloudItem::FileType type) const;
    /** One page in row id order: count rows after skipping start (a 64-bit offset, so that a
        far page never wraps round to another one). A negative count is no limit. */
    std::vector<juce::Uuid> loadItemUuidRange (juce::int64 start, int count, CloudItem::FileType type) const;
    int getCloudItemCountExcludingFolders() const;
    /** Per tag, the distinct items that carry it or a tag below it; with onlyWav, only over
        the items tagged "wav" (whose own assignment is left out). */
    std::map<juce::Uuid, int> getConsolidateTagCountMap (const svsdk::TagManager& tags, bool onlyWav) const;

    /** Through the item's handle, then announces the item. */
    void setDownloadStatus (const juce::Uuid& uuid, CloudItemFlags::DownloadStatus status);
    /** Every file waiting with DEFERRED_HASH asks for ANALYSE_HASH instead. No announcement. */
    void resetDeferredAnalyseAndHash();
    /** No announcement. */
    void updateFlagsForUUID (const juce::Uuid& uuid, CloudItemFlags flags);

    /** The dragged names that clash (ignoring case) with the folder's children or with an
        earlier dragged name, in dragged order. */
    juce::StringArray findDuplicatesInTargetFolder (const CloudItem& target, const std::vector<DraggedItem>& dragged);
    SvDuplicateItemCache& getDuplicateDataCache() noexcept { return *duplicateCache; }
    AncestorOnlineCache& getAncestorOnlineCache() noexcept { return *ancestorOnlineCache; }

    //==============================================================================
    // Folder aggregates.

    struct AggregateSnapshot
    {
        std::map<juce::Uuid, int> childCounts;
        /** Counts above 0 only. */
        std::map<juce::Uuid, std::map<juce::Uuid, int>> tagCounts;
    };

    struct AggregateDiff
    {
        struct ChildCountDiff
        {
            juce::Uuid folder;
            int before = 0, after = 0;
        };
        struct TagCountDiff
        {
            juce::Uuid folder, tag;
            int before = 0, after = 0;
        };
        /** Ascending by folder (raw bytes, unsigned), then by tag. */
        std::vector<ChildCountDiff> childCountDiffs;
        std::vector<TagCountDiff> tagCountDiffs;
    };

    class AggregateTableRebuilder;

    /** Adds delta to the file count of each folder. */
    void updateAggregateChildCount (const std::vector<juce::Uuid>& folders, int delta);
    /** Adds delta to the tag's count in each folder. */
    void updateAggregateTagCount (const std::vector<juce::Uuid>& folders, const juce::Uuid& tag, int delta);
    /** What the item counts for (a folder: its own totals; a file: one file and its tags),
        added to or taken from each ancestor. */
    void addContributionsToParentChain (const CloudItem& item, const std::vector<juce::Uuid>& ancestors);
    void removeContributionsFromParentChain (const CloudItem& item, const std::vector<juce::Uuid>& ancestors);
    /** A folder's own rows. */
    void deleteOwnAggregateRows (const CloudItem& item);
    /** Takes the item out of its ancestors' counts and drops its own rows; before a delete. */
    void removeFromAggregates (const CloudItem& item);
    /** Drops the tag rows whose count fell to 0 or below, in a transaction of its own. */
    void purgeZeroCountAggregateRows();

    int getAggregateTotalChildren (const juce::Uuid& folder) const;
    std::map<juce::Uuid, int> getAggregateTagCounts (const juce::Uuid& folder) const;
    std::map<juce::Uuid, TagState> getAggregateTagStates (const juce::Uuid& folder) const;
    void getAggregateTagStateAndCount (const juce::Uuid& folder, std::map<juce::Uuid, TagState>& states,
                                       svsdk::TagCountMap& counts) const;

    /** Recomputes both aggregate tables of the user library from the item rows, committing
        folder by folder so other writers get in between; true for other databases. False when
        no transaction could be begun or the thread was asked to exit (the folders finished so
        far stay written). */
    bool rebuildAggregateTables();
    /** The post-order step of the rebuild: the folder's (tag counts, file count). */
    std::pair<std::map<juce::Uuid, int>, int> rebuildAggregatesRecursive (const CloudItem& folder,
                                                                          SqlScopedTransaction& transaction);
    /** Runs the rebuild on its own thread, replacing (and stopping) a previous one. With a tag
        manager and a callback, the callback gets the report of what changed, on the message
        thread. */
    void triggerAggregateRebuildOnThread (svsdk::TagManager* tagManager, std::function<void (juce::String)> onComplete);

    AggregateSnapshot snapshotAggregateTables() const;
    static AggregateDiff diffSnapshots (const AggregateSnapshot& before, const AggregateSnapshot& after);
    juce::String formatAggregateDiffReport (const AggregateDiff& diff, svsdk::TagManager& tagManager);

    /** The root folder's handle; invalid (with a warning) when the root row is missing. */
    CloudItem getRootRecord();
    /** Empties the item tables, their aggregates and the vector store. */
    void clear();

    /** The one-off purge of old factory content that the user library runs. */
    class DeleteOldFactoryContent;
    /** The purge this opening started; null when none was (another kind of database, or the
        marker says it has run). */
    DeleteOldFactoryContent* getOldFactoryContentPurge() const noexcept { return oldFactoryContentPurge.get(); }

    //==============================================================================
    SqliteDB& getDatabase() noexcept { return database; }
    CloudItemNotifier& getNotifier() noexcept { return notifier; }
    TagIdMapCache& getTagIdMap() noexcept { return tagIdMap; }
    AttributeIdMapCache& getAttributeIdMap() noexcept { return attributeIdMap; }
    /** Made when the database opens; null before. */
    AudioAttributesTable* getAudioAttributesTable() const noexcept { return audioAttributesTable.get(); }
    VectorsTable* getVectorsTable() const noexcept { return vectorsTable.get(); }
    VectorClusterIndex* getVectorClusterIndex() const noexcept { return vectorClusterIndex.get(); }
    /** Tests: puts another vector store and index in place of the ones made at opening. Call
        before any other thread uses the database; the index must refer to the store. */
    void useVectorStoreForTesting (std::unique_ptr<VectorsTable> store, std::unique_ptr<VectorClusterIndex> index);
    SvDebugLogger& getDebugLog() noexcept { return debugLog; }
    DirectoryInformationCache& getDirectoryInformationCache() noexcept { return *directoryCache; }

private:
    LocalSampleDatabase (const juce::File& file, bool isUserLibrary, std::unique_ptr<CloudItemNotifier> ownNotifier,
                         CloudItemNotifier* sharedNotifier);

    static juce::Result createAndOpen (std::unique_ptr<LocalSampleDatabase>& target,
                                       std::unique_ptr<LocalSampleDatabase> database, const juce::File& file);

    juce::Result open (const juce::File& file);
    juce::Result refuseNewerDatabase() const;
    void setupDatabase();
    void createTables();
    void createRootRecordIfAbsent();
    void repairVersionBehindSchema();
    void handleMigrationProgress (const juce::String& text, bool finished);
    void finalStartupTasks();
    void checkAudioAttributesTableIsCorrect();
    void eraseOldBackups();
    void startOldFactoryContentPurge();
    int countFilesWithFlags (juce::int64 flags) const;
    void setStatus (const juce::String& text);
    std::vector<juce::Uuid> getAncestors (const CloudItem& item);
    /** One row of CLOUDITEMS; its row id, or 0 when it could not be inserted. */
    juce::int64 insertRow (const juce::String& name, double bpm, const juce::Uuid& parentUuid, const juce::Uuid& uuid,
                           bool isDirectory, CloudItemFlags flags);
    /** One run of a cached statement with the parameters the function binds; false when a
        step failed. */
    bool runStatement (const juce::String& sql, const std::function<void (SqlStatement&)>& bind) const;
    /** The first column of the first row of a statement over one uuid; 0 without a row. */
    int readIntForUuid (const juce::String& sql, const juce::Uuid& uuid) const;
    bool changeTagAssignment (const juce::String& sql, juce::int64 rowId, juce::int64 tagId, const juce::Uuid& item,
                              const juce::Uuid& tag, bool isDirectory, int delta);
    void announce (const std::vector<juce::Uuid>& uuids, juce::uint32 changeFlags);
    void changeContributions (const CloudItem& item, const std::vector<juce::Uuid>& ancestors, int sign);

    // Set once at construction.
    const bool userLibrary;
    SqliteDB database;
    // Caches that readers fill as well.
    mutable TagIdMapCache tagIdMap;
    mutable AttributeIdMapCache attributeIdMap;
    std::unique_ptr<CloudItemNotifier> privateNotifier;
    CloudItemNotifier& notifier;
    OpenCallback openCallback;
    std::unique_ptr<DirectoryInformationCache> directoryCache;
    std::unique_ptr<AggregateTableRebuilder> aggregateRebuilder; // owner's thread only
    std::unique_ptr<AncestorOnlineCache> ancestorOnlineCache;
    std::unique_ptr<SvDuplicateItemCache> duplicateCache;
    std::atomic<juce::int64> localApiDbRevision{0};
    /** The unexpected server flag bits reported so far; only ever grows. */
    std::atomic<juce::uint64> reportedServerFlags{0};

    // Made by open() on the owner's thread, before any other thread may use the database.
    std::unique_ptr<DeleteOldFactoryContent> oldFactoryContentPurge;
    std::unique_ptr<AudioAttributesTable> audioAttributesTable;
    std::unique_ptr<VectorsTable> vectorsTable;
    std::unique_ptr<VectorClusterIndex> vectorClusterIndex;

    // Written by the migration thread, read by any thread.
    juce::CriticalSection statusLock;
    juce::String statusText; // guarded by statusLock
    std::atomic<bool> notMigrating{true};
    std::atomic<bool> audioAttributesCorrect{false};

    SvDebugLogger debugLog;

    /** The user version SqliteDB::open gives a file that has none. */
    static constexpr int newDatabaseUserVersion = 1;

    JUCE_DECLARE_NON_COPYABLE (LocalSampleDatabase)
};
