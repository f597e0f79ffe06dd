#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace svtest
{
/** A child process whose stdout is collected line by line by a reader thread, so that a
    test can wait for a line while the child keeps running, send it SIGTERM and wait for
    its exit. The child inherits the environment (the test's private home) but for DISPLAY,
    which it gets only when given: a child meets no X display the test did not mean for it. */
class ChildProcessRunner
{
public:
    /** @param display the X display the child may use as DISPLAY; empty: DISPLAY unset. */
    explicit ChildProcessRunner (const juce::StringArray& arguments, const juce::String& display = {});
    /** Kills the child and its process group if they still run. */
    ~ChildProcessRunner();

    bool isStarted() const noexcept { return pid > 0; }
    int getProcessId() const noexcept { return pid; }

    /** The first line (from the start) that begins with the prefix; empty on time-out. */
    juce::String waitForLine (const juce::String& prefix, int timeoutMs) const;
    /** How many lines so far are exactly the text. */
    int countLines (const juce::String& text) const;
    juce::StringArray getLines() const;

    void terminate();
    /** The exit status, or -1 when the child did not end in time. */
    int waitForExit (int timeoutMs);

    /** Runs a command to its end; stdout (and stderr) as text, with its exit status. */
    static juce::String run (const juce::StringArray& arguments, int* exitStatus = nullptr, int timeoutMs = 20000,
                             const juce::String& display = {});

private:
    /** Kills what is left of the group and ends the reader once the pipe is drained. */
    void finish();

    int pid = -1;
    int outputFd = -1;
    int exitStatus = -1;
    std::thread reader;
    std::atomic<bool> readerDone{false}, abandoned{false};
    mutable std::mutex lock;
    juce::StringArray lines;
    juce::String partial;
    juce::MemoryBlock raw;
};

/** The command run under env with DISPLAY set to the display, or unset when it is empty: for
    children a test starts otherwise (juce::ChildProcess), so that they too meet no X display
    the test did not mean for them. */
juce::StringArray withDisplay (const juce::StringArray& command, const juce::String& display = {});

/** Whether the process has ended (gone, or a zombie its parent has not reaped yet). */
bool processIsGone (int pid);
} // namespace svtest
