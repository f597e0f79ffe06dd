#include "TerminationSignalWatcher.h"

#include <csignal>

namespace
{
volatile std::sig_atomic_t terminationRequested = 0;

extern "C" void handleTerminationSignal (int)
{
    terminationRequested = 1;
}
} // namespace

TerminationSignalWatcher::TerminationSignalWatcher (std::function<void()> callback) : onTermination (std::move (callback))
{
    struct sigaction action {};
    action.sa_handler = handleTerminationSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
    startTimer (200);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    stopTimer();
}

void TerminationSignalWatcher::timerCallback()
{
    if (terminationRequested == 0)
        return;

    terminationRequested = 0;
    if (onTermination)
        onTermination();
}
