/*
 * Ties CivetWeb's library set-up to an object's lifetime, and offers a quick server stop and a way
 * to end a connection with its answer.
 */
#include "CivetWebLifetime.h"

#include <civetweb.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace CivetWebLifetime
{
ScopedLibrary::ScopedLibrary()
{
    mg_init_library (0);
}

ScopedLibrary::~ScopedLibrary()
{
    mg_exit_library();
}

void stopPromptly (mg_context* running, int listeningPort)
{
    std::atomic<bool> stopped{false};
    // Started before mg_stop because that call blocks. The thread refers to the local flag, so it
    // must be joined before this function returns.
    std::thread waker (
        [&stopped, listeningPort]
        {
            juce::Thread::setCurrentThreadName ("http stop waker");
            while (! stopped)
            {
                juce::StreamingSocket socket;
                // The result does not matter: a refused or timed-out attempt is simply followed by
                // another after 20 ms.
                socket.connect ("127.0.0.1", listeningPort, 100);
                socket.close();
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
    mg_stop (running);
    stopped = true;
    waker.join();
}

void closeAfterAnswer (mg_connection* connection)
{
    if (connection != nullptr)
        mg_disable_connection_keep_alive (connection);
}
} // namespace CivetWebLifetime
