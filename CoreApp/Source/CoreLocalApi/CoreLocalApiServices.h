#pragma once

#include "notification_bus/Payloads/CoreStatus.h"

#include <memory>

class CloudStorageControl;
class CoreCloudDataUploadJobs;
class CoreAuthenticationEvents;
class CoreListenRecordingsIndex;
class CoreListenRegistry;
class CoreUserNotifications;
class LocalSampleDatabase;
class SyncProcessorControl;
class TransposeScoreJobs;
class UiAppLauncher;
class UpdateChecker;
class UserContentControl;
class UserContentRootStatus;
class VectorAnalysisJobs;
class WaveformPreviewCache;

/** What the core local API's routes take from the core's service container. The
    container implements it and hands it to registerCoreLocalApiRoutes; tests and the
    harness give fakes. Route families of later subsystems add the services they need here.

    Services made by start-up agents come as shared pointers, null until their agent has run:
    a request thread keeps the service alive for its call even if the agents stop meanwhile. */
class CoreLocalApiServices
{
public:
    virtual ~CoreLocalApiServices() = default;

    /** A consistent snapshot of the core status. Request threads. */
    virtual NotificationBus::Payload::CoreStatus getCoreStatus() = 0;

    /** The status route's text, getCoreStatus().encode(); a container that keeps the text
        current hands it out without encoding it per request. Request threads. */
    virtual juce::String getCoreStatusText() { return getCoreStatus().encode(); }

    /** The sync processor, or null until its start-up agent has run. Request threads. */
    virtual std::shared_ptr<SyncProcessorControl> getSyncProcessor() = 0;

    /** The update coordinator. Used on the message thread. */
    virtual UpdateChecker& getUpdateChecker() = 0;

    /** Re-applies the credentials from the settings. Message thread. */
    virtual void recheckAccount() = 0;

    /** The sign-in state. Request threads. */
    virtual CoreAuthenticationEvents& getAuthenticationEvents() = 0;

    /** The recorder plug-in's sessions and recordings; they live as long as the services.
        Request threads. */
    virtual CoreListenRegistry& getListenRegistry() = 0;
    virtual CoreListenRecordingsIndex& getListenRecordingsIndex() = 0;
    /** The user notifications store; lives as long as the services. Any thread. */
    virtual CoreUserNotifications& getUserNotifications() = 0;

    /** The user library's item database, or null until the database agent has run. */
    virtual std::shared_ptr<LocalSampleDatabase> getLibraryDatabase() = 0;

    /** The online status of the user library's user-content roots (its ancestor online
        cache), or null until the database agent has run. */
    virtual std::shared_ptr<UserContentRootStatus> getUserContentRootStatus() = 0;

    /** The user-content engine, or null until the user-content engines' agent has run. */
    virtual std::shared_ptr<UserContentControl> getUserContent() = 0;

    /** The cloud-storage engine, or null until the user-content engines' agent has run. */
    virtual std::shared_ptr<CloudStorageControl> getCloudStorage() = 0;

    /** The waveform cache, or null until its agent has run. */
    virtual std::shared_ptr<WaveformPreviewCache> getWaveformCache() = 0;

    /** The cloud-data upload jobs; they live as long as the services. Request threads. */
    virtual CoreCloudDataUploadJobs& getCloudDataUploadJobs() = 0;

    /** The vector analysis jobs and the transpose score jobs; they live as long as the
        services. Request threads. */
    virtual VectorAnalysisJobs& getVectorAnalysisJobs() = 0;
    virtual TransposeScoreJobs& getTransposeScoreJobs() = 0;

    /** Starts or surfaces the user-interface application; lives as long as the services.
        Message thread. */
    virtual UiAppLauncher& getUiLauncher() = 0;
};
