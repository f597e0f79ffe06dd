/*
 * Copies a folder tree by recursion while tracking the folders it is currently inside. First copy
 * enters the source's ancestors on the walk path, then copyFolder enters each folder, copies its
 * files and calls itself for subfolders. A folder that is already on the path is skipped, while
 * any failed result passes up through all levels and ends the copy.
 */
#include "UserContent/FolderCopy.h"

#include "Files/FolderListing.h"
#include "Files/SvFileOperations.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"
#include "UserContent/FolderWalkPath.h"

namespace
{
struct CopyWalk
{
    // Both functions are held by reference, so a walk must not outlive the copy call that made it.
    const std::function<bool()>& shouldStop;
    const FolderCopy::CopyFileFunction& copyFile;
    FolderWalkPath walkPath;

    juce::Result copyFolder (const juce::File& source, const juce::File& destination)
    {
        // Tested before the destination is made, so a skipped link leaves no empty folder behind.
        // Returning ok lets the remaining entries be copied.
        if (! walkPath.enter (source))
        {
            SvError ("Folder link skipped: it leads back to a folder being copied", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .withFilename (source.getFullPathName())
                .withAdditionalData (Sv::linkTargetOf (source).getFullPathName())
                .raise();
            return juce::Result::ok();
        }
        // Made only after enter succeeded, so each success is matched by one leave on every way
        // out, failures included. Otherwise a finished folder would still count as being copied
        // while its siblings are walked.
        struct Leave
        {
            FolderWalkPath& path;
            ~Leave() { path.leave(); }
        } leave{walkPath};

        if (! Sv::FileStatus::of (destination).isDirectory && ! Sv::createFolder (destination).wasOk())
            return juce::Result::fail ("cannot create the folder " + destination.getFullPathName());

        // The folder's own listing: names that are not UTF-8 must never reach the framework's.
        for (const auto& entry : FolderEntry::list (source))
        {
            if (entry.file.getFileName().startsWithChar ('.'))
                continue;
            // Asked once per entry, so a file already being copied is finished before a stop takes
            // effect.
            if (shouldStop && shouldStop())
                return juce::Result::fail ("stopped while copying " + source.getFullPathName());
            const auto& file = entry.file;
            const auto target = destination.getChildFile (Sv::asChildName (file.getFileName()));
            if (entry.isDirectory)
            {
                if (auto result = copyFolder (file, target); result.failed())
                    return result;
            }
            else if (! (copyFile ? copyFile (file, target) : Sv::copyFile (file, target)))
            {
                return juce::Result::fail ("cannot copy " + file.getFullPathName() + " to " + target.getFullPathName());
            }
        }
        return juce::Result::ok();
    }
};
} // namespace

juce::Result FolderCopy::copy (const juce::File& source, const juce::File& destination,
                               const std::function<bool()>& shouldStop, const CopyFileFunction& copyFile)
{
    CopyWalk walk{shouldStop, copyFile, {}};
    // The folders above the source count as on the walk: a link up to one of them would
    // bring the source itself back.
    std::vector<juce::File> above;
    // The root is its own parent, which ends the loop after the root has been added. For /a/b/c
    // the list is /a/b, /a, /.
    for (auto folder = source.getParentDirectory();; folder = folder.getParentDirectory())
    {
        above.push_back (folder);
        if (folder.getParentDirectory() == folder)
            break;
    }
    // Entered from the root down, as a walk would. The source is left out: copyFolder enters it,
    // and would skip the whole copy if it were already there.
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        walk.walkPath.enter (*it);
    return walk.copyFolder (source, destination);
}
