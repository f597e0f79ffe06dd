#include "SvPrivateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sv
{
namespace
{
juce::Result failure (const juce::String& operation, const juce::File& file)
{
    return juce::Result::fail (operation + ": '" + file.getFullPathName() +
                               "': " + juce::String (std::strerror (errno)));
}

juce::String octalMode (mode_t mode)
{
    char text[8];
    std::snprintf (text, sizeof (text), "%04o", (unsigned) (mode & 07777));
    return text;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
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
    if (::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU) != 0 && ! (errno == EEXIST && folder.isDirectory()))
        return failure ("createPrivateFolder", folder);
    return juce::Result::ok();
}

juce::Result checkPrivateFolder (const juce::File& folder, bool tightenMode)
{
    const auto path = folder.getFullPathName();
    const auto problem = [&path] (const juce::String& text) { return juce::Result::fail (path + ": " + text); };
    const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return problem (errno == ELOOP || errno == ENOTDIR ? juce::String ("not a folder (or a symbolic link)")
                                                           : juce::String (std::strerror (errno)));

    struct stat info;
    auto result = juce::Result::ok();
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
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + "." +
                                                juce::String::toHexString (juce::Random().nextInt64()) + ".tmp");
    const auto temporaryPathText = temporary.getFullPathName();
    const auto* temporaryPath = temporaryPathText.toRawUTF8();

    const auto fd = ::open (temporaryPath, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return failure ("replaceFilePrivately: cannot create", temporary);

    // The creation mode is subject to the umask; this makes it exactly 0600 before any byte lands.
    auto ok = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0 && writeAll (fd, static_cast<const char*> (data), size) &&
              ::fsync (fd) == 0;
    auto result = ok ? juce::Result::ok() : failure ("replaceFilePrivately: cannot write", temporary);
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        result = failure ("replaceFilePrivately: cannot write", temporary);
    }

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
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return juce::Result::ok();
}

juce::Result replaceFilePrivately (const juce::File& file, const juce::String& text)
{
    return replaceFilePrivately (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::Result makeFilePrivate (const juce::File& file)
{
    if (::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) != 0)
        return failure ("makeFilePrivate", file);
    return juce::Result::ok();
}
} // namespace Sv
