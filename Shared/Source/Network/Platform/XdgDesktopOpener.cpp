#include "../DesktopOpener.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Sv
{
bool openWithDesktopOpener (const juce::String& text)
{
    // posix_spawnp looks the opener up on PATH and hands argv over as it is.
    std::string program ("xdg-open"), argument (text.toStdString());
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp (&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;

    int status = 0;
    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace Sv
