#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** The platform's update framework as the core uses it: it reads the update feed, downloads
    an update on its own and, before it relaunches the core to install it, asks the install
    gate whether it may go on. Owned by AutoUpdater; configure and checkNow run on the
    message thread, the gate on a thread of the framework's choosing.
    @see createPlatformUpdaterBackend */
class UpdaterBackend
{
public:
    virtual ~UpdaterBackend() = default;

    /** Asked before an install; true lets the framework install and relaunch, false
        abandons the install. Set before configure(). */
    virtual void setInstallGate (std::function<bool()> gate) = 0;

    /** Points the framework at the feed, with automatic downloads and the system profile on. */
    [[nodiscard]] virtual juce::Result configure (const juce::String& feedUrl) = 0;

    /** Looks for an update now: in the background, or with the framework's own window. */
    [[nodiscard]] virtual juce::Result checkNow (bool inBackground) = 0;

    /** False where the platform has no update framework: every call then fails with the
        reason, which is a fact of the platform rather than a fault. */
    virtual bool isAvailable() const { return true; }
};

/** The update framework of this platform, or a backend whose every call fails with
    "Updates are not available on this platform" where there is none. */
std::unique_ptr<UpdaterBackend> createPlatformUpdaterBackend();
