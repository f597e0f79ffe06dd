#include "UserContent/MountedVolumeListChangeDetector.h"

#include "Logging/SvError.h"

#if __linux__
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace
{
#if __linux__
/** Waits on the mount table (/proc/self/mountinfo): the kernel raises POLLPRI when it changes.
    A table it cannot open leaves removable roots without online or offline marks, so that
    is said once; the rest of the engine runs on. */
class ProcMountTableWatcher final : public MountedVolumeListChangeDetector::Watcher, private juce::Thread
{
public:
    ProcMountTableWatcher (const juce::File& table, std::function<void()> changed)
        : juce::Thread ("mount table watcher"), onChange (std::move (changed))
    {
        fd = ::open (table.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            startThread();
            return;
        }
        const int error = errno;
        SvError ("mount table watcher: cannot open " + table.getFullPathName() + ": " +
                     juce::String (std::strerror (error)) + "; drives are not marked online or offline",
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .raise();
    }

    ~ProcMountTableWatcher() override
    {
        signalThreadShouldExit();
        stopThread (2000);
        if (fd >= 0)
            ::close (fd);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            pollfd request{fd, POLLPRI, 0};
            // A short timeout lets the thread notice it should exit.
            if (::poll (&request, 1, 250) > 0 && (request.revents & (POLLPRI | POLLERR)) != 0)
            {
                char buffer[4096];
                ::lseek (fd, 0, SEEK_SET);
                while (::read (fd, buffer, sizeof (buffer)) > 0)
                {
                }
                onChange();
            }
        }
    }

    std::function<void()> onChange;
    int fd = -1;
};
#endif
} // namespace

std::unique_ptr<MountedVolumeListChangeDetector::Watcher> createMountTableWatcher (std::function<void()> onChange,
                                                                                  const juce::File& table)
{
#if __linux__
    return std::make_unique<ProcMountTableWatcher> (table == juce::File() ? juce::File ("/proc/self/mountinfo") : table,
                                                    std::move (onChange));
#else
    juce::ignoreUnused (onChange, table);
    return nullptr;
#endif
}
