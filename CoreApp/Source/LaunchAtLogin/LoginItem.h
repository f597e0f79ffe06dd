#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The desktop's own way of starting a program when the user logs in. Used by
    LaunchAtLoginHelper on the message thread. @see createPlatformLoginItem */
class LoginItem
{
public:
    virtual ~LoginItem() = default;

    /** Registers the executable to start at login, replacing an earlier registration. */
    [[nodiscard]] virtual juce::Result enable (const juce::File& executable) = 0;
    /** Removes the registration; ok when there was none. */
    [[nodiscard]] virtual juce::Result disable() = 0;
    virtual bool isEnabled() const = 0;
    /** Where the registration is kept, for messages and tests. */
    virtual juce::File getFile() const = 0;
};

/** The XDG autostart entry on Linux. */
std::unique_ptr<LoginItem> createPlatformLoginItem();
