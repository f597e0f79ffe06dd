/*
 * Clears the way for an update and brings the app back after it. When an update is ready,
 * prepareForInstall runs on the update framework's thread, asks the clients to quit, waits for
 * them and leaves a marker file if the app was among them. The next coordinator to be constructed
 * finds that marker, deletes it and launches the app. The flags shuttingDown and preparingInstall
 * tie that thread to the destructor, which must not finish while a preparation still uses the
 * members.
 */
#include "CoreUpdateCoordinator.h"

#include "AutoUpdater.h"
#include "Files/SvFileLocations.h"
#include "Files/SvPrivateFile.h"
#include "Logging/CoreLogger.h"
#include "Network/SvServerEndpoints.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

namespace
{
// Written before the update and looked up after it, so both versions must agree on this name or
// the app is not relaunched.
const juce::String relaunchMarkerName{"relaunch_app_after_update"};
const juce::String builtInFeedPath{"/cloud/autoupdate/mac/release/appcast.xml"};
// Compared with the process type that clients give in their handshake, so the spelling must match
// theirs.
const juce::String appProcessType{"app"};
const juce::String pluginProcessType{"plugin"};

/** Clears the flag on every return of the preparation. */
struct ScopedFlag
{
    explicit ScopedFlag (std::atomic<bool>& f) : flag (f) { flag = true; }
    ~ScopedFlag() { flag = false; }
    std::atomic<bool>& flag;
};
} // namespace

// Forwards to the bus server, which is held by reference and must outlive the coordinator.
class CoreUpdateCoordinator::BusServerClients final : public ClientBus
{
public:
    explicit BusServerClients (NotificationBusServer& s) : server (s) {}

    void broadcast (const juce::String& topic, const juce::String& payload, const juce::String& extra) override
    {
        server.broadcast (topic, payload, extra);
    }
    int getNumClientsExcept (const juce::String& processType) const override
    {
        return server.getNumClientsExcept (processType);
    }
    juce::Array<NotificationBus::HandshakeInfo> getConnectedClients() const override
    {
        return server.getConnectedClients();
    }

private:
    NotificationBusServer& server;
};

CoreUpdateCoordinator::CoreUpdateCoordinator (NotificationBusServer& busServer)
    : CoreUpdateCoordinator (std::make_unique<BusServerClients> (busServer), nullptr, {})
{
}

// The caller keeps ownership of this bus, which must outlive the coordinator.
CoreUpdateCoordinator::CoreUpdateCoordinator (ClientBus& clientBus, Environment env)
    : CoreUpdateCoordinator (nullptr, &clientBus, std::move (env))
{
}

// One of owned and clientBus must be set. The fallback reads ownedBus, not the moved-from
// parameter, and so needs ownedBus to be initialised before bus.
CoreUpdateCoordinator::CoreUpdateCoordinator (std::unique_ptr<ClientBus> owned, ClientBus* clientBus, Environment env)
    : ownedBus (std::move (owned)), bus (clientBus != nullptr ? *clientBus : *ownedBus), environment (std::move (env))
{
    // The marker of the previous run is used up before an updater exists, so it cannot be confused
    // with one that a new preparation writes.
    relaunchAppIfMarkerPresent (environment.relaunch);

    auto backend = environment.backend != nullptr ? std::move (environment.backend) : createPlatformUpdaterBackend();
    autoUpdater = std::make_unique<AutoUpdater> (getAutoUpdateUrl(), std::move (backend));
    autoUpdater->setPrepareForInstall ([this] { return prepareForInstall(); });
}

CoreUpdateCoordinator::~CoreUpdateCoordinator()
{
    // The order matters: the flag makes a waiting preparation give up, the loop lets it return,
    // and only then is the updater destroyed. A preparation that starts after the loop sees the
    // flag and returns false at once.
    shuttingDown = true;
    while (preparingInstall)
        juce::Thread::sleep (10);
    autoUpdater.reset();
}

void CoreUpdateCoordinator::checkNow (bool inBackground)
{
    autoUpdater->checkNow (inBackground);
}

bool CoreUpdateCoordinator::prepareForInstall()
{
    // Raised before shuttingDown is read. The other way round, the destructor could find no
    // preparation running just after this one had passed the check.
    const ScopedFlag preparing (preparingInstall);
    if (shuttingDown)
        return false;

    SV_CORE_LOG (info, "Auto-update ready to install: asking clients to quit");
    // Noted before the broadcast, because an app that has quit is no longer in the client list.
    bool appConnected = false;
    for (const auto& client : bus.getConnectedClients())
        appConnected = appConnected || client.processType == appProcessType;

    bus.broadcast (NotificationBus::Topic::quitForUpdate, {}, {});
    if (! waitForClientsToQuit())
        return false;

    // Written only once the clients are gone, so an abandoned update leaves no marker, and only if
    // the app was running, so the update does not open an app the user had closed.
    if (appConnected)
        writeRelaunchMarker();
    return true;
}

// There is no time-out: the wait ends when no client other than plugins is left, or at shutdown.
// Plugins may stay connected and do not hold up the install.
bool CoreUpdateCoordinator::waitForClientsToQuit()
{
    const auto start = environment.millisecondCounter();
    auto nextReminder = start + (juce::uint32) firstReminderMs;

    for (;;)
    {
        if (bus.getNumClientsExcept (pluginProcessType) <= 0)
        {
            SV_CORE_LOG (info, "All clients quit; proceeding with update install");
            return true;
        }
        if (shuttingDown)
        {
            SV_CORE_LOG (info, "Auto-update abandoned: Core quit while waiting for clients to quit");
            return false;
        }

        // For example, with nextReminder at 4294967290 and now wrapped round to 5, the difference
        // is 11 and the reminder is due, though 5 is the smaller value.
        const auto now = environment.millisecondCounter();
        // The counter wraps after 49 days; compare differences, not values.
        if ((juce::int32) (now - nextReminder) >= 0)
        {
            SV_CORE_LOG (info, "Auto-update still waiting for clients to quit after " +
                                   juce::String ((now - start) / 1000) + "s");
            bus.broadcast (NotificationBus::Topic::quitForUpdate, {}, {});
            // Counted from the planned time, not from now, so that delays in the loop do not add
            // up.
            nextReminder += (juce::uint32) reminderIntervalMs;
        }
        environment.sleep (waitStepMs);
    }
}

void CoreUpdateCoordinator::relaunchAppIfMarkerPresent()
{
    relaunchAppIfMarkerPresent (RelaunchEnvironment{});
}

void CoreUpdateCoordinator::relaunchAppIfMarkerPresent (const RelaunchEnvironment& relaunch)
{
    const auto marker = getRelaunchMarkerFile();
    if (! marker.existsAsFile())
        return;

    // Read before the deletion, as the age comes from the file's modification time and not from
    // the text in it. A marker dated in the future has a negative age and counts as fresh.
    const auto ageMs = relaunch.currentTimeMs() - marker.getLastModificationTime().toMilliseconds();
    // Deleted before any of the checks below, so that one marker normally leads to one attempt,
    // even if the launch fails. A failed deletion is only logged and the relaunch goes on.
    if (! marker.deleteFile())
        SV_CORE_LOG (warn, "Failed to delete relaunch marker: " + marker.getFullPathName());

    if (ageMs > markerLifetimeMs)
        return;

    const auto app = getAppExecutable (relaunch.applicationFile);
    if (app == juce::File())
    {
        SV_CORE_LOG (info, "Relaunch marker present but no outer App bundle (dev build) - skipping relaunch");
        return;
    }
    if (! app.exists())
    {
        SV_CORE_LOG (warn, "Relaunch marker present but App not found at " + app.getFullPathName());
        return;
    }

    SV_CORE_LOG (info, "Relaunching Stemvault after update");
    if (! relaunch.launch (app))
        SV_CORE_LOG (warn, "Failed to relaunch Stemvault after update");
}

// A failure is only logged: the install still goes ahead, but the app is not reopened afterwards.
void CoreUpdateCoordinator::writeRelaunchMarker()
{
    const auto marker = getRelaunchMarkerFile();
    // Written whole or not at all: a torn marker would still count as present.
    const auto text = juce::Time::getCurrentTime().toISO8601 (true);
    if (Sv::replaceFilePrivately (marker, text.toRawUTF8(), text.getNumBytesAsUTF8()).failed())
        SV_CORE_LOG (warn, "Failed to write relaunch marker: " + marker.getFullPathName());
}

juce::File CoreUpdateCoordinator::getRelaunchMarkerFile()
{
    return Sv::getSvFilesLocation().getChildFile (relaunchMarkerName);
}

juce::File CoreUpdateCoordinator::getAppExecutable()
{
    return getAppExecutable (juce::File::getSpecialLocation (juce::File::currentApplicationFile));
}

juce::File CoreUpdateCoordinator::getAppExecutable (const juce::File& applicationFile)
{
    // The core is expected four levels below the outer bundle: "/Apps/Outer.app/a/b/c/core" gives
    // "/Apps/Outer.app", while "/build/a/b/c/core" gives "/build", which lacks the ending and so
    // yields an empty File.
    auto outer = applicationFile;
    for (int level = 0; level < 4; ++level)
        outer = outer.getParentDirectory();

    return outer.getFileName().endsWith (".app") ? outer : juce::File();
}

juce::String CoreUpdateCoordinator::getAutoUpdateUrl()
{
    // The configured address wins over the one from the server, and the built-in feed is the last
    // resort. The constructor hands the result to the updater once, so a later change of either
    // option does not reach a running updater.
    auto& options = Sv::getAppOptions();
    const auto configured = options[Sv::optionAppCastUrl].toString();
    if (configured.isNotEmpty())
        return configured;

    const auto serverProvided = options[Sv::optionServerProvidedAppCastUrl].toString();
    if (serverProvided.isNotEmpty())
        return serverProvided;

    return Sv::liveHarrowlightUrl + builtInFeedPath;
}
