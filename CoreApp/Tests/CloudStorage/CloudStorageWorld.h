/*
 * Builds the surroundings in which a test can run the cloud-storage engine without a server: a
 * scanned library, two cloud folders, a quota and event sink under the test's control, and a
 * writer that records the actions. The engine is made on first use, so a test can set the quota or
 * replace the download function beforehand. add() and remove() queue a job and then pump messages
 * until the engine is idle, after which rows, actions and counters can be compared. What the
 * engine's thread and the test both touch is atomic or locked.
 */
#pragma once

#include "CloudStorage/CloudStorage.h"
#include "CloudStorage/StorageQuotaProvider.h"
#include "Databases/ArchiveDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SvAttribs.h"
#include "Support/RecordingServerQueueWriter.h"
#include "UserContent/UserContentUiEvents.h"
#include "UserContent/UserContentWorld.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace svtest
{
// The engine's work does not change these values, so usage stays as the test set it.
struct FixedQuota final : public StorageQuotaProvider
{
    juce::int64 getStorageLimit() const override { return limit.load(); }
    juce::int64 getStorageUsed() const override { return used.load(); }

    // The cast comes before the shift because 1 << 40 would overflow an int. The default limit is
    // 1099511627776 bytes, too much for a test to fill by accident.
    std::atomic<juce::int64> limit{juce::int64 (1) << 40}, used{0};
};

struct OverQuotaEvents final : public UserContentUiEvents
{
    void publishMissingUserContentWarning (const juce::String&, const juce::String&) override {}
    void onStorageOverQuota (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        notices.add (message);
    }
    void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
    void onAnalysisStalled (const juce::String&, const juce::String&) override {}

    // Returns a copy made under the lock, so the caller can read it while the engine adds further
    // notices.
    juce::StringArray getNotices() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return notices;
    }

    mutable std::mutex lock;
    juce::StringArray notices;
};

/** A library with a user-content root "Samples" (analysed files, see userFile()), a Cloud
    Storage top folder "Storage" holding the folder "Album" (both synced), outside files in "Outside", and
    the engine over a recording queue writer, a fixed quota and a download function the test
    may replace before the first job. */
struct CloudStorageWorld : UserContentWorld
{
    CloudStorageWorld()
    {
        {
            // Storage is inserted before Album, which names it as parent.
            SqlScopedTransaction transaction (database->getDatabase());
            database->insertItem ("Storage", 0, LocalSampleDatabase::rootDirUuid, storage, true,
                                  CloudItemFlags::newCloudStorageFolder);
            database->insertItem ("Album", 0, storage, album, true, CloudItemFlags::newCloudStorageFolder);
            // Both are on the server already.
            CloudItem (database.get(), storage).setFlagState (CloudItemFlags::SYNCED, true);
            CloudItem (database.get(), album).setFlagState (CloudItemFlags::SYNCED, true);
        }
        download = [this] (const CloudItem& item, const std::function<bool()>&)
        {
            // Counted before the attempt, so a download that fails counts too.
            ++downloads;
            const juce::File file (item.getLocalFile());
            // An item without a local path makes the download fail before anything is written.
            return file.getFullPathName().isNotEmpty() && file.getParentDirectory().createDirectory().wasOk() &&
                   file.replaceWithText ("downloaded");
        };
    }

    // Stops the engine before the members and the base that its thread uses are destroyed.
    ~CloudStorageWorld() { engine.reset(); }

    // The lambda passed below reads the member download at each call, so a function set after the
    // engine was made still takes effect.
    CloudStorage& getEngine()
    {
        if (engine == nullptr)
            engine = std::make_unique<CloudStorage> (
                *database, archive, quota, events, &writer, nullptr,
                [this] (const CloudItem& item, const std::function<bool()>& abort) { return download (item, abort); },
                [this] { ++outsideCallbacks; });
        return *engine;
    }

    /** Queues the add and waits until the engine has worked it. */
    void add (const juce::Uuid& target, const std::vector<DraggedItem>& items,
              CloudStorageControl::DuplicatePolicy policy = CloudStorageControl::keepBoth)
    {
        getEngine().enqueueStorageAdd (CloudItem (database.get(), target), items, policy);
        waitUntilIdle();
    }

    void remove (const std::vector<juce::Uuid>& uuids)
    {
        std::vector<CloudItem> items;
        for (const auto& uuid : uuids)
            items.emplace_back (database.get(), uuid);
        getEngine().enqueueStorageRemove (items);
        waitUntilIdle();
    }

    void waitUntilIdle()
    {
        // Messages are pumped while waiting, for at most 20 seconds. The engine must exist by now;
        // add() and remove() see to that.
        EXPECT_TRUE (pumpMessagesUntil ([this] { return engine->isIdle(); }, 20000));
    }

    /** An analysed user-content file below "Samples", scanned when new. */
    CloudItem userFile (const juce::String& relativePath)
    {
        // An existing file is reused, so asking twice for one path does not write it again.
        const auto file = tree[relativePath].existsAsFile() ? tree[relativePath] : tree.audio (relativePath);
        rescan (tree[""], rootUuid(), user_content::forceScan);
        SqlScopedTransaction transaction (database->getDatabase());
        auto item = itemOf (file);
        // Puts the row in the state a finished analysis leaves, without running one.
        item.clearAnalysisFlags (false);
        // Gives 64 characters that differ from call to call: the first ends in 1 after an f and 62
        // zeros. Two files therefore never count as the same content.
        item.setHashed ("f" + juce::String (++hashes).paddedLeft ('0', 63),
                        file.getLastModificationTime().toMilliseconds(), true);
        return item;
    }

    juce::Uuid rootUuid()
    {
        // The root is scanned on the first request and its uuid kept for later calls.
        if (root.isNull())
            root = scanNewRoot (tree[""]);
        return root;
    }

    /** A file directly in a Cloud Storage folder, synced or not. */
    CloudItem cloudFile (const juce::Uuid& folder, const juce::String& name, juce::int64 size, bool synced)
    {
        const juce::Uuid uuid;
        {
            SqlScopedTransaction transaction (database->getDatabase());
            auto flags = CloudItemFlags (CloudItemFlags::newCloudStorageFile);
            // The preset for new files includes this flag, which would make the row look like an
            // upload still to come.
            flags.clear (CloudItemFlags::AWAITING_UPLOAD);
            if (synced)
                flags.set (CloudItemFlags::SYNCED);
            database->insertItem (name, 0, folder, uuid, false, flags);
            CloudItem (database.get(), uuid).setAttribute (SvAttribs::fileSize, juce::String (size));
        }
        return CloudItem (database.get(), uuid);
    }

    // A library item is identified by its uuid, an outside file by a null uuid and its path.
    static DraggedItem dragged (const CloudItem& item) { return {item.getUuid(), item.getLocalFile(), false}; }
    static DraggedItem dragged (const juce::File& file) { return {juce::Uuid::null(), file.getFullPathName(), false}; }

    juce::StringArray childNames (const juce::Uuid& folder) const
    {
        juce::StringArray names;
        for (const auto& child : CloudItem (database.get(), folder).getAllChildren (CloudItem::foldersAndFiles))
            names.add (child.getFileName());
        // Sorted without regard to case, so "a.wav" comes before "Sub".
        names.sort (true);
        return names;
    }

    // Default construction gives random ids, unlike root below, which starts as null to mean not
    // scanned yet.
    const juce::Uuid storage, album;
    juce::Uuid root = juce::Uuid::null();
    int hashes = 0;
    UserContentTestTree outside{temp.getChildFile ("Outside")};
    ArchiveDatabase archive{temp.getChildFile ("archive.db")};
    RecordingServerQueueWriter writer;
    FixedQuota quota;
    OverQuotaEvents events;
    std::function<bool (const CloudItem&, const std::function<bool()>&)> download;
    std::atomic<int> downloads{0}, outsideCallbacks{0};
    // Declared last, so it would also be destroyed before the members it refers to.
    std::unique_ptr<CloudStorage> engine;
};
} // namespace svtest
