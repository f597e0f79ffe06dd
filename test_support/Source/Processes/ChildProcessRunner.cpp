/*
 * Starts a child process in its own process group, with stdout and stderr joined in one pipe, and
 * collects what it writes. A reader thread fills raw, partial and lines under the lock, while the
 * test's thread polls those lines, sends signals and reaps the child. finish ends the group first
 * and then the reader, since the reader normally stops when the last holder of the pipe's write
 * end is gone. run strings these steps together for a command that is simply run to its end.
 */
#include "ChildProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace svtest
{
ChildProcessRunner::ChildProcessRunner (const juce::StringArray& arguments, const juce::String& display)
{
    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends in the child at exec; the copies dup2 makes lack the flag,
    // so only stdout and stderr stay connected. On failure no reader is started and pid stays -1.
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDERR_FILENO);

    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());
    // The pointers are taken only once storage is complete, because a growing vector may move its
    // strings.
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    // The child leads a process group of its own, so that whatever it starts (a script's core and
    // servers) can be ended with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets finish signal it
    // as -pid.
    posix_spawnattr_setpgroup (&attributes, 0);

    std::vector<std::string> environmentStorage;
    // The eight characters compared include the "=", so a variable whose name merely begins with
    // DISPLAY is kept.
    for (auto** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "DISPLAY=", 8) != 0)
            environmentStorage.emplace_back (*entry);
    if (display.isNotEmpty())
        environmentStorage.push_back ("DISPLAY=" + display.toStdString());
    std::vector<char*> environment;
    for (auto& entry : environmentStorage)
        environment.push_back (entry.data());
    environment.push_back (nullptr);

    pid_t child = -1;
    // posix_spawnp returns an error number instead of setting errno; on failure pid stays -1 and
    // isStarted is false.
    if (posix_spawnp (&child, argv[0], &actions, &attributes, argv.data(), environment.data()) == 0)
        pid = child;
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeFds[1]);
    // The parent's own write end had to be closed: while it is open, read would never report the
    // end of the stream.
    outputFd = pipeFds[0];

    reader = std::thread (
        [this]
        {
            char buffer[4096];
            for (;;)
            {
                // A grandchild outside the group may keep the pipe open for good: the reader
                // then gives up once the runner is being destroyed.
                pollfd readable{outputFd, POLLIN, 0};
                const auto ready = ::poll (&readable, 1, 100);
                if (ready == 0 || (ready < 0 && errno == EINTR))
                {
                    // Checked only when nothing is readable, so output already waiting in the pipe
                    // is taken before giving up.
                    if (abandoned.load())
                        break;
                    continue;
                }
                const auto bytes = ::read (outputFd, buffer, sizeof (buffer));
                if (bytes <= 0)
                    break;
                const std::lock_guard<std::mutex> guard (lock);
                raw.append (buffer, (size_t) bytes);
                partial += juce::String::fromUTF8 (buffer, (int) bytes);
                // A chunk "ab\ncd" adds the line "ab" and leaves "cd" in partial until its newline
                // arrives. Text after the last newline never enters lines and is found only in
                // raw.
                while (partial.containsChar ('\n'))
                {
                    lines.add (partial.upToFirstOccurrenceOf ("\n", false, false));
                    partial = partial.fromFirstOccurrenceOf ("\n", false, false);
                }
            }
            readerDone = true;
        });
}

ChildProcessRunner::~ChildProcessRunner()
{
    // The reader must be joined before its descriptor is closed.
    finish();
    if (outputFd >= 0)
        ::close (outputFd);
}

void ChildProcessRunner::finish()
{
    if (pid > 0)
    {
        // The whole group: a test that failed half-way leaves a script's core and servers
        // running, and they hold the output pipe open.
        ::kill (-pid, SIGKILL);
        // A zero time-out makes a single attempt to reap; a child that was reaped earlier returns
        // its stored status at once.
        if (waitForExit (0) == -1)
        {
            ::kill (pid, SIGKILL);
            waitForExit (5000);
        }
    }
    // What is left in the pipe is read, but a holder outside the group does not keep the test waiting.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 2000;
    while (reader.joinable() && ! readerDone.load() && juce::Time::getMillisecondCounter() < giveUpAt)
        juce::Thread::sleep (10);
    // Set only after the grace period; a reader still waiting on an idle pipe notices it within
    // one 100 ms poll, so the join can return.
    abandoned = true;
    if (reader.joinable())
        reader.join();
}

juce::String ChildProcessRunner::waitForLine (const juce::String& prefix, int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The lines are searched at least once, even with a time-out of 0. The lock is released before
    // each sleep so that the reader can add more.
    do
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            for (const auto& line : lines)
                if (line.startsWith (prefix))
                    return line;
        }
        juce::Thread::sleep (10);
    } while (juce::Time::getMillisecondCounter() < deadline);
    return {};
}

int ChildProcessRunner::countLines (const juce::String& text) const
{
    const std::lock_guard<std::mutex> guard (lock);
    int count = 0;
    for (const auto& line : lines)
        count += line == text ? 1 : 0;
    return count;
}

juce::StringArray ChildProcessRunner::getLines() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return lines;
}

void ChildProcessRunner::terminate()
{
    // Once the child is reaped its pid may belong to another process, hence the check of
    // exitStatus. Only the child itself gets SIGTERM, not its group.
    if (pid > 0 && exitStatus == -1)
        ::kill (pid, SIGTERM);
}

int ChildProcessRunner::waitForExit (int timeoutMs)
{
    if (pid <= 0 || exitStatus != -1)
        return exitStatus;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            // An exit code of 3 stays 3, while death by a signal gives 128 plus its number, as in
            // a shell: SIGKILL (9) becomes 137. The result is stored because a child can be reaped
            // only once.
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return exitStatus;
        }
        if (juce::Time::getMillisecondCounter() >= deadline)
            return -1;
        juce::Thread::sleep (10);
    }
}

juce::StringArray withDisplay (const juce::StringArray& command, const juce::String& display)
{
    // For the command "prog x", the display ":5" gives "env DISPLAY=:5 prog x" and an empty one
    // "env -u DISPLAY prog x".
    juce::StringArray wrapped{"env"};
    if (display.isNotEmpty())
        wrapped.add ("DISPLAY=" + display);
    else
        wrapped.addArray ({"-u", "DISPLAY"});
    wrapped.addArray (command);
    return wrapped;
}

bool processIsGone (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The state follows the process name, which is in parentheses and may contain some itself; in
    // "42 (a) b) Z 1" only the last ")" leads to "Z".
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

juce::String ChildProcessRunner::run (const juce::StringArray& arguments, int* exitStatus, int timeoutMs,
                                      const juce::String& display)
{
    juce::String output;
    {
        ChildProcessRunner child (arguments, display);
        // Taken before finish kills the child, so a time-out is reported as -1 and not as 137.
        const auto status = child.waitForExit (timeoutMs);
        if (exitStatus != nullptr)
            *exitStatus = status;
        // Joins the reader, so raw is no longer growing when it is copied.
        child.finish();
        const std::lock_guard<std::mutex> guard (child.lock);
        output = child.raw.toString();
    }
    return output;
}
} // namespace svtest
