// Runs a notification bus server with a chosen identity, for checking the wire by hand
// (e.g. with a raw TCP client) and for the tests that need the server in another process:
//   sv_bus_harness [--version V] [--build-id B] [--user U] [--process-type T] [--port P]
// Defaults: this build's version and id, the logon name, "core", port 19284 (0: any).
// Prints "port <n>" once listening and runs until SIGINT or SIGTERM.
#include "SvBuildId.h"
#include "notification_bus/NotificationBusServer.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace
{
juce::String option (const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
{
    const auto index = args.indexOf (name);
    return index >= 0 && index + 1 < args.size() ? args[index + 1] : fallback;
}

void printPort (const NotificationBusServer& server)
{
    std::printf ("port %d\n", server.getBoundPort());
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    // Blocked before any thread starts, so only the waiter below ever takes them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    const juce::StringArray args (argv, argc);
    juce::ScopedJuceInitialiser_GUI juce;

    NotificationBusServer::Environment environment;
    environment.preferredPort =
        option (args, "--port", juce::String (NotificationBusServer::defaultPort)).getIntValue();
    NotificationBusServer server (environment);
    server.setLocalInfo ({option (args, "--version", Sv::appVersion), option (args, "--build-id", Sv::getBuildId()),
                          option (args, "--user", juce::SystemStats::getLogonName()),
                          option (args, "--process-type", "core")});
    server.onListening = [&server] { printPort (server); };
    if (server.start())
        printPort (server);
    else
        std::printf ("retrying\n");
    std::fflush (stdout);

    std::thread waiter (
        [&stopSignals]
        {
            int signal = 0;
            sigwait (&stopSignals, &signal);
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    waiter.join();
    return 0;
}
