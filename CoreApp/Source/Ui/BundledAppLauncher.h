#pragma once

#include "UiAppLauncher.h"

/** Starts the user-interface application that holds this core (the outer application of
    CoreUpdateCoordinator::getAppExecutable). A core outside such an application (a development
    build, or any Linux install, which has no user-interface application) cannot start it:
    the launch is refused with a warning, never reported as done. Owned by the service
    container. Message thread. */
class BundledAppLauncher final : public UiAppLauncher
{
public:
    bool launch (const juce::String& argument) override;
};
