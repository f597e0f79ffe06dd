#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** A program that a tool runs to its end, with its standard output and error collected as
    bytes. Used instead of juce::ChildProcess, which is unsafe in a program with threads: when its
    output was read, its destructor closes the pipe's descriptor twice (fclose, then close), and
    the second close can hit a file that another thread opened in between, which that thread then
    reads as nothing or as another file's bytes. Here each descriptor is closed once, pipes are
    close-on-exec so no other child inherits them, and the child is started by posix_spawn with
    standard input from /dev/null.

    One object per child; not shared between threads. The destructor kills and reaps a child that
    still runs. */
class ToolProcess
{
public:
    ToolProcess() = default;
    ~ToolProcess();
    ToolProcess (const ToolProcess&) = delete;
    ToolProcess& operator= (const ToolProcess&) = delete;

    /** Starts the command, the program looked up on PATH. The environment is this process's with
        each NAME=VALUE of the list set (an entry "NAME" alone removes NAME). Without collecting,
        output and errors go to /dev/null. False when it cannot be started. */
    bool start (const juce::StringArray& command, const juce::StringArray& environment = {}, bool collectOutput = true);

    /** True once the child has ended (or was never started); does not wait. */
    bool hasEnded();

    /** Reads the output to its end and waits for the child; false when it did not end within the
        time, in which case it is killed. */
    bool finish (int timeoutMs);

    /** The exit status once ended; -1 when it was killed by a signal, not started or not ended. */
    int getExitStatus() const noexcept { return exitStatus; }
    const juce::MemoryBlock& getOutput() const noexcept { return output; }
    juce::String getOutputText() const;

    /** Runs the command to its end: true when it ended with status 0 within the time. The output
        (standard output and error) is given either way. */
    static bool run (const juce::StringArray& command, juce::String& output, int timeoutMs = 120000,
                     const juce::StringArray& environment = {});

private:
    pid_t pid = -1;
    int outputPipe = -1;
    int exitStatus = -1;
    bool ended = true;
    juce::MemoryBlock output;

    void reap (int status);
    void readAvailable (int timeoutMs);
};

/** The version of the Debian package as dpkg has it installed; empty when it is not installed
    or dpkg cannot say. */
juce::String installedPackageVersion (const juce::String& package);
