#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Turns SIGTERM and SIGINT into a call on the message thread, so a terminal's Ctrl-C or a
    service manager's stop shuts the core down in order instead of killing it mid-write.
    The signal handler only sets a flag; a 200 ms message-thread timer acts on it. */
class TerminationSignalWatcher : private juce::Timer
{
public:
    explicit TerminationSignalWatcher (std::function<void()> onTermination);
    ~TerminationSignalWatcher() override;

private:
    void timerCallback() override;

    std::function<void()> onTermination;
};
