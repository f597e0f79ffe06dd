#pragma once

#include "notification_bus/Payloads/CoreStatus.h"

#include <memory>

class CoreAuthenticationEvents;
class CoreListenRecordingsIndex;
class CoreListenRegistry;
class SyncProcessorControl;
class UiAppLauncher;
class UpdateChecker;

/** What the core local API's routes take from the core's service container. The
    container implements it and hands it to registerCoreLocalApiRoutes; tests and the
    harness give fakes. Route families of later subsystems add the services they need here. */
class CoreLocalApiServices
{
public:
    virtual ~CoreLocalApiServices() = default;

    /** A consistent snapshot of the core status. Request threads. */
    virtual NotificationBus::Payload::CoreStatus getCoreStatus() = 0;

    /** The sync processor, or null until its start-up agent has run. Request threads; the
        shared pointer keeps it alive for the call even if the services stop meanwhile. */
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

    /** Starts or surfaces the user-interface application; lives as long as the services.
        Message thread. */
    virtual UiAppLauncher& getUiLauncher() = 0;
};
