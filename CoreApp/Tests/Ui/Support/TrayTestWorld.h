#pragma once

#include "ServerQueue/Products/PidSyncFakes.h"
#include "Support/FakeUiServices.h"
#include "Support/UiTestWorld.h"
#include "Ui/CoreTrayComponent.h"
#include "Ui/UiAppLauncher.h"
#include "UserNotifications/CoreUserNotifications.h"

#include <memory>

namespace svtest
{
/** Counts the launches it is asked for. */
class CountingUiLauncher final : public UiAppLauncher
{
public:
    bool launch (const juce::String& argument) override
    {
        arguments.add (argument);
        return true;
    }

    juce::StringArray arguments;
};

/** A menu-bar item over recording services in a private home; the desktop it sees is the
    test's choice. Message thread. */
class TrayTestWorld
{
public:
    TrayTestWorld() { CoreTrayComponent::resetTestNotificationCounterForTesting(); }

    /** @param desktop empty: the real probe */
    std::unique_ptr<CoreTrayComponent> makeTray (bool debugMenu, std::function<DesktopAvailability()> desktop)
    {
        return std::make_unique<CoreTrayComponent> (
            CoreTrayComponent::Services{ui, bus, notifications, launcher, [this] { ++quitRequests; },
                                        std::move (desktop)},
            debugMenu);
    }

    static std::function<DesktopAvailability()> headless()
    {
        return [] { return DesktopAvailability{}; };
    }

    UiTestWorld world;
    FakeUiServices ui;
    RecordingBus bus;
    CoreUserNotifications notifications{bus};
    CountingUiLauncher launcher;
    int quitRequests = 0;
};
} // namespace svtest
