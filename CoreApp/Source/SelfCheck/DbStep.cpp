/*
 * Runs a blocking body on a worker thread and turns its text into a step result. The worker stores
 * the text and then sets the atomic flag; poll reads the text only after seeing the flag, so the
 * string needs no lock.
 */
#include "DbStep.h"

#include <system_error>

DbStep::DbStep (juce::String name, Body stepBody)
    : DbStep (std::move (name), std::move (stepBody),
              [] (std::function<void()> work) { return std::thread (std::move (work)); })
{
}

DbStep::DbStep (juce::String name, Body stepBody, ThreadStarter starter)
    : stepName (std::move (name)), body (std::move (stepBody)), startThread (std::move (starter))
{
    jassert (body != nullptr && startThread != nullptr);
}

DbStep::~DbStep()
{
    // Destroying a joinable std::thread would end the process, and the body's thread still uses
    // this object.
    if (worker.joinable())
        worker.join();
}

void DbStep::start()
{
    jassert (! worker.joinable());
    try
    {
        worker = startThread ([this] { runBody(); });
    }
    catch (const std::system_error& e)
    {
        result = juce::String ("could not start the step's thread: ") + e.what();
        // No worker exists here, so this thread sets the flag itself; the next poll skips the join
        // and reports the reason.
        done = true;
    }
}

void DbStep::runBody()
{
    // An exception that left the thread would end the whole self-check run.
    juce::String text;
    try
    {
        text = body != nullptr ? body() : juce::String ("the step has no body");
    }
    catch (const std::exception& e)
    {
        text = juce::String ("unhandled exception: ") + e.what();
    }
    catch (...)
    {
        text = "unknown exception";
    }
    result = std::move (text);
    done = true;
}

TestStep::Status DbStep::poll (int, int)
{
    if (! done)
        return running;
    // Setting the flag is the last thing runBody does, so this join waits only for the thread to
    // wind up.
    if (worker.joinable())
        worker.join();
    failureReason = result;
    return result.isEmpty() ? succeeded : failed;
}
