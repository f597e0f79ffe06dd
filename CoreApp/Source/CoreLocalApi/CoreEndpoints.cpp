/*
 * Gives the core's endpoint folder as the shared files folder.
 */
#include "CoreLocalApi/CoreEndpoints.h"

#include "Files/SvFileLocations.h"

juce::File CoreEndpoints::getMachineFolder()
{
    return Sv::getSvFilesLocation();
}
