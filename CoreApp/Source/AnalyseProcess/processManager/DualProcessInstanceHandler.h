#pragma once

#include "AnalyseProcess/processManager/CoreInstanceLock.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace tkf
{
class InterProcessBroadcaster;
class InterProcessMutex;
} // namespace tkf

/** Keeps the core single per user and hands a second launch's command line to the running
    core. The first core holds two locks: the lock file (CoreInstanceLock) and the per-user
    inter-process lock "juceAppLock_" + the application name; it listens on this executable's
    broadcast channel for "<application name>/<command line>". A later core finds a lock held,
    broadcasts its own command line and quits. Owned by DualProcessManager; message thread. */
class DualProcessInstanceHandler : private juce::ActionListener
{
public:
    /** @param receiver gets the command line of a second launch; empty hands it to the
                        application's anotherInstanceStarted.
        @param channel  the broadcast channel; null uses this executable's. */
    explicit DualProcessInstanceHandler (const juce::String& applicationName,
                                         std::function<void (const juce::String&)> receiver = {},
                                         std::shared_ptr<tkf::InterProcessBroadcaster> channel = {});
    ~DualProcessInstanceHandler() override;

    /** acquired or couldNotBeTaken: this process is the core and now listens for later
        launches. heldByAnotherProcess: another core runs and was sent this process's command line. */
    [[nodiscard]] CoreInstanceLock::Result sendCommandLineToPreexistingInstance();

    const CoreInstanceLock& getLock() const noexcept { return lock; }

    /** The files of both locks: the lock file, then the inter-process lock's file when it has one. */
    juce::Array<juce::File> getLockFiles() const;

    /** Whether the last hand-over reached the channel (ok when none was sent). */
    const juce::Result& getHandOverResult() const noexcept { return handOverResult; }

private:
    void actionListenerCallback (const juce::String& message) override;

    const juce::String applicationName;
    const std::function<void (const juce::String&)> receiver;
    CoreInstanceLock lock;
    std::unique_ptr<tkf::InterProcessMutex> appLock;
    bool holdsAppLock = false;
    std::shared_ptr<tkf::InterProcessBroadcaster> channel;
    bool isListening = false;
    juce::Result handOverResult = juce::Result::ok();
};
