/*
 * Starts xdg-open with the address and returns at once, while a detached thread waits for the
 * child. Success therefore means the program started, not that a page opened.
 */
#include "3rdPartyApi/BrowserLauncher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace BrowserLauncher
{
juce::Result openInDefaultBrowser (const juce::String& url)
{
#if __linux__
    // The address is passed as one argument without a shell, so "&" or "?" in it needs no quoting.
    std::string program ("xdg-open"), address (url.toStdString());
    char* arguments[] = {program.data(), address.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself rather than setting errno.
    const int failure = posix_spawnp (&pid, program.c_str(), nullptr, nullptr, arguments, environ);
    if (failure != 0)
        return juce::Result::fail ("openInDefaultBrowser: xdg-open could not be started (" +
                                   juce::String (std::strerror (failure)) + ")");

    // xdg-open ends once it has handed the address on; reaping it must not hold the caller.
    std::thread (
        [pid]
        {
            int status = 0;
            while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
    return juce::Result::ok();
#else
    juce::ignoreUnused (url);
    return juce::Result::fail ("openInDefaultBrowser: not available on this platform");
#endif
}
} // namespace BrowserLauncher
