/*
 * Joins the platform's separate steps into one launch: the program is located, tested and then
 * started. Each of the two ways to fail leaves its own warning with the path, so the log tells a
 * missing program from a refused start.
 */
#include "UiAppLocator.h"

#include "Logging/CoreLogger.h"

juce::File UiAppLocator::resolve()
{
    return resolve (juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                    [] (const juce::String& name) { return juce::SystemStats::getEnvironmentVariable (name, {}); });
}

juce::File UiAppLocator::resolve (const juce::File& coreExecutable, const UiAppProcess::EnvironmentLookup& environment)
{
    return UiAppProcess::locate (coreExecutable, environment);
}

bool UiAppLocator::launch (const juce::String& argument)
{
    // Resolved once, so the file tested, the file started and the path logged are the same.
    const auto app = resolve();
    if (! UiAppProcess::isStartable (app))
    {
        SV_CORE_LOG (warn, "UiAppLocator::launch - UI binary not found at " + app.getFullPathName());
        return false;
    }
    if (const auto started = UiAppProcess::start (app, argument); started.failed())
    {
        SV_CORE_LOG (warn, "UiAppLocator::launch - startAsProcess failed for " + app.getFullPathName() +
                               (argument.isEmpty() ? juce::String() : " arg=" + argument));
        return false;
    }
    return true;
}
