#include "CoreLocalApi/CoreEndpoints.h"

#include "SvNames.h"

juce::File CoreEndpoints::getMachineFolder()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base =
        juce::File::isAbsolutePath (dataHome)
            ? juce::File (dataHome)
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile (Sv::svAppName);
}
