#include "StemvaultCoreApplication.h"

#include "SvBuildId.h"
#include "TerminationSignalWatcher.h"

StemvaultCoreApplication::StemvaultCoreApplication() = default;
StemvaultCoreApplication::~StemvaultCoreApplication() = default;

const juce::String StemvaultCoreApplication::getApplicationVersion()
{
    return Sv::appVersion;
}

void StemvaultCoreApplication::initialise (const juce::String&)
{
    signalWatcher = std::make_unique<TerminationSignalWatcher> ([] { quit(); });
    std::printf ("Stemvault Core %s (build %s) running\n", Sv::appVersion.toRawUTF8(), Sv::getBuildId().toRawUTF8());
    std::fflush (stdout);
}

void StemvaultCoreApplication::shutdown()
{
    signalWatcher.reset();
}

void StemvaultCoreApplication::anotherInstanceStarted (const juce::String&)
{
}
