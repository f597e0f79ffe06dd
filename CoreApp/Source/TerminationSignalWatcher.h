#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Turns the signals that ask a process to end into a call on the message thread, so a
    terminal's Ctrl-C, a closed terminal or session and a service manager's stop shut the core
    down in order instead of killing it mid-write, and keeps the signals that mean nothing to
    the core from ending it.

    - SIGTERM (a stop request), SIGINT (Ctrl-C) and SIGHUP (the terminal or session went away)
      stop the process in order: the handler only notes the signal; a 200 ms message-thread
      timer logs it and calls back.
    - SIGUSR1, SIGUSR2 and SIGALRM are user- and timer-defined, and the core defines no use of
      them (it sets no alarm): a stray one is logged and otherwise ignored.

    Every one of them gets a handler rather than SIG_IGN, so the programs the core starts begin
    with the usual dispositions. Only SIGKILL (and the fatal faults the crash handler reports)
    end the process without the orderly stop. */
class TerminationSignalWatcher : private juce::Timer
{
public:
    explicit TerminationSignalWatcher (std::function<void()> onTermination);
    ~TerminationSignalWatcher() override;

    /** Installs the handlers without a watcher, at the very start of a process that makes one
        later: a signal that comes before is kept and acted on by the watcher's first tick.
        The watcher's constructor installs them too. Any thread; before other threads start. */
    static void installHandlers();

    /** The name of the signal and what it means here, for the log: "SIGHUP (the terminal or
        session closed)". */
    static juce::String describe (int signal);

private:
    void timerCallback() override;

    std::function<void()> onTermination;
};
