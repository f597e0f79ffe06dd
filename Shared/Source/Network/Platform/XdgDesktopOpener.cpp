#include "../DesktopOpener.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace Sv
{
bool openWithDesktopOpener (const juce::String& text)
{
    // The opener may wait for the browser it starts, so nobody waits for it:
    // 1. it gets a session of its own, so it outlives the core and no signal to the core's
    //    group reaches it;
    // 2. a detached thread reaps it whenever it ends; it holds nothing but the process id.
    // posix_spawnp looks the opener up on PATH, hands argv over as it is and fails when the
    // opener cannot be run, which is all the caller learns.
    std::string program ("xdg-open"), argument (text.toStdString());
    char* argv[] = {program.data(), argument.data(), nullptr};

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init (&attributes) != 0)
        return false;
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int started = posix_spawnp (&pid, "xdg-open", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    if (started != 0)
        return false;

    std::thread (
        [pid]
        {
            while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
    return true;
}
} // namespace Sv
