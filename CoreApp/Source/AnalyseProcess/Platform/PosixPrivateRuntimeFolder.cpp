/*
 * Opens named pipes inside a folder private to the current user. The creating side prepares the
 * folder, replaces both FIFOs, checks them and only then lets JUCE open them; the connecting side
 * creates nothing and runs the same FIFO check before it connects. Each step returns a result that
 * names the problem, and the first failure ends the sequence.
 */
#include "AnalyseProcess/SvPrivateRuntimeFolder.h"

#include "Files/SvPrivateFile.h"
#include "InterProcess/Platform/UserRuntimeFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// JUCE's POSIX named pipe is a pair of FIFOs: the pipe's path with these suffixes.
const char* const fifoSuffixes[] = {"_in", "_out"};

juce::Result failure (const juce::String& path, const juce::String& problem)
{
    return juce::Result::fail (path + ": " + problem);
}

// Reads errno, so it must be called before another system call can change it.
juce::String systemError()
{
    return tkf::detail::describeError (errno);
}

juce::String octalMode (mode_t mode)
{
    // The mask drops the file type bits: 010640 becomes "0640". Four digits and the terminator fit
    // in the buffer.
    char text[8];
    std::snprintf (text, sizeof (text), "%04o", (unsigned) (mode & 07777));
    return text;
}

juce::Result checkFifo (const juce::String& path)
{
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link is refused as "not a pipe" even if it
    // points to one.
    if (lstat (path.toRawUTF8(), &info) != 0)
        return failure (path, systemError());
    if (! S_ISFIFO (info.st_mode))
        return failure (path, "not a pipe");
    if (info.st_uid != geteuid())
        return failure (path, "owned by another user (uid " + juce::String ((juce::int64) info.st_uid) + ")");
    // Any group or other bit counts: 0600 leaves 0 and passes, 0620 leaves 020 and fails.
    if ((info.st_mode & 077) != 0)
        return failure (path, "open to other users (mode " + octalMode (info.st_mode) + ")");
    return juce::Result::ok();
}

juce::Result checkPipeFifos (const juce::String& pipePath)
{
    for (auto* suffix : fifoSuffixes)
        if (auto result = checkFifo (pipePath + suffix); result.failed())
            return result;
    return juce::Result::ok();
}

// The name is appended to the folder, and "..", "a/b" or an absolute path would lead out of it or
// below it. A name like "a..b" is still accepted.
bool isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
}
} // namespace

SvPrivateRuntimeFolder::SvPrivateRuntimeFolder (juce::File folderToUse) : folder (std::move (folderToUse)) {}

SvPrivateRuntimeFolder::SvPrivateRuntimeFolder (juce::File folderToUse, juce::Result location)
    : folder (std::move (folderToUse)), locationResult (std::move (location))
{
}

SvPrivateRuntimeFolder SvPrivateRuntimeFolder::forCurrentUser()
{
    juce::File pipes;
    // A failure here does not stop the object from being made; it is kept and returned by prepare
    // and verify, before they touch the folder.
    auto result = tkf::detail::getUserRuntimeFolder ("pipes", pipes);
    return SvPrivateRuntimeFolder (pipes, std::move (result));
}

juce::String SvPrivateRuntimeFolder::getPipePath (const juce::String& pipeName) const
{
    return folder.getChildFile (pipeName).getFullPathName();
}

juce::Result SvPrivateRuntimeFolder::prepare() const
{
    if (locationResult.failed())
        return locationResult;
    const auto path = folder.getFullPathName();
    // An existing folder is left as it is by mkdir, so its state is judged by the check below.
    // mkdir makes one level only; the parent must exist.
    if (mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return juce::Result::fail ("can't create " + path + ": " + systemError());
    return Sv::checkPrivateFolder (folder, true);
}

juce::Result SvPrivateRuntimeFolder::verify() const
{
    if (locationResult.failed())
        return locationResult;
    return Sv::checkPrivateFolder (folder, false);
}

juce::Result SvPrivateRuntimeFolder::createPipe (juce::InterprocessConnection& connection, const juce::String& pipeName,
                                                 int readTimeoutMs) const
{
    if (! isPlainName (pipeName))
        return juce::Result::fail ("createPipe: '" + pipeName + "' is not a plain pipe name");
    if (auto result = prepare(); result.failed())
        return result;

    // Fresh FIFOs of our own with 0600; the framework would make them 0666 less the umask.
    const auto pipePath = getPipePath (pipeName);
    for (auto* suffix : fifoSuffixes)
    {
        const auto fifo = pipePath + suffix;
        // Having nothing to remove is fine. The old entry has to go first, because mkfifo fails
        // when the path exists, and a FIFO left from an earlier run would keep its old mode and
        // owner.
        if (unlink (fifo.toRawUTF8()) != 0 && errno != ENOENT)
            return failure (fifo, "can't remove the old pipe: " + systemError());
        if (mkfifo (fifo.toRawUTF8(), 0600) != 0)
            return failure (fifo, "can't create the pipe: " + systemError());
    }
    // The same check as in connectToPipe, so a pipe that the connecting side would refuse is not
    // opened here.
    if (auto result = checkPipeFifos (pipePath); result.failed())
        return result;

    // JUCE uses an absolute path as given. The last argument lets it accept existing FIFOs; with
    // true it would fail on the two just made.
    if (! connection.createPipe (pipePath, readTimeoutMs, false))
    {
        // Removes both FIFOs so that a later connect finds no pipe that nobody serves.
        for (auto* suffix : fifoSuffixes)
            unlink ((pipePath + suffix).toRawUTF8());
        return failure (pipePath, "could not open the pipe");
    }
    return juce::Result::ok();
}

juce::Result SvPrivateRuntimeFolder::connectToPipe (juce::InterprocessConnection& connection,
                                                    const juce::String& pipeName, int readTimeoutMs) const
{
    if (! isPlainName (pipeName))
        return juce::Result::fail ("connectToPipe: '" + pipeName + "' is not a plain pipe name");
    if (auto result = verify(); result.failed())
        return result;

    const auto pipePath = getPipePath (pipeName);
    // Must come before the connect, which would otherwise open whatever is at these paths.
    if (auto result = checkPipeFifos (pipePath); result.failed())
        return result;
    if (! connection.connectToPipe (pipePath, readTimeoutMs))
        return failure (pipePath, "could not connect to the pipe");
    return juce::Result::ok();
}
