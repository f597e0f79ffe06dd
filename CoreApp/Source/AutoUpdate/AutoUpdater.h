#pragma once

#include "UpdaterBackend.h"

#include <functional>
#include <memory>
#include <mutex>

/** A thin owner of the update framework: configures it with the feed at construction and
    forwards checks. Before the framework installs an update it calls the prepare-for-install
    callback (on the framework's thread); with no callback set the install goes on.
    Owned by CoreUpdateCoordinator; message thread, apart from the callback. */
class AutoUpdater
{
public:
    AutoUpdater (const juce::String& feedUrl, std::unique_ptr<UpdaterBackend> backend);
    ~AutoUpdater();

    /** Set after construction; setting it waits for a running call of the old one. */
    void setPrepareForInstall (std::function<bool()> callback);

    void checkNow (bool inBackground);

private:
    bool prepareForInstall();
    void report (const juce::String& operation, const juce::Result& result);

    std::unique_ptr<UpdaterBackend> backend;

    std::mutex callbackLock;
    std::function<bool()> prepareForInstallCallback; // guarded by callbackLock

    JUCE_DECLARE_NON_COPYABLE (AutoUpdater)
};
