#pragma once

#include "Databases/AudioAttributesTable.h"
#include "Databases/Items/CloudItemSharedObject.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class PreviewDownloadQueue;
class ServerQueueWriter;
struct DraggedItem;

namespace svsdk
{
class Item;
class SimilaritySearchPosition;
class TagCountMap;
class TagManager;
} // namespace svsdk

/** How every part of the program holds an item (a file or a folder) of an item database: a
    small value sharing one CloudItemSharedObject with all its copies, so that a new flag word,
    a rename or a move made through one copy is seen by all of them. Row fields are read from
    the record; attributes, tags, paths and counts from the database on every call; every
    change is written through at once.

    A handle is valid when it has a record whose uuid is not null. Reads on an empty handle
    give neutral values; the writes documented as needing a record must only be called on a
    handle that has one (check isValid() first). Handles may be copied between threads; a
    record must not be written on one thread while another uses it. */
class CloudItem
{
public:
    /** Filter of child listings. */
    enum FileType : int
    {
        folders = 0,
        files = 1,
        foldersAndFiles = 2
    };

    CloudItem() = default;
    explicit CloudItem (std::shared_ptr<CloudItemSharedObject> record) noexcept : shared (std::move (record)) {}
    /** From a row already read; no database read. */
    CloudItem (LocalSampleDatabase* database, const CloudItemPreloadedData& row);
    /** Reads the row; an unknown uuid gives an invalid handle that still knows its database. */
    CloudItem (LocalSampleDatabase* database, const juce::Uuid& uuid);
    CloudItem (LocalSampleDatabase* database, juce::int64 rowId);

    /** Same record (two empty handles included); otherwise, when both have one, equal uuids. */
    friend bool operator== (const CloudItem& a, const CloudItem& b) noexcept;
    friend bool operator!= (const CloudItem& a, const CloudItem& b) noexcept { return ! (a == b); }

    bool isValid() const noexcept { return shared != nullptr && ! shared->uuid.isNull(); }
    juce::Uuid getUuid() const noexcept { return shared != nullptr ? shared->uuid : juce::Uuid::null(); }
    juce::Uuid getParentUuid() const noexcept { return shared != nullptr ? shared->parentUuid : juce::Uuid::null(); }
    juce::int64 getRowId() const noexcept { return shared != nullptr ? shared->rowId : 0; }
    juce::String getFileName() const { return shared != nullptr ? shared->name : juce::String(); }
    bool isDirectory() const noexcept { return shared != nullptr && shared->isDirectory; }
    CloudItemFlags getFlags() const noexcept { return shared != nullptr ? shared->flags : CloudItemFlags(); }
    LocalSampleDatabase* getDatabase() const noexcept { return shared != nullptr ? shared->database : nullptr; }
    bool isUserLibraryItem() const noexcept;
    bool isRoot() const noexcept;
    CloudItem getParent() const;

    /** Reloads the shared record in place; nothing for an empty handle. */
    void refreshFromDatabase();
    /** Needs a record. */
    void replaceWithPreloadedData (const CloudItemPreloadedData& row);
    std::shared_ptr<CloudItemSharedObject> getSharedObject_DEBUG() const noexcept { return shared; }
    juce::String toDebugString() const { return getFileName() + "\n"; }

    //==============================================================================
    /** "bpm" reads the row's tempo again; any other name the stored attribute as text. */
    juce::String getAttribute (const juce::Identifier& name) const;
    int getIntAttribute (const juce::Identifier& name) const;
    double getDoubleAttribute (const juce::Identifier& name) const;
    bool hasAttribute (const juce::Identifier& name) const;
    /** Every attribute, plus the 22 audio attributes. */
    std::map<juce::String, juce::var> getAllAttributes() const;
    juce::String getSHA256() const;
    juce::int64 getSize() const;
    juce::String getUserContentDisplayName() const;
    bool isRecentlyPurchased() const;

    /** The text is stored by the attribute's kind: an integer ("file_size", "swing",
        "sample_rate", "channels", "jh_shift": the leading integer), a number
        ("rhythmic_density", "duration", "jh_distance") or the text; "bpm" is the row's tempo,
        set for files only. */
    void setAttribute (const juce::Identifier& name, const juce::String& text);
    void setIntAttribute (const juce::Identifier& name, long long value);
    void setDoubleAttribute (const juce::Identifier& name, double value);
    /** "bpm" resets the tempo to 0. Needs a valid handle. */
    void removeAttribute (const juce::Identifier& name);
    /** Trimmed; empty text removes the display name. */
    void setDisplayName (const juce::String& displayName);

    //==============================================================================
    std::vector<juce::Uuid> getSelectedTagIds() const;
    /** Need a valid handle; true when the assignment changed. */
    bool setTag (const juce::Uuid& tag);
    bool removeTag (const juce::Uuid& tag);
    /** Replaces every tag of the item by the list. */
    void setSelectedTags (const std::vector<juce::Uuid>& tags);
    /** Removes the tags to remove that are not also to be added, then adds the new ones. */
    void applyTags (const std::set<juce::Uuid>& tagsToAdd, const std::set<juce::Uuid>& tagsToRemove);

    //==============================================================================
    void setFlags (CloudItemFlags flags);
    /** A bit number above 63 throws std::out_of_range. */
    void setFlagState (int bit, bool state);
    void updateFlags (CloudItemFlags bitsToSet, CloudItemFlags bitsToClear);
    /** A bit number above 63 throws std::out_of_range. */
    bool isFlagSet (int bit) const;
    juce::String getFlagsString() const { return getFlags().toString(); }
    bool isSyncEnabled() const { return getFlags().test (CloudItemFlags::SYNCED); }
    bool isUserContent() const { return getFlags().test (CloudItemFlags::USER_CONTENT); }
    bool isCloudStoredItem() const { return getFlags().test (CloudItemFlags::CLOUD_STORAGE); }
    bool isHidden() const { return getFlags().test (CloudItemFlags::HIDDEN); }
    bool hasProductUrl() const { return getFlags().test (CloudItemFlags::PURL); }
    bool isClaimable() const { return getFlags().test (CloudItemFlags::CLAIMABLE); }
    bool isPurchasable() const { return getFlags().test (CloudItemFlags::PURCHASABLE); }
    bool isAnalysisAndHashDeferred() const { return getFlags().test (CloudItemFlags::DEFERRED_HASH); }
    bool awaitingAnalysis() const { return getFlags().isAwaitingAnalysis(); }
    void deferAnalyseAndHash();
    void setRequiresReHash();
    /** Takes the analysis requests and UNLOADABLE off, then sets UNLOADABLE when asked to. */
    void clearAnalysisFlags (bool unloadable);
    /** Records the content hash and the file time it was taken at; with clearHashRequest the
        ANALYSE_HASH request is taken off. */
    void setHashed (const juce::String& sha256, long long modificationTime, bool clearHashRequest);
    CloudItemFlags::DownloadStatus getDownloadStatus() const { return getFlags().getDownloadStatus(); }
    void setDownloadStatus (int status);
    /** Downloaded when the local file exists, else not downloaded. */
    void refreshDownloadStatus();

    //==============================================================================
    /** The full local path (user-library items only); empty when unknown. */
    juce::String getLocalFile() const;
    /** The donor file of a cloud-storage item awaiting upload, else the local file. */
    juce::String getLocalFileForAnalysis() const;
    /** "/ROOT/…/<name>". */
    juce::String getFullPath() const;
    /** Whether the file (by default the local file) is not as stored: another modification time
        than "_lastModifiedDate", or another size than "file_size" where that is stored. */
    bool hasBeenModified (const juce::File& file) const;
    bool isUserContentRootOnline() const;

    //==============================================================================
    // Children
    std::vector<juce::int64> getAllChildRowIds (FileType type) const;
    std::vector<CloudItem> getAllChildren (FileType type) const;
    int getNumChildren() const;
    int getNumChildrenIgnoringDirectories() const;
    /** Files anywhere below the folder, from the folder aggregates (user library only). */
    int getNumTotalChildren() const;
    /** Per tag, how many direct children carry it; empty for a file. */
    svsdk::TagCountMap computeTagCountMap() const;
    /** The uuids of every child; hidden children only when asked for. */
    std::vector<juce::Uuid> getAllChildrenUuids (FileType type, bool includeHidden) const;
    /** A file's "file_size"; a folder's, the sum over everything below it. */
    juce::int64 getRecursiveSize() const;
    /** Whether this item lies above the other one, at any depth; never its own parent. */
    bool isParentOf (const CloudItem& other) const;
    /** The uuids above the item, root first, from the directory cache; with includeItem its
        own uuid comes last. */
    std::vector<juce::Uuid> getParentUuids (bool includeItem) const;
    /** A folder with at least one row below it. */
    bool hasChildren() const;

    //==============================================================================
    // Selections. A stop test returning true abandons an expansion; an empty one never does.

    /** Drops every folder whose direct child is also selected. */
    static void minimizeSelection (std::vector<CloudItem>& selection);
    /** Replaces the folders by every file below them, appended after the remaining items. */
    static void replaceFoldersInSelectionWithTheirChildren (std::vector<CloudItem>& selection,
                                                           const std::function<bool()>& shouldStop);
    /** Appends every non-folder among or below the items, depth first in child order. */
    static void getAllChildrenRecursively (std::vector<CloudItem>& result, const std::vector<CloudItem>& items,
                                           const std::function<bool()>& shouldStop);
    /** Per tag, how many files of the selection carry it, folders counted through their
        aggregates (each file once, however it was selected); fileCount receives the files. */
    static svsdk::TagCountMap createFromFileRecordsSelection (const std::vector<CloudItem>& selection,
                                                              LocalSampleDatabase& database, int& fileCount);
    /** Per tag, how many of the items carry it; folders count as items. */
    static svsdk::TagCountMap createFromFileRecordsComplete (const std::vector<CloudItem>& items);
    /** On a target folder: drops the dragged items that are the folder itself or already
        directly inside it. */
    void removeItemsThatCannotBeChildren (std::vector<DraggedItem>& dragged) const;
    /** Asks for the audio preview of a synced file; nothing for anything else. */
    void downloadPreview (PreviewDownloadQueue& queue, bool foreground) const;
    /** The sortOrder of each of the item's tags at or below the parent tag, ascending;
        [0x7fffffff] when it has none, so untagged items sort last. */
    std::vector<int> getTagSortVector (const juce::Uuid& parentTag, const svsdk::TagManager& tagManager) const;

    //==============================================================================
    // Creation. Each returns the new item, or an empty handle when nothing was created. A
    // caller that creates many holds a transaction around them.

    static CloudItem createUserContentFromFile (LocalSampleDatabase* database, const juce::File& file,
                                                const CloudItem& parent);
    /** A file of a folder listed beforehand: its name, and its size and modification time as
        juce::File reports them. */
    struct FileOnDisk
    {
        juce::String name;
        juce::int64 size = 0;
        juce::int64 modifiedMs = 0;
    };
    /** createUserContentFromFile for files of one folder that were read beforehand: a handle per
        file, in order, empty where no row was created. The folder's ancestors count the new
        files once, and each new item is announced once. */
    static std::vector<CloudItem> createUserContentFiles (LocalSampleDatabase* database, const CloudItem& parent,
                                                          const std::vector<FileOnDisk>& files);
    /** A non-empty display name names the row instead of the file. */
    static CloudItem createCloudStorageFromFile (LocalSampleDatabase* database, const juce::File& file,
                                                 const CloudItem& parent, const juce::String& displayName);
    /** Copies of the source under the new parent (the source's name unless one is given);
        empty while the source awaits analysis, for a purchasable source, an unhashed file, a
        file neither on disk nor synced, and a folder put into itself or below itself. */
    static CloudItem createUserContentClone (LocalSampleDatabase* database, const CloudItem& source,
                                             const CloudItem& newParent, const juce::String& name);
    static CloudItem createCloudStorageClone (LocalSampleDatabase* database, const CloudItem& source,
                                              const CloudItem& newParent, const juce::String& name);

    //==============================================================================
    // Moving, renaming, removal. The disk and the row change together: when the row cannot
    // be written the file goes back; the row records the name the file has on disk.

    /** Moves the item's file or folder (when on disk) and its row below the new parent. False,
        with nothing changed, for a parent that is not a valid item, that is the item itself or
        lies below it, or that already holds an item of that name. */
    bool setParent (const CloudItem& newParent) const;
    /** Renames the file or folder (when on disk) and the row. A file keeps its extension on
        disk. False, with nothing changed, for a name that cannot be a file name or that a
        sibling already has. */
    bool setFileName (const juce::String& newName) const;
    /** Follows a move made outside the program: only the row (the file is already there). */
    void move (const juce::File& file, const juce::Uuid& parent);
    /** Deletes the item's rows; this handle and every copy become invalid. Children are not
        touched: callers remove a subtree child-first. */
    void removeFromLibrary() const;

    //==============================================================================
    /** The library's handle for an item of another database when the library holds it
        (a folder: everything below it), else the item itself. */
    static CloudItem upgradeToLocal (const CloudItem& item, LocalSampleDatabase& library);
    /** The product id of the item or its nearest ancestor that has one; -1 when none. */
    int findProductId() const;
    /** The name and the last group of the uuid: how a top-level folder is named on disk. */
    juce::String getMangledName() const;
    /** The text after the name's last "."; the whole name when it has none. */
    juce::String getFileExtension() const;
    bool hasAudioFileExtension (bool checkRexSetting) const;
    bool isMidiFormat() const;
    /** The extension is exactly "svsession" (case matters). */
    bool isSvsession() const;
    /** A tempo above 10, or the loop tag. */
    bool isLoop() const;

    //==============================================================================
    // Server sync of cloud-storage items. A null writer does nothing.

    /** Queues the item's creation on the server (its unsynced cloud-storage parents first)
        and marks it SYNCED; nothing when it already is. */
    void setSyncEnabled (ServerQueueWriter* writer) const;
    /** Queues the item's removal from the server and clears SYNCED; the descendants keep
        their words. */
    void setSyncDisabled (ServerQueueWriter* writer) const;
    /** Syncs the parent when it is an unsynced cloud-storage item. */
    void handleParentSyncStatus (ServerQueueWriter* writer) const;
    /** For a hashed file added to cloud storage from disk: ends its wait for upload and syncs. */
    void setSyncForDirectCloudStorageAdd (ServerQueueWriter* writer);

    //==============================================================================
    // The shared data model.

    /** The item as the local APIs exchange it, with the product id found above it and, when
        asked, its local path; a default item for an empty handle. */
    svsdk::Item createSvsdkItem (bool withPath) const;
    svsdk::SimilaritySearchPosition getSimilaritySearchPosition (const svsdk::TagManager& tagManager) const;
    /** The item's measured audio attributes; noData() when it has none. */
    AudioAttributesTable::AudioAttributeData getAudioAttributes() const;

private:
    std::shared_ptr<CloudItemSharedObject> shared;
};
