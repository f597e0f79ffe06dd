#include "CoreTrayComponent.h"

#include "Logging/CoreLogger.h"

CoreTrayComponent::CoreTrayComponent (CoreServices&, bool debugMenuEnabled)
{
    SV_CORE_LOG (info, juce::String ("CoreTrayComponent: no menu-bar item on this system (running headless") +
                           (debugMenuEnabled ? ", debug menu requested" : "") + ")");
}

CoreTrayComponent::~CoreTrayComponent() = default;
