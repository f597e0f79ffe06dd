#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <unistd.h>

namespace svtest
{
/** Runs the call on a thread of its own and gives its result, for code that must never open a
    FIFO. When the call has not ended after 30 s (a faulty build waits in open() for a writer),
    a writer opens the FIFO so that the call can end and the test with it, the test fails and
    nothing is given. */
template <typename Call>
auto callWithoutHangingOn (const juce::File& fifo, Call&& call) -> std::optional<decltype (call())>
{
    auto running = std::async (std::launch::async, std::forward<Call> (call));
    if (running.wait_for (std::chrono::seconds (30)) == std::future_status::ready)
        return running.get();
    const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ADD_FAILURE() << "the call waited on the FIFO " << fifo.getFullPathName();
    running.wait();
    if (writer >= 0)
        ::close (writer);
    return std::nullopt;
}
} // namespace svtest
