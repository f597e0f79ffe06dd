#pragma once

#include "CoreAuthenticationEvents.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Databases/LocalSampleDatabase.h"
#include "Listen/CoreListenRecordingsIndex.h"
#include "Listen/CoreListenRegistry.h"
#include "RecordingFeatureServices.h"
#include "ServerApi/CoreCloudDataUploadJobs.h"
#include "Startup/CoreContext.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "UpdateChecker.h"
#include "../../Vectors/Support/VectorJobsTestSupport.h"
#include "Vectors/TransposeScoreJobs.h"
#include "Vectors/VectorAnalysisJobs.h"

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

    /** The calls so far, forgetting them. */
    juce::StringArray takeCalls()
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto taken = calls;
        calls.clear();
        return taken;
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

/** The services the routes take: the user notifications store the test world gives,
    recording fakes of the services that start-up agents make, each absent until started, a
    settable sign-in state and the real Listen objects over the files folder. Build it inside
    a test environment: the Listen objects read the settings and the files folder. */
class FakeCoreLocalApiServices final : public CoreLocalApiServices,
                                       public UpdateChecker,
                                       public CoreAuthenticationEvents
{
public:
    FakeCoreLocalApiServices() : launcher (reporter()) {}

    NotificationBus::Payload::CoreStatus getCoreStatus() override { return coreStatus; }

    std::shared_ptr<SyncProcessorControl> getSyncProcessor() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        return sync;
    }

    UpdateChecker& getUpdateChecker() override { return *this; }
    void recheckAccount() override { calls.record ("recheckAccount"); }
    void checkNow (bool inBackground) override { calls.record ("checkNow " + juce::String ((int) inBackground)); }

    CoreUserNotifications& getUserNotifications() override
    {
        jassert (notifications != nullptr);
        return *notifications;
    }
    std::shared_ptr<LocalSampleDatabase> getLibraryDatabase() override { return get (library); }
    std::shared_ptr<UserContentRootStatus> getUserContentRootStatus() override { return get (rootStatus); }
    std::shared_ptr<UserContentControl> getUserContent() override { return get (userContent); }
    std::shared_ptr<CloudStorageControl> getCloudStorage() override { return get (cloudStorage); }
    std::shared_ptr<WaveformPreviewCache> getWaveformCache() override { return get (waveformCache); }
    CoreCloudDataUploadJobs& getCloudDataUploadJobs() override { return uploadJobs; }
    VectorAnalysisJobs& getVectorAnalysisJobs() override { return vectorJobs; }
    TransposeScoreJobs& getTransposeScoreJobs() override { return transposeJobs; }
    UiAppLauncher& getUiLauncher() override { return launcher; }
    CoreAuthenticationEvents& getAuthenticationEvents() override { return *this; }
    AuthState getAuthState() const override { return authState.load(); }
    void handleAuthenticationComplete (CoreOAuthToken::Result) override {}
    CoreListenRegistry& getListenRegistry() override { return listenRegistry; }
    CoreListenRecordingsIndex& getListenRecordingsIndex() override { return listenRecordings; }

    /** The library database (and its ancestor online cache) the database agent would open. */
    void openLibrary (std::shared_ptr<LocalSampleDatabase> database)
    {
        const std::lock_guard<std::mutex> guard (lock);
        library = std::move (database);
        rootStatus = std::make_shared<RecordingRootStatus> (reporter());
    }

    /** The user-content and cloud-storage engines, as their start-up agent makes them. */
    void startUserContentEngines()
    {
        const std::lock_guard<std::mutex> guard (lock);
        userContent = std::make_shared<RecordingUserContent> (reporter());
        cloudStorage = std::make_shared<RecordingCloudStorage> (reporter());
    }

    std::shared_ptr<RecordingWaveformCache> startWaveformCache()
    {
        auto cache = std::make_shared<RecordingWaveformCache> (reporter());
        const std::lock_guard<std::mutex> guard (lock);
        waveformCache = cache;
        return cache;
    }

    std::shared_ptr<RecordingSyncProcessor> startSyncProcessor()
    {
        auto processor = std::make_shared<RecordingSyncProcessor> (calls);
        const std::lock_guard<std::mutex> guard (lock);
        sync = processor;
        return processor;
    }

    CallRecorder calls;
    NotificationBus::Payload::CoreStatus coreStatus;
    CoreUserNotifications* notifications = nullptr; ///< set by the test world before routes are registered
    std::atomic<AuthState> authState{loggedOut};
    CoreListenRegistry listenRegistry;
    CoreListenRecordingsIndex listenRecordings;
    /** The upload jobs over a context of their own: no cloud client unless a test gives one. */
    CoreContext uploadContext;
    CoreCloudDataUploadJobs uploadJobs{uploadContext};
    /** Real jobs: the vector jobs over a fake "zezevaru" engine (three floats a feature; its
        probe scripts failures) and no stem splitter, the transpose jobs with the build's own
        scorer. */
    std::shared_ptr<EngineProbe> zezevaruProbe = std::make_shared<EngineProbe>();
    VectorAnalysisJobs vectorJobs{std::make_unique<FakeVectorEngine> (FakeVectorEngine::Script{"zezevaru"}, zezevaruProbe),
                                  nullptr, juce::File(), "no stem splitter in the route tests"};
    TransposeScoreJobs transposeJobs{true};

private:
    CallReport reporter()
    {
        return [this] (const juce::String& call) { calls.record (call); };
    }

    template <typename Service> std::shared_ptr<Service> get (const std::shared_ptr<Service>& service)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return service;
    }

    std::mutex lock;
    std::shared_ptr<SyncProcessorControl> sync;
    std::shared_ptr<LocalSampleDatabase> library;
    std::shared_ptr<RecordingRootStatus> rootStatus;
    std::shared_ptr<RecordingUserContent> userContent;
    std::shared_ptr<RecordingCloudStorage> cloudStorage;
    std::shared_ptr<RecordingWaveformCache> waveformCache;
    RecordingUiLauncher launcher;
};
} // namespace svtest
