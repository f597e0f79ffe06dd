#include "Ui/UiAppProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
/** The name a Linux install gives the application, in the folder of the core. */
const juce::String programName{"stemvault"};
const juce::String systemProgram{"/usr/bin/stemvault"};
const juce::String overrideVariable{"SV_UI_APP"};

/** Waits for the started program on a thread of its own, so it never stays a zombie and
    the caller never waits. The thread ends with the program. */
void reapWhenItEnds (pid_t pid)
{
    try
    {
        std::thread ([pid]
                     {
                         pthread_setname_np (pthread_self(), "ui app reaper");
                         int status = 0;
                         while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
                         {
                         }
                     })
            .detach();
    }
    catch (const std::system_error&)
    {
        // No thread to spare: the program still runs, and stays a zombie after its end
        // until the core ends.
    }
}

/** Releases the spawn attributes and file actions however the start ends. */
struct SpawnSetup
{
    SpawnSetup()
    {
        attributesReady = ::posix_spawnattr_init (&attributes) == 0;
        actionsReady = ::posix_spawn_file_actions_init (&actions) == 0;
    }
    ~SpawnSetup()
    {
        if (attributesReady)
            ::posix_spawnattr_destroy (&attributes);
        if (actionsReady)
            ::posix_spawn_file_actions_destroy (&actions);
    }

    /** A session of its own, default signal handling, no input, and none of the core's
        descriptors beyond the standard three (its sockets and databases stay the core's). */
    int prepare()
    {
        if (! attributesReady || ! actionsReady)
            return ENOMEM;
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        int error = ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                  POSIX_SPAWN_SETSIGDEF);
        if (error == 0)
            error = ::posix_spawnattr_setsigmask (&attributes, &none);
        if (error == 0)
            error = ::posix_spawnattr_setsigdefault (&attributes, &all);
        if (error == 0)
            error = ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        if (error == 0)
            error = ::posix_spawn_file_actions_addclosefrom_np (&actions, 3);
        return error;
    }

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool attributesReady = false, actionsReady = false;
};
} // namespace

namespace UiAppProcess
{
juce::File locate (const juce::File& coreExecutable, const EnvironmentLookup& environment)
{
    if (const auto chosen = environment (overrideVariable); juce::File::isAbsolutePath (chosen))
        return juce::File (chosen);
    // A Linux install puts both programs in one folder.
    if (const auto sibling = coreExecutable.getSiblingFile (programName); sibling.existsAsFile())
        return sibling;
    return juce::File (systemProgram);
}

bool isStartable (const juce::File& program)
{
    struct stat info{};
    const auto path = program.getFullPathName().toStdString();
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (path.c_str(), X_OK) == 0;
}

juce::Result start (const juce::File& program, const juce::String& argument)
{
    const auto path = program.getFullPathName().toStdString();
    const auto text = argument.toStdString();
    std::vector<char*> arguments{const_cast<char*> (path.c_str())};
    if (! text.empty())
        arguments.push_back (const_cast<char*> (text.c_str()));
    arguments.push_back (nullptr);

    SpawnSetup setup;
    int error = setup.prepare();
    pid_t pid = -1;
    // glibc reports a failed exec as the spawn's own error.
    if (error == 0)
        error = ::posix_spawn (&pid, path.c_str(), &setup.actions, &setup.attributes, arguments.data(), environ);
    if (error != 0)
        return juce::Result::fail (std::strerror (error));

    reapWhenItEnds (pid);
    return juce::Result::ok();
}
} // namespace UiAppProcess
