/*
 * Looks up the outer application through CoreUpdateCoordinator and starts it with the caller's
 * argument; when none is found or the start fails, it logs a warning and returns false.
 */
#include "BundledAppLauncher.h"

#include "AutoUpdate/CoreUpdateCoordinator.h"
#include "Logging/CoreLogger.h"

bool BundledAppLauncher::launch (const juce::String& argument)
{
    const auto app = CoreUpdateCoordinator::getAppExecutable();
    if (app == juce::File() || ! app.exists())
    {
        SV_CORE_LOG (warn, "UiAppLauncher: no Stemvault application holds this Core; cannot open it" +
                               (argument.isEmpty() ? juce::String() : " with " + argument.quoted()));
        return false;
    }
    if (app.startAsProcess (argument))
        return true;

    SV_CORE_LOG (warn, "UiAppLauncher: could not start " + app.getFullPathName());
    return false;
}
