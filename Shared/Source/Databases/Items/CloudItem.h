#pragma once

#include "Databases/Items/CloudItemSharedObject.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace svsdk
{
class TagCountMap;
}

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
    /** Whether the file (by default the local file) changed after "_lastModifiedDate". */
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
    /** The name and the last group of the uuid: how a top-level folder is named on disk. */
    juce::String getMangledName() const;

private:
    std::shared_ptr<CloudItemSharedObject> shared;
};
