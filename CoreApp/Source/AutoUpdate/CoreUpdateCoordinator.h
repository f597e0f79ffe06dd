#pragma once

#include "UpdateChecker.h"
#include "UpdaterBackend.h"
#include "notification_bus/HandshakeInfo.h"

#include <atomic>
#include <functional>
#include <memory>

class AutoUpdater;
class NotificationBusServer;

/** Lets the update framework install an update only once the product's other programs have
    quit: before the install it asks every bus client to quit ("quitForUpdate"), waits until
    only plug-ins remain, and leaves a relaunch marker when the user-interface application had
    been connected, so that the next core start opens the application again.

    Owned by the service container from just after the bus server starts until shutdown.
    Construction, destruction and checkNow run on the message thread; prepareForInstall runs on
    the update framework's thread and touches only the bus, the logger, the marker file and the
    two atomic flags, so the destructor may wait for it on the message thread. */
class CoreUpdateCoordinator : public UpdateChecker
{
public:
    /** What the coordinator needs of the notification bus; the bus server in the product. */
    class ClientBus
    {
    public:
        virtual ~ClientBus() = default;
        virtual void broadcast (const juce::String& topic, const juce::String& payload, const juce::String& extra) = 0;
        virtual int getNumClientsExcept (const juce::String& processType) const = 0;
        virtual juce::Array<NotificationBus::HandshakeInfo> getConnectedClients() const = 0;
    };

    /** Where a relaunch after an update looks and how it starts the application. */
    struct RelaunchEnvironment
    {
        /** The running core's application file (its bundle, or its executable here). */
        juce::File applicationFile = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
        /** Starts the outer application; true when started. */
        std::function<bool (const juce::File&)> launch = [] (const juce::File& app) { return app.startAsProcess(); };
        /** Milliseconds since the epoch. */
        std::function<juce::int64()> currentTimeMs = [] { return juce::Time::currentTimeMillis(); };
    };

    /** The test seams; the defaults are the product's. */
    struct Environment
    {
        /** Null: the platform's update framework. */
        std::unique_ptr<UpdaterBackend> backend;
        std::function<juce::uint32()> millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };
        std::function<void (int milliseconds)> sleep = [] (int ms) { juce::Thread::sleep (ms); };
        RelaunchEnvironment relaunch;
    };

    /** A relaunch marker is honoured for this long after it was written. */
    static constexpr juce::int64 markerLifetimeMs = 600000;
    static constexpr int firstReminderMs = 3000;
    static constexpr int reminderIntervalMs = 30000;
    static constexpr int waitStepMs = 200;

    explicit CoreUpdateCoordinator (NotificationBusServer& bus);
    CoreUpdateCoordinator (ClientBus& bus, Environment environment);
    /** Abandons a running preparation (within one wait step) and waits for it to return. */
    ~CoreUpdateCoordinator() override;

    void checkNow (bool inBackground) override;

    /** Asks the clients to quit and waits for them; true lets the install go on. Runs on the
        update framework's thread; there is no overall time limit. */
    bool prepareForInstall();

    /** Deletes the marker and, when it is younger than markerLifetimeMs, starts the outer
        application. */
    static void relaunchAppIfMarkerPresent();
    static void relaunchAppIfMarkerPresent (const RelaunchEnvironment& environment);

    /** Replaces the marker's content with the current time; a failure is logged. */
    static void writeRelaunchMarker();
    /** "relaunch_app_after_update" in the files folder. */
    static juce::File getRelaunchMarkerFile();

    /** The user-interface application that holds this core: the folder four levels above
        the core's application file when its name ends in ".app"; none otherwise (a
        development build). */
    static juce::File getAppExecutable();
    static juce::File getAppExecutable (const juce::File& applicationFile);

    /** "appcast_url", else "appcast_url_server_provided", else the built-in feed. */
    static juce::String getAutoUpdateUrl();

private:
    class BusServerClients;

    CoreUpdateCoordinator (std::unique_ptr<ClientBus> ownedBus, ClientBus* bus, Environment environment);
    bool waitForClientsToQuit();

    std::unique_ptr<ClientBus> ownedBus;
    ClientBus& bus;
    Environment environment;
    std::unique_ptr<AutoUpdater> autoUpdater;

    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> preparingInstall{false};

    JUCE_DECLARE_NON_COPYABLE (CoreUpdateCoordinator)
};
