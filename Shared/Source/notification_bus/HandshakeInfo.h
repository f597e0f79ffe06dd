#pragma once

#include <juce_core/juce_core.h>

namespace NotificationBus
{
/** The identity a process presents in the bus handshake. A value type.
    processType is "core" for the core, "app" or "plugin" for clients. */
struct HandshakeInfo
{
    juce::String version;
    juce::String buildId;
    juce::String osUsername;
    juce::String processType;

    /** {"version": …, "buildId": …, "osUsername": …, "processType": …} on one line. */
    juce::String toJson() const;

    /** Any text: missing members read as empty, other values as their text, unknown members
        are ignored; text that is not a JSON object gives four empty fields. */
    static HandshakeInfo fromJson (const juce::String& json);

    /** "<version> (build <buildId>, <processType>)", for logs. */
    juce::String describe() const;

    bool operator== (const HandshakeInfo& other) const;
    bool operator!= (const HandshakeInfo& other) const { return ! operator== (other); }
};

/** How two ends of the bus judge each other's identity. */
enum class [[nodiscard]] HandshakeVerdict{
    ok,
    wrongUser,      ///< the OS user names differ (checked first)
    versionMismatch ///< same user, but the version or the build id differs
};

/** The process type never affects the verdict. */
HandshakeVerdict getHandshakeVerdict (const HandshakeInfo& local, const HandshakeInfo& remote);
} // namespace NotificationBus
