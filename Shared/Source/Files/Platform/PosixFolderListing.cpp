/*
 * Reads a folder in one readdir pass and asks the kernel about each entry through the open
 * folder's descriptor. The link flag describes the entry itself, while type, size, time and device
 * describe what a link leads to.
 */
#include "Files/FolderListing.h"

#include "Data/SvUtf8Text.h"
#include "Files/SvFileStatus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

std::vector<FolderEntry> FolderEntry::list (const juce::File& folder)
{
    std::vector<FolderEntry> entries;
    auto* directory = ::opendir (Sv::nativePathOf (folder).c_str());
    if (directory == nullptr)
        return entries;

    // One stat per entry, relative to the open folder: the name need not be resolved again from
    // the root, and a regular entry needs no look at a link.
    const int folderDescriptor = ::dirfd (directory);
    // Trimming first keeps the root right: "/" becomes "" and then "/", so "etc" gives "/etc", not
    // "//etc".
    const auto prefix = folder.getFullPathName().trimCharactersAtEnd ("/") + "/";
    while (const auto* found = ::readdir (directory))
    {
        const char* name = found->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        FolderEntry entry;
        entry.file = juce::File (prefix + Sv::textFromFileNameBytes (name, std::strlen (name)));
        struct stat info
        {
        };
        // Some file systems leave d_type unknown; only then is an extra stat of the entry itself
        // needed.
        if (found->d_type == DT_LNK)
            entry.isLink = true;
        else if (found->d_type == DT_UNKNOWN)
            entry.isLink =
                ::fstatat (folderDescriptor, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (info.st_mode);

        // An entry removed since readdir fails here too and is still listed, with the default
        // values.
        if (::fstatat (folderDescriptor, name, &info, 0) == 0)
        {
            entry.isDirectory = S_ISDIR (info.st_mode);
            entry.size = (juce::int64) info.st_size;
            entry.modifiedMs = (juce::int64) info.st_mtime * 1000;
            entry.device = (juce::uint64) info.st_dev;
        }
        entries.push_back (std::move (entry));
    }
    ::closedir (directory);
    return entries;
}
