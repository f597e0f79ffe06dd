/*
 * Takes an exclusive, non-blocking flock on a file and holds it by keeping the descriptor open.
 * tryToAcquire creates the folder and the file where needed and stores the descriptor only once
 * the lock is granted; the destructor closes it, which gives the lock up. A failed attempt leaves
 * descriptor at -1, so a later call can try again.
 */
#include "AnalyseProcess/processManager/CoreInstanceLock.h"

#include "Network/CoreEndpoints.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CoreInstanceLock::CoreInstanceLock (juce::File lockFile) : file (std::move (lockFile)) {}

CoreInstanceLock::~CoreInstanceLock()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::File CoreInstanceLock::fileFor (const juce::String& applicationName)
{
    return CoreEndpoints::getMachineFolder().getChildFile (applicationName + ".lock");
}

CoreInstanceLock::Result CoreInstanceLock::tryToAcquire()
{
    // A second open of the same file would conflict with our own flock, so a repeated call must
    // stop here or it would report heldByAnotherProcess.
    if (descriptor >= 0)
        return acquired;

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        failureReason = "can't create " + folder.getFullPathName();
        return couldNotBeTaken;
    }

    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        failureReason = "can't open " + path + ": " + juce::String (std::strerror (errno));
        return couldNotBeTaken;
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close (fd);
        if (error == EWOULDBLOCK)
            return heldByAnotherProcess;
        failureReason = "can't lock " + path + ": " + juce::String (std::strerror (error));
        return couldNotBeTaken;
    }

    descriptor = fd;
    return acquired;
}

juce::String CoreInstanceLock::describe (int result)
{
    switch (result)
    {
    case acquired:
        return "acquired";
    case heldByAnotherProcess:
        return "held by another process";
    case couldNotBeTaken:
        return "could not be taken";
    default:
        return {};
    }
}
