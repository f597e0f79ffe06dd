/*
 * Starts a program with its standard output and error joined in one pipe, and a reader thread that
 * gathers what it prints while callers poll for a line or for the exit. The thread and the callers
 * share the gathered text under one mutex; the process id and exit status are used outside it. The
 * reader ends at end of file or on a read error, and the destructor kills and reaps a child that
 * is still running before it joins the reader.
 */
#include "ChildProcessRunner.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace svtest
{
ChildProcessRunner::ChildProcessRunner (const juce::StringArray& arguments)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the new program; the copies made by
    // dup2 don't carry the flag, so its stdout and stderr stay open.
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDERR_FILENO);

    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());
    // Filled only once storage is complete, because growing storage could move the strings these
    // pointers refer to.
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    pid_t child = -1;
    if (posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        pid = child;
    // The parent's write end has to be closed as well, or the reader would never see end of file
    // after the child exits.
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeFds[1]);
    outputFd = pipeFds[0];

    reader = std::thread (
        [this]
        {
            char buffer[4096];
            for (;;)
            {
                const auto bytes = ::read (outputFd, buffer, sizeof (buffer));
                if (bytes <= 0)
                    break;
                const std::lock_guard<std::mutex> guard (lock);
                raw.append (buffer, (size_t) bytes);
                partial += juce::String::fromUTF8 (buffer, (int) bytes);
                // One read can hold several lines or part of one: "ab\ncd" adds "ab" and keeps
                // "cd" for the next read. A last line without a newline gets into raw but never
                // into lines.
                while (partial.containsChar ('\n'))
                {
                    lines.add (partial.upToFirstOccurrenceOf ("\n", false, false));
                    partial = partial.fromFirstOccurrenceOf ("\n", false, false);
                }
            }
        });
}

ChildProcessRunner::~ChildProcessRunner()
{
    if (pid > 0 && waitForExit (0) == -1)
    {
        ::kill (pid, SIGKILL);
        waitForExit (5000);
    }
    if (reader.joinable())
        reader.join();
    if (outputFd >= 0)
        ::close (outputFd);
}

juce::String ChildProcessRunner::waitForLine (const juce::String& prefix, int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Looks at least once, even with a timeout of 0, and gives up the lock before sleeping so that
    // the reader can add lines.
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
    // Once the child is reaped its id may belong to another process, so nothing is signalled after
    // the status is known.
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
            // A child can be reaped only once, so the status is kept for later calls. Exit code 3
            // gives 3; death by SIGKILL (9) gives 137.
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return exitStatus;
        }
        if (juce::Time::getMillisecondCounter() >= deadline)
            return -1;
        juce::Thread::sleep (10);
    }
}

juce::String ChildProcessRunner::run (const juce::StringArray& arguments, int* exitStatus, int timeoutMs)
{
    juce::String output;
    {
        ChildProcessRunner child (arguments);
        const auto status = child.waitForExit (timeoutMs);
        if (exitStatus != nullptr)
            *exitStatus = status;
        // The child can exit while output is still in the pipe; joining the reader first makes raw
        // complete.
        if (child.reader.joinable())
            child.reader.join();
        const std::lock_guard<std::mutex> guard (child.lock);
        output = child.raw.toString();
    }
    return output;
}
} // namespace svtest
