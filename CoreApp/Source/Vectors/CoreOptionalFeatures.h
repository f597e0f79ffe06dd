#pragma once

#include "Stems/StemSplitterLibrary.h"
#include "notification_bus/Payloads/CoreStatus.h"

#include <vector>

class CoreUserNotifications;
class VectorEngineFactory;

/** The optional features "tonal-stems", "sound-match" and "zezevaru", in this order, each
    available exactly when it has no reason, worked out once at construction from the stem
    splitter's library, the engines the factory can make and the names the command line
    withheld. Decides the reduced-features reminder.

    Owned by the service container; built on the message thread and never changed afterwards. */
class CoreOptionalFeatures
{
public:
    using Feature = NotificationBus::Payload::CoreStatus::Feature;

    static const juce::String withheldReason; ///< "withheld by --without-engines"

    /** Logs the three records at DEBUG. The stem splitter's library defaults to the process's. */
    CoreOptionalFeatures (const VectorEngineFactory& factory, const juce::StringArray& withheldNames,
                          const StemSplitterLibrary& stemSplitter = StemSplitterLibrary::get());

    /** The names after "--without-engines" on the core's command line, split as the core splits
        its options: one token of names separated by commas, or several tokens up to the next
        option (a token beginning with "--"), or both; a quoted token stays one. Empty without
        the option. */
    static juce::StringArray withheldByCommandLine (const juce::String& commandLine);

    const std::vector<Feature>& getFeatures() const noexcept { return features; }

    /** The reason of the first record with exactly this id; empty when it is available or no
        record has the id. */
    juce::String getUnavailableReason (const juce::String& id) const;

    bool isAnyMissing() const;

    /** Posts the reduced-features notice once when any feature is unavailable, whatever the
        reason; a repeated post replaces the earlier entry. */
    void postReminderIfAnyMissing (CoreUserNotifications& userNotifications) const;

    /** "macOS " and the first two parts of the version that ends the operating system's name
        ("Mac OSX 10.15.7" gives "macOS 10.15"). */
    static juce::String describeMacOSVersion (const juce::String& operatingSystemName =
                                                  juce::SystemStats::getOperatingSystemName());

    /** The reminder's title and message on this platform. */
    static juce::String getReminderTitle();
    static juce::String getReminderMessage();

    /** This system's release as a person names it: PRETTY_NAME of the os-release file, else the
        kernel's name and release. */
    static juce::String describeOperatingSystemRelease (const juce::File& osRelease = juce::File ("/etc/os-release"));

private:
    void add (const juce::String& id, const juce::String& reason, const juce::StringArray& withheldNames);

    std::vector<Feature> features;
};
