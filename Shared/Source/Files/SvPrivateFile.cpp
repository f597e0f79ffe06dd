/*
 * Creates, checks, rewrites and tightens files and folders that only their owner may use. Much of
 * this works on an open descriptor, so that the check and the change of mode concern the same
 * object even when the path is swapped in between. replaceFilePrivately fills a temporary sibling
 * and renames it into place. tightenFolderTree opens the top folder and leaves the descent to
 * tightenEntries, which collects problems instead of stopping at the first.
 */
#include "SvPrivateFile.h"

#include "Files/SvFileOperations.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sv
{
namespace
{
// Reads errno, so it has to be called before another system call can change it.
juce::Result failure (const juce::String& operation, const juce::File& file)
{
    return juce::Result::fail (operation + ": '" + file.getFullPathName() +
                               "': " + juce::String (std::strerror (errno)));
}

juce::String systemError()
{
    return juce::String (std::strerror (errno));
}

juce::String octalMode (mode_t mode)
{
    // The mask leaves at most four octal digits, so a text such as "0755" fits with its
    // terminator.
    char text[8];
    std::snprintf (text, sizeof (text), "%04o", (unsigned) (mode & 07777));
    return text;
}

/** Takes group and other access from what the descriptor names when this user owns it. */
bool tightenDescriptor (int fd, const struct stat& info)
{
    // What another user owns is left alone and counts as no problem.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) == 0)
        return true;
    // The owner's own bits stay: 0755 becomes 0700 and 0644 becomes 0600.
    return ::fchmod (fd, info.st_mode & 07700) == 0;
}

/** Tightens every entry of the open folder below it, depth first; closes the descriptor. */
/** The folder a tree walk leaves as it is, by device and inode (a path may name it through a link). */
struct KeptFolder
{
    dev_t device = 0;
    ino_t inode = 0;
    // Stays false when no kept folder was given or found, and then nothing matches.
    bool valid = false;
    bool is (const struct stat& info) const { return valid && info.st_dev == device && info.st_ino == inode; }
};

void tightenEntries (int folderFd, const juce::String& folderPath, const KeptFolder& kept, juce::StringArray& problems)
{
    // From here on the stream owns folderFd and closedir closes it; only when fdopendir fails is
    // it closed directly.
    auto* folder = ::fdopendir (folderFd);
    if (folder == nullptr)
    {
        problems.add (folderPath + ": " + systemError());
        ::close (folderFd);
        return;
    }
    while (const auto* entry = ::readdir (folder))
    {
        const juce::String name (entry->d_name);
        if (name == "." || name == "..")
            continue;
        // The joined path serves messages only; the calls below take the entry's name relative to
        // the open folder, so renaming a parent does not divert them.
        const auto path = folderPath + "/" + name;
        struct stat info;
        if (::fstatat (folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != ::geteuid())
            continue; // gone meanwhile, or another user's (only they could change it)
        // Folders are entered and regular files changed; links, sockets and other kinds keep their
        // modes.
        if (S_ISDIR (info.st_mode))
        {
            if (kept.is (info))
                continue;
            // O_NOFOLLOW refuses an entry that was replaced by a link after the look above.
            const auto child = ::openat (folderFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
            {
                problems.add (path + ": " + systemError());
                continue;
            }
            struct stat opened;
            if (::fstat (child, &opened) != 0 || ! tightenDescriptor (child, opened))
                problems.add (path + ": " + systemError());
            // The call takes over the child descriptor and closes it. It is made even when the
            // folder itself could not be tightened, so its contents still are.
            tightenEntries (child, path, kept, problems);
        }
        else if (S_ISREG (info.st_mode) && (info.st_mode & 077) != 0 &&
                 ::fchmodat (folderFd, entry->d_name, info.st_mode & 07700, AT_SYMLINK_NOFOLLOW) != 0)
        {
            problems.add (path + ": " + systemError());
        }
    }
    ::closedir (folder);
}
} // namespace

juce::Result createPrivateFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();

    const auto parent = folder.getParentDirectory();
    if (! parent.isDirectory())
    {
        const auto result = parent.createDirectory();
        if (result.failed())
            return juce::Result::fail ("createPrivateFolder: '" + parent.getFullPathName() +
                                       "': " + result.getErrorMessage());
    }
    // The mode is given at creation, so the folder is never open to others, not even briefly.
    // EEXIST is accepted when somebody else made the folder meanwhile.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU) != 0 && ! (errno == EEXIST && folder.isDirectory()))
        return failure ("createPrivateFolder", folder);
    return juce::Result::ok();
}

juce::Result checkPrivateFolder (const juce::File& folder, bool tightenMode)
{
    const auto path = folder.getFullPathName();
    const auto problem = [&path] (const juce::String& text) { return juce::Result::fail (path + ": " + text); };
    const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link as the last part of the path, or something that is no folder, ends in one of these
    // two errors, hence the shared message.
    if (descriptor < 0)
        return problem (errno == ELOOP || errno == ENOTDIR ? juce::String ("not a folder (or a symbolic link)")
                                                           : juce::String (std::strerror (errno)));

    struct stat info;
    auto result = juce::Result::ok();
    // The owner is checked before the mode, so another user's folder is never changed. A mode of
    // 0750 leaves 050 under the mask: it is refused, or set to 0700 with tightenMode, and a failed
    // fchmod is reported as a refusal.
    if (::fstat (descriptor, &info) != 0)
        result = problem (std::strerror (errno));
    else if (info.st_uid != ::geteuid())
        result = problem ("owned by another user (uid " + juce::String ((juce::int64) info.st_uid) + ")");
    else if ((info.st_mode & 077) != 0 && ! (tightenMode && ::fchmod (descriptor, 0700) == 0))
        result = problem ("open to other users (mode " + octalMode (info.st_mode) + ")");
    ::close (descriptor);
    return result;
}

juce::Result replaceFilePrivately (const juce::File& file, const void* data, size_t size)
{
    // A sibling lies in the same folder, as rename cannot cross file systems. The random part
    // keeps simultaneous writers apart.
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + "." +
                                                juce::String::toHexString (juce::Random().nextInt64()) + ".tmp");
    // Kept in a variable because the raw pointer below is valid only as long as this string lives.
    const auto temporaryPathText = temporary.getFullPathName();
    const auto* temporaryPath = temporaryPathText.toRawUTF8();

    const auto fd = ::open (temporaryPath, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return failure ("replaceFilePrivately: cannot create", temporary);

    // The creation mode is subject to the umask; this makes it exactly 0600 before any byte lands.
    auto ok = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0 && writeAll (fd, static_cast<const char*> (data), size) &&
              ::fsync (fd) == 0;
    // The message is built before close and unlink run, as either could overwrite errno.
    auto result = ok ? juce::Result::ok() : failure ("replaceFilePrivately: cannot write", temporary);
    // close can report a late write error; an earlier failure keeps its own message.
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        result = failure ("replaceFilePrivately: cannot write", temporary);
    }

    // Renamed only after the sync, so that a crash does not leave the name on content that never
    // reached the disk.
    if (ok && ::rename (temporaryPath, file.getFullPathName().toRawUTF8()) != 0)
    {
        ok = false;
        result = failure ("replaceFilePrivately: cannot replace", file);
    }
    if (! ok)
    {
        ::unlink (temporaryPath);
        return result;
    }

    // The rename itself is made durable by syncing the folder.
    const auto folder = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    // The new content is already in place, so a failure to open or sync the folder does not change
    // the result.
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return juce::Result::ok();
}

juce::Result replaceFilePrivately (const juce::File& file, const juce::String& text)
{
    // The size is in bytes, not characters, and leaves out the terminating zero; empty text gives
    // an empty file.
    return replaceFilePrivately (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::Result makeFilePrivate (const juce::File& file)
{
    // Sets the mode outright, so 0755 becomes 0600 here, where tightenDescriptor would leave 0700.
    // A missing file is a failure.
    if (::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) != 0)
        return failure ("makeFilePrivate", file);
    return juce::Result::ok();
}

juce::Result preparePrivateFile (const juce::File& file)
{
    // Read-only and non-blocking: opening never truncates, nor waits on a FIFO put in its place.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(),
                            O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return failure ("preparePrivateFile", file);
    // The mode given to open applies only to a file it creates; an existing one is tightened here,
    // its content untouched.
    struct stat info;
    auto result = juce::Result::ok();
    if (::fstat (fd, &info) != 0 || ! tightenDescriptor (fd, info))
        result = failure ("preparePrivateFile", file);
    ::close (fd);
    return result;
}

juce::Result tightenFolderTree (const juce::File& folder, const juce::File& kept)
{
    const auto path = folder.getFullPathName();
    const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return juce::Result::fail (path + ": " + systemError());
    struct stat info;
    if (::fstat (fd, &info) != 0 || info.st_uid != ::geteuid())
    {
        ::close (fd);
        return juce::Result::fail (path + ": owned by another user");
    }

    juce::StringArray problems;
    // The top folder comes first, which shuts others out of the tree before the longer walk
    // begins. A failure is noted and the walk goes on.
    if (! tightenDescriptor (fd, info))
        problems.add (path + ": " + systemError());
    KeptFolder keptFolder;
    struct stat keptInfo;
    // stat follows links, so the identity is that of the real folder. An empty or missing path
    // keeps nothing back.
    if (kept != juce::File() && ::stat (kept.getFullPathName().toRawUTF8(), &keptInfo) == 0)
        keptFolder = {keptInfo.st_dev, keptInfo.st_ino, true};
    // The descriptor is handed over and closed there, so it must not be closed again here.
    tightenEntries (fd, path, keptFolder, problems);
    return problems.isEmpty() ? juce::Result::ok() : juce::Result::fail (problems.joinIntoString ("; "));
}
} // namespace Sv
