/*
 * Starts a child program with posix_spawnp and gathers its standard output and error through a
 * single pipe. start() hands over the pid and the pipe's read end; finish() then alternates short
 * reads with non-blocking waitpid calls until the child is reaped or its time runs out, while
 * hasEnded() does one such round. The flag ended steers them: it is true before a start and after
 * the child's end, and start() refuses while it is false. run() chains start, finish and the
 * collected text into one call.
 */
#include "ToolProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace
{
/** This process's environment with the changes applied, as posix_spawn takes it. */
std::vector<std::string> environmentWith (const juce::StringArray& changes)
{
    // entries holds the current text for a name and order the sequence in which names appeared, so
    // a changed variable keeps its place and a new one goes to the end.
    std::map<std::string, std::string> entries;
    std::vector<std::string> order;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto name = text.substr (0, text.find ('='));
        // emplace does not overwrite, so if environ holds a name twice the first entry counts.
        if (entries.emplace (name, text).second)
            order.push_back (name);
    }
    for (const auto& change : changes)
    {
        const auto text = change.toStdString();
        const auto equals = text.find ('=');
        const auto name = text.substr (0, equals);
        if (equals == std::string::npos)
        {
            // The name stays in order; the loop that builds the result skips it because entries no
            // longer has it.
            entries.erase (name);
            continue;
        }
        if (entries.count (name) == 0)
            order.push_back (name);
        entries[name] = text;
    }
    std::vector<std::string> result;
    for (const auto& name : order)
        if (const auto found = entries.find (name); found != entries.end())
            result.push_back (found->second);
    return result;
}

// Resets the caller's variable through the reference, so the destructor, finish() and
// readAvailable() can each close outputPipe without knowing whether another already did.
void closeOnce (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}
} // namespace

ToolProcess::~ToolProcess()
{
    // pid keeps its number after the child was reaped, and the system may give that number to
    // another process; checking ended keeps the kill from reaching it.
    if (! ended && pid > 0)
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    closeOnce (outputPipe);
}

bool ToolProcess::start (const juce::StringArray& command, const juce::StringArray& environment, bool collectOutput)
{
    // A second start while a child runs would overwrite pid and outputPipe and lose both. Once the
    // child has ended, the object can be used again.
    if (command.isEmpty() || ! ended)
        return false;
    output.reset();
    exitStatus = -1;
    int pipeEnds[2] = {-1, -1};
    if (collectOutput && ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (collectOutput)
    {
        // The copies made by dup2 do not carry O_CLOEXEC, so they survive the exec while the
        // pipe's own two descriptors close. With both streams on one pipe, their bytes are
        // collected in the order written.
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with the default signal actions and mask, whatever this process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t all, none;
    sigfillset (&all);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setsigmask (&attributes, &none);
    // Without these flags the spawn ignores the signal set and the mask given above.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());
    // argv points into the strings of arguments, which is filled completely first, since a growing
    // vector could move them. The same holds for envp and variables.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);
    auto variables = environmentWith (environment);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back (variable.data());
    envp.push_back (nullptr);

    pid_t child = -1;
    const int failure = ::posix_spawnp (&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    // This process must give up its write end, or readAvailable() would never see the end of the
    // output.
    closeOnce (pipeEnds[1]);
    if (failure != 0)
    {
        closeOnce (pipeEnds[0]);
        return false;
    }
    pid = child;
    outputPipe = pipeEnds[0];
    ended = false;
    return true;
}

// Turns a waitpid status into exitStatus: "exit 3" gives 3, death by a signal gives -1.
void ToolProcess::reap (int status)
{
    ended = true;
    exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

bool ToolProcess::hasEnded()
{
    if (ended)
        return true;
    // Drain what is there, so a child that writes more than a pipe holds is not held up.
    readAvailable (0);
    int status = 0;
    // waitpid gives 0 while the child still runs. Output written between the read above and the
    // child's end stays in the pipe, where a later finish() collects it.
    if (::waitpid (pid, &status, WNOHANG) == pid)
        reap (status);
    return ended;
}

// Appends to output until the pipe stays quiet for timeoutMs, reaches its end or fails. The time
// applies to each poll, not to the whole call; 0 takes just what is already there.
void ToolProcess::readAvailable (int timeoutMs)
{
    while (outputPipe >= 0)
    {
        pollfd entry{outputPipe, POLLIN, 0};
        const int ready = ::poll (&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        char buffer[16384];
        const auto count = ::read (outputPipe, buffer, sizeof (buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            closeOnce (outputPipe); // the child and whatever it started closed their ends
            return;
        }
        output.append (buffer, (size_t) count);
    }
}

// True means that the child ended, not that it succeeded; getExitStatus() tells that. If
// hasEnded() already reaped it, the loop is skipped and the remaining output is read.
bool ToolProcess::finish (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! ended)
    {
        // Clamped at 0 because poll takes a negative timeout as waiting without limit. left is
        // taken before the waitpid below, so a child that ended just in time is reaped rather than
        // killed.
        const auto left = juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
        // Output as it comes, and a look at the child at least every 20 ms (something it
        // started may keep the pipe open after it ended).
        readAvailable (juce::jmin (left, 20));
        int status = 0;
        const auto reaped = ::waitpid (pid, &status, WNOHANG);
        if (reaped == pid)
            reap (status);
        else if (reaped < 0 && errno != EINTR)
            ended = true; // not our child any more: nothing to wait for
        else if (left == 0)
        {
            ::kill (pid, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this blocking wait just collects the killed
            // child, which would otherwise remain as a zombie.
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            ended = true;
            exitStatus = -1;
            closeOnce (outputPipe);
            return false;
        }
    }
    readAvailable (0); // what it wrote before it ended
    closeOnce (outputPipe);
    return true;
}

juce::String ToolProcess::getOutputText() const
{
    // The length is passed because the collected bytes have no terminating zero.
    return juce::String::fromUTF8 (static_cast<const char*> (output.getData()), (int) output.getSize());
}

bool ToolProcess::run (const juce::StringArray& command, juce::String& text, int timeoutMs,
                       const juce::StringArray& environment)
{
    // text is replaced in every case: by a message if the start fails, else by what was collected,
    // even when the child was killed or returned another status than 0.
    ToolProcess process;
    if (! process.start (command, environment))
    {
        text = "cannot start " + command[0];
        return false;
    }
    const bool finished = process.finish (timeoutMs);
    text = process.getOutputText();
    return finished && process.getExitStatus() == 0;
}

juce::String installedPackageVersion (const juce::String& package)
{
    juce::String output;
    return ToolProcess::run ({"dpkg-query", "-W", "-f=${Version}", package}, output, 60000) ? output.trim() : juce::String();
}
