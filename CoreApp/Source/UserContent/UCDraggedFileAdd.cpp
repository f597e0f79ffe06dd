/*
 * Adds one dragged file or folder to a user content folder, as a thread pool job. The drag is
 * first resolved to a library item, by its uuid or else by its path. A library item is cloned: a
 * database row and a copy of the file, folder by folder through two methods that call each other.
 * Anything else, and a library item still awaiting analysis, is only copied on disk. Failures are
 * reported where they occur, and the job ends as finished whatever the outcome.
 */
#include "UserContent/UCDraggedFileAdd.h"

#include "Databases/CloudItemNotifier.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileOperations.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"
#include "SvAttribs.h"
#include "UserContent/FolderWalkPath.h"

#include <set>

namespace
{
// The call site passes its own file and line, so the report points there and not at this helper.
SvError errorReport (const juce::String& message, const char* file, int line)
{
    return SvError (message, file, line, SvStructuredLogger::error);
}

/** The first child whose name equals the name, ignoring case. */
CloudItem findChildNamed (const CloudItem& folder, const juce::String& name)
{
    // With no match the result is a default CloudItem, so callers must test isValid() before using
    // it.
    for (const auto& child : folder.getAllChildren (CloudItem::foldersAndFiles))
        if (child.getFileName().equalsIgnoreCase (name))
            return child;
    return {};
}

/** The name of the first free numbered sibling of an existing child: "kick(2).wav". */
juce::String freeSiblingName (const CloudItem& target, const CloudItem& match)
{
    // A match without a local path is given the path it would have in the target folder, so that
    // the search for a free name has a place to look.
    const auto local = match.getLocalFile();
    const auto file = local.isNotEmpty()
                          ? juce::File (local)
                          : juce::File (target.getLocalFile()).getChildFile (Sv::asChildName (match.getFileName()));
    return Sv::nonexistentSibling (file, true).getFileName();
}
} // namespace

UCDraggedFileAdd::UCDraggedFileAdd (const juce::Uuid& target, const DraggedItem& item, LocalSampleDatabase& db)
    : juce::ThreadPoolJob ("Uc Drag-in add"), targetUuid (target), draggedUuid (item.uuid), draggedPath (item.fileName),
      database (db)
{
}

juce::ThreadPoolJob::JobStatus UCDraggedFileAdd::runJob()
{
    const SqlScopedConnectionManager connection (database.getDatabase(), false);

    // The target is looked up when the job runs, not when it was queued, so this check sees the
    // folder as it is now.
    const CloudItem target (&database, targetUuid);
    if (! target.isValid() || ! target.isDirectory())
    {
        errorReport ("Cannot drag to item that is not a folder. ", __FILE__, __LINE__)
            .withFilename (target.getFileName())
            .raise();
        return jobHasFinished;
    }

    // The check covers the whole tree below the item before anything is written, so one missing
    // file stops the drag and leaves no partial folder. A drag that has only a path skips it.
    if (! draggedUuid.isNull() && ! checkFullyDownloaded (DraggedItem{draggedUuid, draggedPath, false}))
    {
        SvError ("UCDraggedFileAdd: source not fully downloaded, validation bypassed: " + draggedPath, __FILE__,
                 __LINE__, SvStructuredLogger::warning)
            .raise();
        return jobHasFinished;
    }

    auto sourceUuid = draggedUuid;
    // A path the library knows is handled as that library item, the same as a drag by uuid.
    if (sourceUuid.isNull() && draggedPath.isNotEmpty())
        sourceUuid = database.localFileToUUID (draggedPath, nullptr);

    if (! sourceUuid.isNull())
    {
        const CloudItem source (&database, sourceUuid);
        // This must be settled before the first row or folder is created, since copying a folder
        // into itself would feed the walk its own output.
        if (isDraggedIntoItself (target, source))
            return jobHasFinished;
        processLocalSourceItem (target, source);
    }
    else
    {
        processExternalSourceItem (target, juce::File (draggedPath));
    }
    // This is sent even if the item failed or the job was stopped, because part of a folder may
    // already be in place.
    announce (target);
    return jobHasFinished;
}

bool UCDraggedFileAdd::checkFullyDownloaded (const DraggedItem& item) const
{
    // Without a uuid there is no library item to look into, so the answer is yes.
    return item.uuid.isNull() || checkFullyDownloaded (CloudItem (&database, item.uuid));
}

bool UCDraggedFileAdd::checkFullyDownloaded (const CloudItem& item)
{
    const auto local = item.getLocalFile();
    if (local.isEmpty() || ! Sv::FileStatus::of (juce::File (local)).exists)
        return false;
    if (! item.isDirectory())
        return true;
    // A folder counts only if everything below it is on disk as well; an empty folder passes once
    // it exists itself.
    for (const auto& child : item.getAllChildren (CloudItem::foldersAndFiles))
        if (! checkFullyDownloaded (child))
            return false;
    return true;
}

bool UCDraggedFileAdd::isDraggedIntoItself (const CloudItem& target, const CloudItem& source) const
{
    if (! source.isDirectory())
        return false;
    const auto targetPath = target.getLocalFile(), sourcePath = source.getLocalFile();
    // The rows are compared first, then the resolved paths, which also catch folders that are
    // related only on disk, such as through a link. Dragging /a into /a/b/c is refused because the
    // climb from c reaches /a.
    const bool inside = source == target || source.isParentOf (target) ||
                        (targetPath.isNotEmpty() && sourcePath.isNotEmpty() &&
                         FolderWalkPath::isSameOrInside (juce::File (targetPath), juce::File (sourcePath)));
    if (inside)
        errorReport ("Cannot drag a folder into itself or one of its subfolders", __FILE__, __LINE__)
            .withFilename (sourcePath.isNotEmpty() ? sourcePath : source.getFileName())
            .withAdditionalData (targetPath.isNotEmpty() ? targetPath : target.getFileName())
            .raise();
    return inside;
}

void UCDraggedFileAdd::processLocalSourceItem (const CloudItem& target, const CloudItem& source)
{
    // The check is made for each item, so a stop takes effect between files, and what was
    // committed before stays.
    if (shouldExit())
        return;

    // This is tested before the folder case, so a folder awaiting analysis is copied as a whole by
    // the external route.
    if (source.awaitingAnalysis())
    {
        // Not analysed yet, so there is nothing to clone: the watcher and the indexer take
        // the copy as a new file.
        const juce::File local (source.getLocalFile());
        if (! Sv::FileStatus::of (local).exists)
            errorReport ("Tried to drag a file to cloud storage that was pending analysis and where the file does "
                         "not exist.",
                         __FILE__, __LINE__)
                .withFilename (local.getFullPathName())
                .raise();
        else
            processExternalSourceItem (target, local);
        return;
    }

    if (source.isDirectory())
    {
        processLocalSourceDirectory (target, source);
        return;
    }

    juce::String newName;
    // Names are compared ignoring case, so "Kick.wav" collides with "kick.wav". Without a
    // collision newName stays empty.
    if (auto match = findChildNamed (target, source.getFileName()); match.isValid())
    {
        const auto fingerprint = match.getSHA256();
        // Same name and same content: the file is already there, so it only receives the source's
        // tags and no second copy is made. The fingerprint must not be empty, or two files without
        // one would pass as equal.
        if (! match.isDirectory() && fingerprint.isNotEmpty() && fingerprint == source.getSHA256())
        {
            const auto tags = source.getSelectedTagIds();
            SqlScopedTransaction transaction (database.getDatabase());
            match.applyTags (std::set<juce::Uuid> (tags.begin(), tags.end()), {});
            transaction.commit();
            announce (target);
            return;
        }
        newName = freeSiblingName (target, match);
    }

    // The transaction spans both the new row and the file copy, so a failed copy also takes the
    // row back and the library lists no file that never arrived.
    SqlScopedTransaction transaction (database.getDatabase());
    const auto clone = CloudItem::createUserContentClone (&database, source, target, newName);
    if (! clone.isValid())
    {
        errorReport ("Could not create CloudItem via direct add.", __FILE__, __LINE__)
            .withFilename (source.getLocalFile())
            .withUuid (target.getUuid())
            .raise();
        transaction.rollback();
        return;
    }

    // The destination path comes from the clone, which is why the row is created before the file
    // is copied.
    const juce::File from (source.getLocalFile()), to (clone.getLocalFile());
    if (! copyOneFile (from, to))
    {
        errorReport ("Could not copy file via direct add.", __FILE__, __LINE__)
            .withFilename (from.getFullPathName())
            .withAdditionalData (to.getFullPathName())
            .raise();
        transaction.rollback();
        return;
    }
    transaction.commit();
    announce (target);
}

void UCDraggedFileAdd::processLocalSourceDirectory (const CloudItem& target, const CloudItem& sourceFolder)
{
    CloudItem folder;
    const auto match = findChildNamed (target, sourceFolder.getFileName());
    if (match.isValid() && match.isDirectory())
    {
        folder = match; // merged into the folder of the same name
    }
    else
    {
        // Here a match can only be a file that has the folder's name, so the new folder takes a
        // numbered name beside it.
        const auto name = match.isValid() ? freeSiblingName (target, match) : juce::String();
        // The transaction's scope ends with this block, before the children are processed, so each
        // file below opens its own.
        SqlScopedTransaction transaction (database.getDatabase());
        folder = CloudItem::createUserContentClone (&database, sourceFolder, target, name);
        if (! folder.isValid())
        {
            if (match.isValid())
                errorReport ("Error moving user content folder " + match.getFileName(), __FILE__, __LINE__).raise();
            else
                errorReport ("Could not clone directory CloudItem", __FILE__, __LINE__)
                    .withFilename (sourceFolder.getLocalFile())
                    .withAdditionalData (target.getLocalFile())
                    .raise();
            return;
        }
        const juce::File directory (folder.getLocalFile());
        // The directory must exist on disk before the loop below copies files into it.
        if (! Sv::createFolder (directory).wasOk())
        {
            errorReport (match.isValid() ? "Could not create directory at substitute name. "
                                         : "Could not create directory ",
                         __FILE__, __LINE__)
                .withFilename (directory.getFullPathName())
                .raise();
            return; // the folder row stays committed
        }
    }

    for (const auto& child : sourceFolder.getAllChildren (CloudItem::foldersAndFiles))
    {
        if (shouldExit())
            return;
        // The child goes through the same steps with the new or merged folder as its target, so
        // subfolders merge and equal files are matched at every depth.
        processLocalSourceItem (folder, child);
    }
}

void UCDraggedFileAdd::processExternalSourceItem (const CloudItem& target, const juce::File& file)
{
    if (! Sv::FileStatus::of (file).exists)
    {
        errorReport ("Cannot add non-existant file to User Content.", __FILE__, __LINE__)
            .withFilename (file.getFullPathName())
            .raise();
        return;
    }

    const juce::File destinationFolder (target.getLocalFile());
    // The name is chosen to be free, so a folder dropped twice by this route becomes a second
    // folder and is not merged as a library folder would be.
    const auto destination = Sv::nonexistentChildFile (destinationFolder, Sv::asChildName (file.getFileName()), "", true);
    if (Sv::FileStatus::of (file).isDirectory)
    {
        // The file may have no library row, so the resolved paths alone decide. The existing
        // target folder is compared, not the destination, which is yet to be created.
        if (FolderWalkPath::isSameOrInside (destinationFolder, file))
        {
            errorReport ("Cannot drag a folder into itself or one of its subfolders", __FILE__, __LINE__)
                .withFilename (file.getFullPathName())
                .withAdditionalData (destinationFolder.getFullPathName())
                .raise();
            return;
        }
        // The callback lets a stop request reach the copy while it is inside the tree, and
        // copyFile is handed on so that a replacement copier serves folders as well as single
        // files.
        if (const auto result = FolderCopy::copy (
                file, destination, [this] { return shouldExit(); }, copyFile);
            result.failed())
        {
            errorReport ("failed to copy directory " + file.getFullPathName() + " to " + destination.getFullPathName(),
                         __FILE__, __LINE__)
                .withAdditionalData (result.getErrorMessage())
                .raise();
        }
    }
    else if (! copyOneFile (file, destination))
    {
        errorReport ("failed to copy file " + file.getFullPathName() + " to " + destination.getFullPathName(), __FILE__,
                     __LINE__)
            .raise();
    }
    // Failed copies are announced too, since a folder copy may have left some files behind.
    announce (target);
}

bool UCDraggedFileAdd::copyOneFile (const juce::File& source, const juce::File& destination) const
{
    // An empty copyFile means the normal copy; when one is set, it replaces it.
    return copyFile ? copyFile (source, destination) : Sv::copyFile (source, destination);
}

void UCDraggedFileAdd::announce (const CloudItem& folder) const
{
    database.getNotifier().cloudItemWasModified (folder.getUuid(), CloudItemNotifier::structureChanged);
}
