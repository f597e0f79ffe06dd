#pragma once

#include "CoreAuthenticationEvents.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Listen/CoreListenRecordingsIndex.h"
#include "Listen/CoreListenRegistry.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "Ui/UiAppLauncher.h"
#include "UpdateChecker.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace svtest
{
/** Records every call it gets, as text, for the route tests. Any thread. */
class CallRecorder
{
public:
    void record (const juce::String& call)
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.add (call);
    }

    juce::StringArray getCalls() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return calls;
    }

private:
    mutable std::mutex lock;
    juce::StringArray calls;
};

class RecordingSyncProcessor final : public SyncProcessorControl
{
public:
    explicit RecordingSyncProcessor (CallRecorder& recorder) : calls (recorder) {}

    void wakeUp() override { calls.record ("wakeUp"); }
    void triggerSync() override { calls.record ("triggerSync"); }
    void noteAppActive() override { calls.record ("noteAppActive"); }
    void triggerFullResync (bool remove) override { calls.record ("triggerFullResync " + juce::String ((int) remove)); }
    void triggerPidResync() override { calls.record ("triggerPidResync"); }
    void triggerPidResyncForMissingProducts (int n) override
    {
        calls.record ("triggerPidResyncForMissingProducts " + juce::String (n));
    }
    void triggerCollectionsResync() override { calls.record ("triggerCollectionsResync"); }
    NotificationBus::Payload::SyncStatus getStatusSnapshot() const override { return status; }

    NotificationBus::Payload::SyncStatus status;

private:
    CallRecorder& calls;
};

/** Records each launch as "launch <argument>" and reports the start as accepted. */
class RecordingUiAppLauncher final : public UiAppLauncher
{
public:
    explicit RecordingUiAppLauncher (CallRecorder& recorder) : calls (recorder) {}

    bool launch (const juce::String& argument) override
    {
        calls.record ("launch " + argument);
        return true;
    }

private:
    CallRecorder& calls;
};

/** The services the routes take, with a sync processor that can be started and stopped, a
    settable sign-in state, the real Listen objects over the files folder and a recording
    UI launcher. Build it inside a test environment: the Listen objects read the settings
    and the files folder. */
class FakeCoreLocalApiServices final : public CoreLocalApiServices,
                                       public UpdateChecker,
                                       public CoreAuthenticationEvents
{
public:
    NotificationBus::Payload::CoreStatus getCoreStatus() override { return coreStatus; }

    std::shared_ptr<SyncProcessorControl> getSyncProcessor() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        return sync;
    }

    UpdateChecker& getUpdateChecker() override { return *this; }
    void recheckAccount() override { calls.record ("recheckAccount"); }
    void checkNow (bool inBackground) override { calls.record ("checkNow " + juce::String ((int) inBackground)); }

    std::shared_ptr<RecordingSyncProcessor> startSyncProcessor()
    {
        auto processor = std::make_shared<RecordingSyncProcessor> (calls);
        const std::lock_guard<std::mutex> guard (lock);
        sync = processor;
        return processor;
    }

    CoreAuthenticationEvents& getAuthenticationEvents() override { return *this; }
    AuthState getAuthState() const override { return authState.load(); }
    void handleAuthenticationComplete (CoreOAuthToken::Result) override {}
    CoreListenRegistry& getListenRegistry() override { return listenRegistry; }
    CoreListenRecordingsIndex& getListenRecordingsIndex() override { return listenRecordings; }
    UiAppLauncher& getUiLauncher() override { return uiLauncher; }

    CallRecorder calls;
    NotificationBus::Payload::CoreStatus coreStatus;
    std::atomic<AuthState> authState{loggedOut};
    CoreListenRegistry listenRegistry;
    CoreListenRecordingsIndex listenRecordings;
    RecordingUiAppLauncher uiLauncher{calls};

private:
    std::mutex lock;
    std::shared_ptr<SyncProcessorControl> sync;
};
} // namespace svtest
