#pragma once

#include "notification_bus/Payloads/CoreStatus.h"

#include <vector>

class CoreUserNotifications;
class VectorEngineFactory;

/** The optional features "tonal-stems", "sound-match" and "zezevaru", in this order, each
    available or not with the reason, worked out once at construction from the engines the
    factory can make. Owned by the service container; any thread after construction. */
class CoreOptionalFeatures
{
public:
    using Feature = NotificationBus::Payload::CoreStatus::Feature;

    static const juce::String withheldReason; ///< "withheld by --without-engines"

    CoreOptionalFeatures (const VectorEngineFactory& factory, const juce::StringArray& withheldNames);

    /** The names after "--without-engines" (one argument, names separated by commas);
        empty without the option. */
    static juce::StringArray withheldByCommandLine (const juce::String& commandLine);

    const std::vector<Feature>& getFeatures() const noexcept { return features; }

    /** Empty when the feature is available or unknown. */
    juce::String getUnavailableReason (const juce::String& id) const;

    /** Posts one reminder when any feature is unavailable. */
    void postReminderIfAnyMissing (CoreUserNotifications& userNotifications) const;

private:
    std::vector<Feature> features;
};
