/*
 * Keeps one small file per decode in progress in a folder tied to the process uuid, so that what a
 * crash leaves behind can be read back as a list of paths. The constructor makes the folder, tries
 * its lock and sweeps the folders of other uuids; recordTaskStart and clearTaskComplete then add
 * and remove records, and the destructor removes the whole folder. getCrashVictimFiles has to run
 * before the first recordTaskStart, because it takes every .txt file it finds for a leftover and
 * deletes it.
 */
#include "SvAnalyseCrashRecoveryManager.h"
#include "Files/SvPrivateFile.h"

#include "Files/SvFileLocations.h"
#include "Logging/SvLogger.h"

#include <cstring>

SvAnalyseCrashRecoveryManager::SvAnalyseCrashRecoveryManager (const juce::Uuid& processUuid, SvLogger& loggerToUse)
    : folder (folderFor (processUuid)), logger (loggerToUse), folderLock (folder)
{
    // After a crash the folder is already there and its records must survive, so it is created
    // only when missing. On failure the manager stays disabled and the sweep of old folders is
    // skipped too.
    if (! folder.isDirectory() && Sv::createPrivateFolder (folder).failed())
    {
        logger.warn ("Failed to create crash recovery directory: " + folder.getFullPathName());
        return;
    }
    enabled = true;
    logger.debug ("Crash recovery directory: " + folder.getFullPathName());

    // The core takes the same lock before it starts this child, so not getting it is normal.
    if (const auto locked = folderLock.tryToAcquire(); locked.failed())
        logger.debug ("Crash recovery directory lock held elsewhere (by the core): " + locked.getErrorMessage());

    deleteUnownedOldFolders();
}

SvAnalyseCrashRecoveryManager::~SvAnalyseCrashRecoveryManager()
{
    // Cleared before the deletion: a recordTaskStart that still saw it set would find the folder
    // gone and create it again.
    enabled = false;
    if (folder.isDirectory())
    {
        logger.debug ("Deleting crash recovery directory on shutdown");
        folder.deleteRecursively();
    }
    // Comes after the deletion, so that a lock held here covers the folder until its records are
    // gone.
    folderLock.release();
}

juce::File SvAnalyseCrashRecoveryManager::folderFor (const juce::Uuid& processUuid)
{
    return Sv::getSvFilesLocation().getChildFile (folderPrefix + processUuid.toString());
}

void SvAnalyseCrashRecoveryManager::deleteUnownedOldFolders()
{
    for (const auto& entry : juce::RangedDirectoryIterator (
             folder.getParentDirectory(), false, juce::String (folderPrefix) + "*", juce::File::findDirectories))
    {
        const auto old = entry.getFile();
        // Our own folder may hold the records of the last crash, which have not been read yet.
        if (old == folder)
            continue;

        // A link is never a child's own folder: remove the link, never look inside its target.
        SvCrashRecoveryFolderLock oldLock (old);
        if (! old.isSymbolicLink() && oldLock.tryToAcquire().failed())
        {
            logger.debug ("Kept crash recovery directory in use by another analysis process: " + old.getFileName());
            continue;
        }
        // oldLock lives until the end of this iteration, so the lock just taken is still held
        // during the deletion.
        if (old.deleteRecursively())
            logger.debug ("Deleted old crash recovery directory: " + old.getFileName());
    }
}

juce::File SvAnalyseCrashRecoveryManager::getSentinelFile (juce::int64 taskId) const
{
    return folder.getChildFile (juce::String (taskId) + ".txt");
}

bool SvAnalyseCrashRecoveryManager::writeRecord (const juce::File& record, const juce::File& file) const
{
    // Written beside the record and renamed: a crash while writing must not leave a record
    // without its path (and a temporary name ending in ".txt" would pass for a record).
    const auto partial = record.withFileExtension ("partial");
    {
        // The stream opens an existing file at its end, so a longer leftover is cut by going to 0
        // and truncating. The inner block closes the stream before the rename.
        juce::FileOutputStream out (partial);
        if (out.failedToOpen() || ! out.setPosition (0) || out.truncate().failed())
            return false;
        const auto path = file.getFullPathName();
        // The length is counted in UTF-8 bytes, not characters, and no terminator is written.
        if (! out.write (path.toRawUTF8(), std::strlen (path.toRawUTF8())))
            return false;
        out.flush();
        // Writes are buffered, so a full disk may show up only after the flush.
        if (out.getStatus().failed())
            return false;
    }
    // For task 7 this turns "7.partial" into "7.txt", replacing an older record of that name.
    return partial.moveFileTo (record);
}

void SvAnalyseCrashRecoveryManager::recordTaskStart (juce::int64 taskId, const juce::File& file)
{
    if (! enabled)
        return;
    const auto record = getSentinelFile (taskId);
    if (writeRecord (record, file))
        return;
    // A second attempt is made only when the folder has vanished in the meantime and could be
    // created again.
    if (! folder.isDirectory() && Sv::createPrivateFolder (folder).wasOk() && writeRecord (record, file))
        return;
    // exchange returns the old value, so only one of several failing decode threads sees false and
    // logs.
    if (! warned.exchange (true))
        logger.warn ("Failed to create taskID file when reading " + record.getFullPathName() +
                     "; crashes will not be traced to the file being read");
}

void SvAnalyseCrashRecoveryManager::clearTaskComplete (juce::int64 taskId)
{
    if (! enabled)
        return;
    if (const auto record = getSentinelFile (taskId); record.existsAsFile())
        record.deleteFile();
}

juce::StringArray SvAnalyseCrashRecoveryManager::getCrashVictimFiles()
{
    if (! folder.isDirectory())
    {
        logger.debug ("No crash recovery directory found (clean previous shutdown)");
        return {};
    }

    // The pattern leaves out the lock file and any unfinished ".partial" file.
    const auto records = folder.findChildFiles (juce::File::findFiles, false, "*.txt");
    if (records.isEmpty())
    {
        logger.debug ("Crash recovery directory exists but is empty");
        return {};
    }

    logger.warn ("Found " + juce::String (records.size()) +
                 " files recording items being read at time of previous unscheduled shutdown");
    juce::StringArray victims;
    for (const auto& record : records)
    {
        // The record holds the path's bytes and nothing else: a name may end in a line break or
        // a blank, so nothing is trimmed.
        const auto path = record.loadFileAsString();
        // Two decodes of one file give one entry: 3.txt and 5.txt both naming /a/x.wav add that
        // path once.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
            victims.addIfNotAlreadyThere (path);
        else
            logger.warn ("Invalid file recording previous read operation. Content: " + record.getFileName());
    }

    logger.warn ("Found " + juce::String (victims.size()) +
                 " unique files describing operations in progress at time of crash.");
    // Invalid records go as well; otherwise the next start would report all of them again.
    for (const auto& record : records)
        record.deleteFile();
    return victims;
}
