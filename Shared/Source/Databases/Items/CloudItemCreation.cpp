// New items: rows made from files on disk and copies of existing items under a new parent.
#include "Databases/Items/CloudItem.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"
#include "SvAttribs.h"

namespace
{
/** A content hash this short has not been computed yet. */
constexpr int shortestHashLength = 10;
// Milliseconds added to the current time for the modification date of a copied user content file,
// so that date ends up half a second after the copy's addedDate.
constexpr juce::int64 userContentCloneTimeOffsetMs = 500;

/** Attributes a copy takes over from its source, as text. */
const juce::Identifier* const copiedAttributes[] = {&SvAttribs::sha256, &SvAttribs::format, &SvAttribs::displayName,
                                                    &SvAttribs::fileSize};

// The location in the error is this helper's own, the same for all callers, so the operation name
// in the text is what tells which insert failed. Raising does not stop the caller, which still has
// to return or skip the item itself.
void reportInsertError (const char* operation)
{
    SvError ("Database insert error (CloudItemSharedObject::" + juce::String (operation) + ")", __FILE__, __LINE__,
             SvStructuredLogger::warning)
        .raise();
}

/** Whether the source may be copied below the parent; the loop error is raised here. */
bool mayBeCloned (const CloudItem& source, const juce::Uuid& parentUuid)
{
    // A folder copied into itself or below itself: copying its subtree would never end.
    if (source.getUuid() == parentUuid || source.isParentOf (CloudItem (source.getDatabase(), parentUuid)))
    {
        // The loop case is the one refusal here that raises an error; the checks further down
        // return false without a word. The parent is looked up in the source's database, since
        // isParentOf climbs the parent chain there.
        SvError ("Loop in cloud storage detected. Folder has been added to itself", __FILE__, __LINE__,
                 SvStructuredLogger::error)
            .withUuid (parentUuid)
            .withFilename (source.getLocalFile())
            .raise();
        return false;
    }

    if (source.isPurchasable())
        return false;
    // A file whose hash text has fewer than ten characters, an empty one included, is refused
    // because the copy takes its sha256 from the source. Folders have no such condition.
    if (! source.isDirectory() && source.getSHA256().length() < shortestHashLength)
        return false;

    // A file needs somewhere to get its content from: either sync is enabled or its recorded path
    // is absolute and exists on disk. The absolute path test comes first because juce::File
    // expects a full path. Folders pass without either.
    const auto localPath = source.getLocalFile();
    return source.isDirectory() || source.isSyncEnabled() ||
           (juce::File::isAbsolutePath (localPath) && Sv::FileStatus::of (juce::File (localPath)).exists);
}

/** A record of a new item with a fresh random uuid; its row is not written yet. */
std::shared_ptr<CloudItemSharedObject> newRecord (LocalSampleDatabase* database, const juce::String& name,
                                                  bool isDirectory, const juce::Uuid& parent, CloudItemFlags flags)
{
    auto record = std::make_shared<CloudItemSharedObject>();
    record->database = database;
    record->name = name;
    record->isDirectory = isDirectory;
    // In JUCE a default-constructed Uuid is a new random one, unlike Uuid::null(), so two records
    // never share an identity even when name and parent are equal.
    record->uuid = juce::Uuid();
    record->parentUuid = parent;
    record->flags = flags;
    return record;
}

// Turns the outcome of createFromFile and cloneItemToNewParent into one form: a null record and a
// record with rowId 0 both become an empty handle, so the public creators need no failure branches
// of their own.
CloudItem handleOf (std::shared_ptr<CloudItemSharedObject> record)
{
    // A record without a row stands for nothing that callers could use.
    if (record == nullptr || record->rowId == 0)
        return {};
    return CloudItem (std::move (record));
}
} // namespace

//==============================================================================
std::shared_ptr<CloudItemSharedObject> CloudItemSharedObject::createFromFile (LocalSampleDatabase* db,
                                                                              const juce::File& file,
                                                                              const juce::Uuid& parent,
                                                                              CloudItemFlags flags,
                                                                              const juce::String& name)
{
    // The disk is asked once, so that the folder flag, the size and the modification time stored
    // below come from the same snapshot.
    const auto status = Sv::FileStatus::of (file);
    // An empty name falls back to the file's own name. The record is built before the database
    // check, so a null database still gives back a record, one that was never inserted.
    auto record = newRecord (db, name.isNotEmpty() ? name : file.getFileName(), status.isDirectory, parent, flags);
    if (db == nullptr)
        return record;

    // One transaction (or the caller's): the row never stands without its attributes.
    SqlScopedTransaction transaction (db->getDatabase());
    record->rowId = db->insertItem (record->name, record->bpm, parent, record->uuid, record->isDirectory, flags);
    // Unlike cloneItemToNewParent, a failed insert returns the record and not null. Callers must
    // look at rowId, as handleOf does, before they treat the item as stored.
    if (record->rowId == 0)
    {
        reportInsertError ("createFromFile");
        return record;
    }

    record->setAttribute (SvAttribs::fileSize, juce::String (status.size));
    record->setAttribute (SvAttribs::lastModifiedDate, status.modifiedMs);
    record->setAttribute (SvAttribs::addedDate, juce::Time::currentTimeMillis());
    return record;
}

// Copies one item: its row, the listed attributes, the tags and the audio attributes. Children of
// a folder are not visited, so a caller that wants the whole subtree has to copy them itself.
// Returns null when the copy is refused or the insert fails.
std::shared_ptr<CloudItemSharedObject> CloudItemSharedObject::cloneItemToNewParent (LocalSampleDatabase* db,
                                                                                    const CloudItem& source,
                                                                                    const juce::Uuid& parent,
                                                                                    CloudItemFlags flags,
                                                                                    const juce::String& name)
{
    // The order matters: mayBeCloned reads from the source and its database, so the source has to
    // be valid before it is called.
    if (db == nullptr || ! source.isValid() || ! mayBeCloned (source, parent))
        return nullptr;

    auto record =
        newRecord (db, name.isNotEmpty() ? name : source.getFileName(), source.isDirectory(), parent, flags);
    // The tempo travels with the insert as a column of the row, which is why it is not among
    // copiedAttributes. It has to be set before insertItem reads it.
    record->bpm = source.getDoubleAttribute (SvAttribs::bpm);

    SqlScopedTransaction transaction (db->getDatabase());
    record->rowId = db->insertItem (record->name, record->bpm, parent, record->uuid, record->isDirectory, flags);
    if (record->rowId == 0)
    {
        reportInsertError ("cloneItemToNewParent");
        return nullptr;
    }

    for (const auto* attribute : copiedAttributes)
        record->setAttribute (*attribute, source.getAttribute (*attribute));
    const auto now = juce::Time::currentTimeMillis();
    record->setAttribute (SvAttribs::addedDate, now);
    // Reads the flags given to the copy, not those of the source. With now at 1000000, a user
    // content file gets addedDate 1000000 and lastModifiedDate 1000500; folders and copies without
    // USER_CONTENT get no modification date here.
    if (flags.test (CloudItemFlags::USER_CONTENT) && ! record->isDirectory)
        record->setAttribute (SvAttribs::lastModifiedDate, now + userContentCloneTimeOffsetMs);

    for (const auto& tag : source.getSelectedTagIds())
        db->assignTag (record->rowId, record->uuid, tag, record->isDirectory);

    // Audio attributes are keyed by row id, so they can be written only after the insert has
    // supplied one. A source without such data, or a database without the table, skips the step
    // and the copy still succeeds.
    const auto audio = source.getAudioAttributes();
    if (! audio.isNoData() && db->getAudioAttributesTable() != nullptr)
        db->getAudioAttributesTable()->setAudioAttributes (record->rowId, audio);
    return record;
}

//==============================================================================
CloudItem CloudItem::createUserContentFromFile (LocalSampleDatabase* database, const juce::File& file,
                                                const CloudItem& parent)
{
    const auto flags = Sv::FileStatus::of (file).isDirectory ? CloudItemFlags::newUserContentFolder
                                                             : CloudItemFlags::newUserContentFile;
    return handleOf (CloudItemSharedObject::createFromFile (database, file, parent.getUuid(), flags, {}));
}

// Inserts many files below one parent in a batch. The result has one entry for each input file, in
// the same order, and a file that could not be inserted leaves an empty handle at its index.
std::vector<CloudItem> CloudItem::createUserContentFiles (LocalSampleDatabase* database, const CloudItem& parent,
                                                         const std::vector<FileOnDisk>& files)
{
    std::vector<CloudItem> items (files.size());
    // With a null database the caller still gets a vector as long as the input, filled with empty
    // handles, so indexing it by file stays valid.
    if (database == nullptr || files.empty())
        return items;

    std::vector<std::shared_ptr<CloudItemSharedObject>> records;
    std::vector<CloudItemPreloadedData> rows (files.size());
    records.reserve (files.size());
    // From here on files[i], records[i], rows[i] and items[i] all describe the same file. Nothing
    // may reorder or drop an entry in one of them alone.
    for (size_t i = 0; i < files.size(); ++i)
    {
        records.push_back (newRecord (database, files[i].name, false, parent.getUuid(),
                                      CloudItemFlags::newUserContentFile));
        rows[i].name = records[i]->name;
        rows[i].uuid = records[i]->uuid;
        rows[i].flags = records[i]->flags;
    }

    // One transaction (or the caller's): no row stands without its attributes.
    auto& sql = database->getDatabase();
    SqlScopedTransaction transaction (sql);
    // The row ids come back through rows: they start at 0 and are read in the loop below, where 0
    // means that the file was not inserted.
    database->insertFiles (parent.getUuid(), rows);

    const auto now = juce::Time::currentTimeMillis();
    std::vector<juce::Uuid> added;
    added.reserve (rows.size());
    std::vector<LocalSampleDatabase::AttributeWrite> attributes;
    // Three attributes are queued for each inserted file, so ten files need room for 30 writes and
    // the vector does not grow inside the loop.
    attributes.reserve (3 * rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto rowId = rows[i].rowId;
        // One failed row does not end the batch. It is reported, gets no attributes and no
        // notification, and the loop goes on with the next file.
        if (rowId == 0)
        {
            reportInsertError ("createFromFile");
            continue;
        }
        attributes.push_back ({rowId, &SvAttribs::fileSize, juce::String (files[i].size)});
        attributes.push_back ({rowId, &SvAttribs::lastModifiedDate, files[i].modifiedMs});
        attributes.push_back ({rowId, &SvAttribs::addedDate, now});
        added.push_back (rows[i].uuid);
        // The row id must be set before handleOf sees the record, because a record with rowId 0
        // would come back as an empty handle. After the move records[i] is null.
        records[i]->rowId = rowId;
        items[i] = handleOf (std::move (records[i]));
    }
    database->setAttributes (sql, attributes);
    // One notification carries the uuids of the whole batch, sent after the attributes are
    // written. If no row was inserted, nobody is notified.
    if (! added.empty())
        database->getNotifier().cloudItemsModified (added, CloudItemNotifier::dataChanged);
    return items;
}

CloudItem CloudItem::createCloudStorageFromFile (LocalSampleDatabase* database, const juce::File& file,
                                                 const CloudItem& parent, const juce::String& displayName)
{
    // Checked here, although createFromFile accepts a null database, because the transaction below
    // dereferences the pointer first.
    if (database == nullptr)
        return {};

    const bool isFolder = Sv::FileStatus::of (file).isDirectory;
    const auto flags = isFolder ? CloudItemFlags::newCloudStorageFolder : CloudItemFlags::newCloudStorageFile;
    // Opened around createFromFile, which then joins it, so that the row, its donor path and the
    // analysis flag belong to one unit of work.
    SqlScopedTransaction transaction (database->getDatabase());
    auto item = handleOf (CloudItemSharedObject::createFromFile (database, file, parent.getUuid(), flags, displayName));
    // A new file remembers the path it came from and is marked for hashing. createFromFile stores
    // no sha256, and until one is there mayBeCloned refuses to copy the item. Folders need
    // neither.
    if (item.isValid() && ! isFolder)
    {
        item.shared->setAttribute (SvAttribs::donorFile, file.getFullPathName());
        item.shared->setFlag (CloudItemFlags::ANALYSE_HASH);
    }
    return item;
}

CloudItem CloudItem::createUserContentClone (LocalSampleDatabase* database, const CloudItem& source,
                                             const CloudItem& newParent, const juce::String& name)
{
    // A source still waiting for analysis is turned away before any row is written. The null
    // database case is left to cloneItemToNewParent.
    if (source.awaitingAnalysis())
        return {};
    return handleOf (CloudItemSharedObject::cloneItemToNewParent (database, source, newParent.getUuid(),
                                                                  CloudItemFlags::userContentClone, name));
}

CloudItem CloudItem::createCloudStorageClone (LocalSampleDatabase* database, const CloudItem& source,
                                              const CloudItem& newParent, const juce::String& name)
{
    if (database == nullptr || source.awaitingAnalysis())
        return {};
    SqlScopedTransaction transaction (database->getDatabase());
    auto item = handleOf (CloudItemSharedObject::cloneItemToNewParent (database, source, newParent.getUuid(),
                                                                       CloudItemFlags::cloudStorageClone, name));
    if (! item.isValid())
        return {};

    // The source's local path becomes the donor path of the copy. This is done for folders too,
    // whereas createCloudStorageFromFile records a donor for files alone.
    item.shared->setAttribute (SvAttribs::donorFile, source.getLocalFile());
    if (! item.isDirectory())
        item.refreshDownloadStatus();
    return item;
}
