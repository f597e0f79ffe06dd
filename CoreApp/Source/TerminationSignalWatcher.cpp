/*
 * Turns process signals into log lines and a callback outside signal context. The handlers only
 * set file-wide flags, since very little is allowed inside a signal handler; a 200 ms timer reads
 * and clears them, then logs or calls onTermination. Handlers and flags outlast the watcher, so a
 * signal that comes after its destruction is recorded but not acted on unless another watcher is
 * made.
 */
#include "TerminationSignalWatcher.h"

#include "Logging/CoreLogger.h"

#include <csignal>

namespace
{
constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int ignoredSignals[] = {SIGUSR1, SIGUSR2, SIGALRM};

// The first stop signal not yet acted on (0: none), and one flag per ignored signal seen.
volatile std::sig_atomic_t stopRequestedBy = 0;
volatile std::sig_atomic_t ignoredSeen[std::size (ignoredSignals)] = {};

// The first signal wins until a tick takes it: SIGTERM followed by SIGINT within one interval is
// reported as SIGTERM.
extern "C" void handleStopSignal (int signal)
{
    if (stopRequestedBy == 0)
        stopRequestedBy = signal;
}

extern "C" void handleIgnoredSignal (int signal)
{
    for (size_t i = 0; i < std::size (ignoredSignals); ++i)
        if (ignoredSignals[i] == signal)
            ignoredSeen[i] = 1;
}

void install (int signal, void (*handler) (int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    // A system call of another thread that the signal interrupts goes on where it can.
    action.sa_flags = SA_RESTART;
    ::sigaction (signal, &action, nullptr);
}
} // namespace

TerminationSignalWatcher::TerminationSignalWatcher (std::function<void()> callback) : onTermination (std::move (callback))
{
    installHandlers();
    startTimer (200);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    stopTimer();
}

void TerminationSignalWatcher::installHandlers()
{
    for (const auto signal : stopSignals)
        install (signal, handleStopSignal);
    // The default action of these signals ends the process, so they need a handler to be survived.
    for (const auto signal : ignoredSignals)
        install (signal, handleIgnoredSignal);
}

juce::String TerminationSignalWatcher::describe (int signal)
{
    switch (signal)
    {
    case SIGTERM:
        return "SIGTERM (a stop request)";
    case SIGINT:
        return "SIGINT (Ctrl-C)";
    case SIGHUP:
        return "SIGHUP (the terminal or session closed)";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGUSR2:
        return "SIGUSR2";
    case SIGALRM:
        return "SIGALRM";
    default:
        return "signal " + juce::String (signal);
    }
}

void TerminationSignalWatcher::timerCallback()
{
    for (size_t i = 0; i < std::size (ignoredSignals); ++i)
        if (ignoredSeen[i] != 0)
        {
            // Cleared before logging, so a signal arriving meanwhile is reported on the next tick.
            // Repeats between two ticks give one line.
            ignoredSeen[i] = 0;
            SV_CORE_LOG (info, "TerminationSignalWatcher: " + describe (ignoredSignals[i]) +
                                   " has no use here; ignored");
        }

    const int signal = stopRequestedBy;
    if (signal == 0)
        return;

    // Reset before the callback runs, so one request gives one call and a later signal can ask
    // again.
    stopRequestedBy = 0;
    SV_CORE_LOG (info, "TerminationSignalWatcher: " + describe (signal) + "; stopping in order");
    if (onTermination)
        onTermination();
}
