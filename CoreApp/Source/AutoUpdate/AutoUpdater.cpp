#include "AutoUpdater.h"

#include "Logging/CoreLogger.h"

AutoUpdater::AutoUpdater (const juce::String& feedUrl, std::unique_ptr<UpdaterBackend> updaterBackend)
    : backend (std::move (updaterBackend))
{
    jassert (backend != nullptr);
    backend->setInstallGate ([this] { return prepareForInstall(); });
    report ("configure", backend->configure (feedUrl));
}

AutoUpdater::~AutoUpdater()
{
    backend->setInstallGate ({});
}

void AutoUpdater::setPrepareForInstall (std::function<bool()> callback)
{
    const std::lock_guard<std::mutex> guard (callbackLock);
    prepareForInstallCallback = std::move (callback);
}

void AutoUpdater::checkNow (bool inBackground)
{
    report ("checkNow", backend->checkNow (inBackground));
}

bool AutoUpdater::prepareForInstall()
{
    // Held during the call, so that clearing the callback waits for a running preparation.
    const std::lock_guard<std::mutex> guard (callbackLock);
    return prepareForInstallCallback ? prepareForInstallCallback() : true;
}

void AutoUpdater::report (const juce::String& operation, const juce::Result& result)
{
    if (! result.failed())
        return;
    // A platform without an update framework is no fault: its reason is said at the level of
    // any other fact, so that it does not stand out among the start's warnings.
    if (backend->isAvailable())
        SV_CORE_LOG (warn, "AutoUpdater: " + operation + ": " + result.getErrorMessage());
    else
        SV_CORE_LOG (info, "AutoUpdater: " + operation + ": " + result.getErrorMessage());
}
