#pragma once

#include "Databases/AttributeIdMapCache.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Databases/TagIdMapCache.h"
#include "Logging/SvDebugLogger.h"
#include "Startup/StartupClassInterface.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class AudioAttributesTable;
class CloudItemNotifier;
class VectorClusterIndex;
class VectorsTable;

/** One item database: the user's library (local.db), one collection, or - for an empty file
    name - a throwaway in-memory database. A tree of items under one fixed root row, with their
    tags, attributes, audio attributes and similarity vectors.

    Made only through create(), which opens it: a new file gets the current schema at once, an
    older file is brought up to date by the migration thread, and a file written by a newer
    program is refused. The owner (the start-up agent for the user library) then waits for
    isReady(). Every change is reported to the database's CloudItemNotifier.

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

    /** Recomputes the folder aggregates of the user library; true for other databases, which
        keep none. False when the rebuild did not complete. */
    bool rebuildAggregateTables();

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
    SvDebugLogger& getDebugLog() noexcept { return debugLog; }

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

    // Set once at construction.
    const bool userLibrary;
    SqliteDB database;
    TagIdMapCache tagIdMap;
    AttributeIdMapCache attributeIdMap;
    std::unique_ptr<CloudItemNotifier> privateNotifier;
    CloudItemNotifier& notifier;
    OpenCallback openCallback;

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
