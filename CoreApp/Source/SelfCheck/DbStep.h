#pragma once

#include "TestStep.h"

#include <atomic>
#include <functional>
#include <thread>

/** A step whose work blocks (SQLite writes, index builds, searches): the body runs on a thread
    of its own while the message thread polls. The body returns the empty text when every
    expectation held, otherwise the failure reason; only the empty text passes ("ok" fails).

    States: created -> running (start) -> finished (the body returned, done set) -> reported
    (poll joined the thread and answered succeeded or failed). The step has no time limit, so a
    body that never returns holds the run; the destructor waits for a running body.

    A body that throws, and a thread that cannot be created, end the step as failed with a
    reason instead of ending the process. Message thread, except the body. */
class DbStep : public TestStep
{
public:
    using Body = std::function<juce::String()>;
    /** Starts a thread that runs the function; throws std::system_error when it cannot. */
    using ThreadStarter = std::function<std::thread (std::function<void()>)>;

    /** Starts nothing. */
    DbStep (juce::String name, Body body);
    /** Starts its thread through the given starter: a test's way to make thread creation fail. */
    DbStep (juce::String name, Body body, ThreadStarter startThread);
    /** Waits for a body that is still running. */
    ~DbStep() override;

    juce::String name() const override { return stepName; }
    /** Called once; a second start while the thread is joinable is a programming error. */
    void start() override;
    /** Running until the body has returned; ticks and elapsed time are not looked at. */
    Status poll (int ticks, int elapsedMs) override;

private:
    void runBody();

    const juce::String stepName;
    const Body body;
    const ThreadStarter startThread;
    std::thread worker;
    std::atomic<bool> done{false};
    juce::String result; // written by the worker before done is set, read after
};
