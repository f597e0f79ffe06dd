// Moving, renaming and removing items, and the questions answered from an item's name and its
// place in the tree.
#include "Databases/Items/CloudItem.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileExtensions.h"
#include "Files/SvFileOperations.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"
#include "SvAttribs.h"
#include "Tags/CommonTag.h"

#include <algorithm>

namespace
{
// Parameters in order: the folder, the name, and the uuid of the item being moved or renamed.
// Leaving that item out lets it keep its own name without clashing with itself.
const juce::String siblingNamedSql{
    "SELECT 1 FROM CLOUDITEMS WHERE parentuuid = ? AND name = ? AND itemuuid <> ? LIMIT 1"};

constexpr int productIdSearchSteps = 100;
// The comparison in isLoop is strict: a tempo of 10.0 does not make an item a loop, 10.5 does.
constexpr double loopTempoThreshold = 10.0;

void warn (const juce::String& message, const CloudItem& item)
{
    SvError (message, __FILE__, __LINE__, SvStructuredLogger::warning).withUuid (item.getUuid()).raise();
}

// Empty and relative paths count as not on disk. They are sorted out before juce::File is built,
// which expects an absolute path.
bool existsOnDisk (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && Sv::FileStatus::of (juce::File (path)).exists;
}

/** The user's own folder of a user-content root is found through its recorded path, not its
    name: moves and renames of the row never touch it. */
bool isUserContentRoot (const CloudItem& item)
{
    return item.isUserContent() && ! item.getParent().isUserContent();
}

/** The item's file or folder when it is on disk where its row puts it. */
juce::File fileFollowingRow (const CloudItem& item)
{
    // An empty juce::File means that the change concerns the row alone. setParent and setFileName
    // compare against it to decide whether anything has to move on disk.
    const auto path = item.getLocalFile();
    return existsOnDisk (path) && ! isUserContentRoot (item) ? juce::File (path) : juce::File();
}

/** A file keeps its extension on disk, whatever the new name says. */
juce::File withExtensionOf (const juce::File& target, const juce::File& original)
{
    // With an original "a.wav", a target "kick" becomes "kick.wav" and "kick.mp3" becomes
    // "kick.wav", while "kick.WAV" is left alone because case is ignored. The original is looked
    // up on disk, so this must run before the file is moved.
    if (Sv::FileStatus::of (original).isDirectory || target.getFileExtension().equalsIgnoreCase (original.getFileExtension()))
        return target;
    return target.withFileExtension (original.getFileExtension());
}

/** Whether another item below the folder already has the name. */
bool hasSiblingNamed (LocalSampleDatabase& database, const juce::Uuid& folder, const juce::String& name,
                      const juce::Uuid& except)
{
    SqlScopedStatement select (database.getDatabase(), siblingNamedSql);
    select->bind (1, folder);
    select->bind (2, name);
    select->bind (3, except);
    // A step that succeeds without being done has delivered a row, which means the name is taken.
    // A step that fails counts as no sibling.
    return select->step() && ! select->isDone();
}

/** Runs one row change in a transaction of its own (or the caller's); whether it holds. */
bool writeRow (LocalSampleDatabase& database, const std::function<bool()>& change)
{
    SqlScopedTransaction transaction (database.getDatabase());
    if (! change())
    {
        transaction.rollback();
        return false;
    }
    // Commits explicitly so that the caller learns the outcome while it can still put a moved file
    // back. When no transaction was begun here, an outer one decides, and true then means just
    // that the change itself was accepted.
    return ! transaction.hasBegun() || transaction.commit();
}

/** A file or folder moved on disk for a row change, put back when the row change fails. */
struct DiskMove
{
    juce::File from, to;
    bool moved = false;

    /** Refuses to replace anything already at the target. */
    bool perform()
    {
        // Nothing to move is a success, but moved stays false, so a later undo leaves the file
        // where it is.
        if (to == from)
            return true;
        if (Sv::FileStatus::of (to).exists)
            return false;
        moved = Sv::moveFile (from, to);
        return moved;
    }

    void undo() const
    {
        // The move back happens inside this condition, as its last part. The error below is
        // reached when the file was moved, is still at the target and could not be returned.
        if (! moved || ! Sv::FileStatus::of (to).exists || Sv::moveFile (to, from))
            return;
        SvError ("Could not return a file after a db change failed ", __FILE__, __LINE__, SvStructuredLogger::error)
            .withFilename (to.getFullPathName())
            .withAdditionalData ("Should go back to: " + from.getFullPathName())
            .raise();
    }
};
} // namespace

//==============================================================================
bool CloudItem::setParent (const CloudItem& newParent) const
{
    // Moves an item below another folder in three stages: all checks first, then the file on disk,
    // then the row. The fields in memory change last, so a failure at any stage leaves them as
    // they were.
    if (! isValid() || shared->database == nullptr || ! newParent.isValid())
        return false;
    auto& database = *shared->database;

    // The row would close a loop in the tree, and a folder cannot go inside itself on disk.
    if (newParent.getUuid() == shared->uuid || isParentOf (newParent))
    {
        warn ("setParent: '" + shared->name + "' cannot be moved into itself or a folder below it", *this);
        return false;
    }

    // Kept because the field is overwritten after the move, and the old folder has to be notified
    // as well as the new one.
    const auto oldParent = shared->parentUuid;
    auto recordedName = shared->name;
    DiskMove diskMove;

    juce::String parentPath;
    if (const auto oldFile = fileFollowingRow (*this); oldFile != juce::File())
    {
        diskMove.from = oldFile;
        parentPath = newParent.getLocalFile();
        // If the new parent has no absolute path, the target stays empty. The name check still
        // runs, and the move is then refused below, because a file on disk needs a folder to go
        // to.
        if (juce::File::isAbsolutePath (parentPath))
        {
            // The target takes its name from the row and its extension from the file on disk. The
            // row is then given the resulting name, so that the two agree after the move.
            diskMove.to = withExtensionOf (juce::File (parentPath).getChildFile (shared->name), oldFile);
            recordedName = diskMove.to.getFileName();
        }
    }

    // Both the table and the disk are asked, since either can hold a name that the other does not
    // know. This happens before anything has been changed, so returning needs no cleanup.
    if (hasSiblingNamed (database, newParent.getUuid(), recordedName, shared->uuid) ||
        (diskMove.to != juce::File() && Sv::FileStatus::of (diskMove.to).exists))
    {
        warn ("setParent: the new folder already holds an item named '" + recordedName + "'", *this);
        return false;
    }

    if (diskMove.from != juce::File())
    {
        const auto parentFolder = diskMove.to.getParentDirectory();
        // A missing target folder is created on the way. The empty target is tested first, so that
        // no folder is created for it.
        if (diskMove.to == juce::File() || (! Sv::FileStatus::of (parentFolder).isDirectory && ! Sv::createFolder (parentFolder).wasOk()))
        {
            SvError ("Could not create parent dir for moved Cloud Storage ", __FILE__, __LINE__,
                     SvStructuredLogger::error)
                .withFilename (parentPath)
                .raise();
            return false;
        }
        if (! diskMove.perform())
            return false;
    }

    const auto newParentUuid = newParent.getUuid();
    // The disk goes first because a file move can be reversed by diskMove.undo() if the row change
    // is refused. In the other order a failed file move would leave a committed row pointing at
    // the wrong place.
    if (! writeRow (database, [&] { return database.moveItem (shared->uuid, recordedName, newParentUuid); }))
    {
        diskMove.undo();
        return false;
    }

    shared->parentUuid = newParentUuid;
    shared->name = recordedName;
    auto& notifier = database.getNotifier();
    notifier.cloudItemWasModified (oldParent, CloudItemNotifier::structureChanged);
    notifier.cloudItemWasModified (newParentUuid, CloudItemNotifier::structureChanged);
    // Everything below the moved item now has a different chain of parents, and getParentUuids is
    // answered from this cache, so the old answers have to go.
    database.getDirectoryInformationCache().clear();
    return true;
}

// Renames the item in place, in the same order as setParent: checks, disk, row, then memory. The
// parent stays the same, so the name check runs against the current folder.
bool CloudItem::setFileName (const juce::String& newName) const
{
    if (! isValid() || shared->database == nullptr)
        return false;
    auto& database = *shared->database;

    // The name becomes a path component on disk: it must not lead out of its folder.
    if (! DirectoryInformationCache::isUsableAsPathComponent (newName))
    {
        warn ("setFileName: '" + newName + "' cannot be the name of a file or folder", *this);
        return false;
    }

    auto recordedName = newName;
    DiskMove diskMove;
    if (const auto oldFile = fileFollowingRow (*this); oldFile != juce::File())
    {
        diskMove.from = oldFile;
        // The part of the disk name after the row's name is carried over. If the row says "Drums"
        // and the disk name adds a suffix, the text from index 5 is appended to the new name on
        // disk, while the row records the new name without it.
        if (const auto onDisk = oldFile.getFileName(); onDisk != shared->name && onDisk == getMangledName())
        {
            // A top-level folder: its name on disk carries the uuid's last group as well.
            diskMove.to = oldFile.getSiblingFile (newName + onDisk.substring (shared->name.length()));
        }
        else
        {
            diskMove.to = withExtensionOf (oldFile.getSiblingFile (newName), oldFile);
            recordedName = diskMove.to.getFileName();
        }
    }

    // A target equal to the present path is not a clash. Renaming an item stored as "kick.wav" to
    // "kick" gives "kick.wav" again, and perform then succeeds without moving anything.
    if (hasSiblingNamed (database, shared->parentUuid, recordedName, shared->uuid) ||
        (diskMove.from != juce::File() && diskMove.to != diskMove.from && Sv::FileStatus::of (diskMove.to).exists))
    {
        warn ("setFileName: the folder already holds an item named '" + recordedName + "'", *this);
        return false;
    }

    if (diskMove.from != juce::File() && ! diskMove.perform())
        return false;

    if (! writeRow (database, [&] { return database.updateItemName (shared->uuid, recordedName); }))
    {
        diskMove.undo();
        return false;
    }

    shared->name = recordedName;
    database.getDirectoryInformationCache().clearItemAndChildren (*this);
    shared->announce (0xffffffffu);
    return true;
}

void CloudItem::move (const juce::File& file, const juce::Uuid& parent)
{
    if (shared != nullptr)
        shared->move (file, parent);
}

// Records a new name and parent in the row and, once the database accepts them, in memory. The
// file argument supplies just its name: nothing is moved on disk, no sibling check is made and no
// notification is sent from here.
void CloudItemSharedObject::move (const juce::File& file, const juce::Uuid& parent)
{
    if (database == nullptr || uuid.isNull())
        return;
    if (! database->moveItem (uuid, file.getFileName(), parent))
        return;
    name = file.getFileName();
    parentUuid = parent;
}

void CloudItem::removeFromLibrary() const
{
    if (shared != nullptr)
        shared->removeFromLibrary();
}

void CloudItemSharedObject::removeFromLibrary()
{
    if (database == nullptr || uuid.isNull())
        return;

    {
        // The audio attributes and the row are removed within one transaction. Its scope closes
        // before the uuid is cleared below.
        SqlScopedTransaction transaction (database->getDatabase());
        if (auto* audioAttributes = database->getAudioAttributesTable())
            audioAttributes->remove (rowId);
        database->deleteFromLocalDb (uuid, rowId);
    }
    // The null uuid marks the record as gone for all handles that share it: a second removal or a
    // move returns at once, and isParentOf answers false.
    uuid = juce::Uuid::null();
}

//==============================================================================
CloudItem CloudItem::upgradeToLocal (const CloudItem& item, LocalSampleDatabase& library)
{
    if (! item.isValid() || item.getDatabase() == &library)
        return item;

    // Folders and files are looked up by different rules: a folder has to be owned by the library,
    // a file's uuid has to be in it. When neither holds, the original item comes back, so the
    // result may still belong to another database.
    const bool held = item.isDirectory() ? library.isDirectoryOwned (item) : library.contains (item.getUuid());
    return held ? CloudItem (&library, item.getUuid()) : item;
}

int CloudItem::findProductId() const
{
    // Outside the user library the item's own id wins if it is anything but 0, negative values
    // included. The walk below accepts positive ids only and passes over the rest.
    if (! isUserLibraryItem())
        if (const auto own = getIntAttribute (SvAttribs::productId); own != 0)
            return own;

    auto current = *this;
    for (int stepsLeft = productIdSearchSteps;;)
    {
        if (const auto productId = current.getIntAttribute (SvAttribs::productId); productId > 0)
            return productId;
        if (current.isRoot())
            return -1;

        // Every ancestor of an item that is not in its database is missing too.
        current = current.isValid() ? current.getParent() : CloudItem();
        // The counter starts at 100 and ends the walk at 1, so at most 99 items are read: the item
        // itself and 98 ancestors. This bound also ends a parent chain that loops. Reaching a root
        // without an id returns -1 earlier, with no warning.
        if (--stepsLeft == 1 || ! current.isValid())
        {
            SvError ("could not find product id for item with no link to root (store search result?): " +
                         getFileName(),
                     __FILE__, __LINE__, SvStructuredLogger::warning)
                .raise();
            return -1;
        }
    }
}

juce::String CloudItem::getFileExtension() const
{
    // The result has no dot and keeps its case: "Kick.v2.WAV" gives "WAV". Comparisons such as the
    // one in isSvsession therefore depend on case.
    return getFileName().fromLastOccurrenceOf (".", false, false);
}

bool CloudItem::hasAudioFileExtension (bool checkRexSetting) const
{
    return shared != nullptr && Sv::hasAudioExtension (shared->name, checkRexSetting);
}

bool CloudItem::isMidiFormat() const
{
    return shared != nullptr && shared->isMidiFormat();
}

bool CloudItemSharedObject::isMidiFormat() const
{
    // Decided by the name alone; the file is not opened, so this also works for items that are not
    // on disk. Preview requests use the same answer.
    return Sv::hasMidiExtension (name);
}

bool CloudItem::isSvsession() const
{
    return getFileExtension() == "svsession";
}

bool CloudItem::isLoop() const
{
    // A tempo above the threshold settles the question, so the tags are read just for items
    // without one.
    if (getDoubleAttribute (SvAttribs::bpm) > loopTempoThreshold)
        return true;
    const auto tags = getSelectedTagIds();
    return std::find (tags.begin(), tags.end(), CommonTag::loopTag) != tags.end();
}
