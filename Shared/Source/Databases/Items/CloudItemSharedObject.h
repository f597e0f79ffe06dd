#pragma once

#include "Databases/Items/CloudItemPreloadedData.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <vector>

class CloudItem;
class LocalSampleDatabase;
class PreviewDownloadQueue;

namespace svsdk
{
class Item;
}

/** The record that every copy of one CloudItem handle shares: a cache of the item's CLOUDITEMS
    row and the database that holds it. Changes made through any handle on the record are seen
    by all of them at once; another record of the same row sees them only after a refresh.
    Everything outside the row (attributes, tags, paths, counts) is read from the database on
    every call, and every change is written through at once.

    The record has no lock: handles may be copied between threads, but a record must not be
    written on one thread while another reads or writes it. Database calls run on the calling
    thread's connection. The database is not owned and outlives its records. */
class CloudItemSharedObject : public std::enable_shared_from_this<CloudItemSharedObject>
{
public:
    /** A record of a row already read; no database read. */
    static std::shared_ptr<CloudItemSharedObject> createFromPreloadedData (LocalSampleDatabase* database,
                                                                           const CloudItemPreloadedData& row);
    /** A record with the database set; its fields are copied from the row only when one is
        found, so an unknown (or null) uuid or row id leaves the uuid null. */
    static std::shared_ptr<CloudItemSharedObject> loadFromDatabase (LocalSampleDatabase* database,
                                                                    const juce::Uuid& uuid);
    static std::shared_ptr<CloudItemSharedObject> loadFromDatabase (LocalSampleDatabase* database, juce::int64 rowId);

    /** A new row for a file or folder on disk, with its "file_size", "_lastModifiedDate" and
        "added_date"; the name is the file's unless one is given. When the row cannot be
        inserted the record comes back with row id 0 (and a warning in the log). */
    static std::shared_ptr<CloudItemSharedObject> createFromFile (LocalSampleDatabase* database,
                                                                  const juce::File& file, const juce::Uuid& parent,
                                                                  CloudItemFlags flags, const juce::String& name);
    /** A copy of the source in the database below the parent, with the source's fingerprint,
        format, display name, size, tags and audio attributes; null when the source may not be
        copied (see CloudItem::createUserContentClone) or the row cannot be inserted. */
    static std::shared_ptr<CloudItemSharedObject> cloneItemToNewParent (LocalSampleDatabase* database,
                                                                        const CloudItem& source,
                                                                        const juce::Uuid& parent,
                                                                        CloudItemFlags flags,
                                                                        const juce::String& name);

    /** Reloads the row in place (by row id, else by uuid); a row that is gone nulls the uuid,
        which makes every handle on this record invalid. Without row id and uuid: a WARNING
        and nothing changes. */
    void refreshFromDatabase();
    void refresh() { refreshFromDatabase(); }
    /** Overwrites every row field. */
    void replaceWithPreloadedData (const CloudItemPreloadedData& row);

    //==============================================================================
    /** Writes the word through updateItemFlags, which announces the item. */
    void writeFlagsToDatabase();
    /** The bit number must be below 64 (std::out_of_range otherwise); nothing when the bit
        already has that state. */
    void setFlag (CloudItemFlags::Flag flag);
    void unsetFlag (CloudItemFlags::Flag flag);
    void setFlagState (int bit, bool state);
    /** Stores and writes the word when it differs. */
    void setFlags (CloudItemFlags newFlags);
    /** Takes every analysis request off and sets DEFERRED_HASH; written also when unchanged. */
    void deferHashAndScan();
    bool isAnalysisAndHashDeferred() const { return flags.test (CloudItemFlags::DEFERRED_HASH); }
    void setSyncEnabled (bool enabled) { setFlagState (CloudItemFlags::SYNCED, enabled); }

    //==============================================================================
    /** The stored value (typed), or empty text. */
    juce::var getAttribute (const juce::Identifier& name) const;
    /** Stores the value on this database's own connection and announces the item. */
    void setAttribute (const juce::Identifier& name, const juce::var& value);
    void removeAttribute (const juce::Identifier& name);
    std::map<juce::String, juce::var> getAllAttributes() const;

    bool addTag (const juce::Uuid& tag);
    bool removeTag (const juce::Uuid& tag);
    std::vector<juce::Uuid> getSelectedTagIds() const;

    /** The tempo as the row holds it now (read again every call). */
    double getBpm() const;
    /** Record tempo and row; no announcement. */
    void setBpm (double tempo);
    /** Renames the row; the record follows only when the database accepted it. */
    bool setFilename (const juce::String& newName);
    /** Moves the row below another folder; the record follows only when accepted. */
    bool setParentUuid (const juce::Uuid& newParent);

    int getNumChildren() const;
    int getNumChildrenIgnoringFolders() const;

    /** Records that the item is now the file's name below the parent (the row only; nothing
        on disk). The record follows only when the database accepted it. */
    void move (const juce::File& file, const juce::Uuid& parent);
    /** Deletes the item's rows and nulls the uuid, which invalidates every handle on it. */
    void removeFromLibrary();
    bool isMidiFormat() const;
    /** A synced file asks the queue for its audio preview. */
    void downloadPreviewToPreviewFolder (PreviewDownloadQueue& queue, bool foreground) const;
    /** The row, attributes, tags and audio attributes in the shared data model. */
    svsdk::Item createSvsdkItem() const;

    /** Tells the database's notifier that this item changed. */
    void announce (juce::uint32 changeFlags) const;

    //==============================================================================
    LocalSampleDatabase* database = nullptr;
    CloudItemFlags flags;
    bool isDirectory = false;
    juce::String name;
    double bpm = 0.0;
    juce::int64 rowId = 0;
    juce::Uuid uuid = juce::Uuid::null();
    juce::Uuid parentUuid = juce::Uuid::null();

private:
    void copyRow (const CloudItemPreloadedData& row);
};
