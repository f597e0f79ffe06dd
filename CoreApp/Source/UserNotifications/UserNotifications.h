#pragma once

#include <juce_core/juce_core.h>

/** The kinds and severities of the messages the core wants the user to see, and their
    names on the wire (the user notifications list route). */
namespace UserNotifications
{
enum class Type : int
{
    simpleMessage = 0,
    cloudStorageOverQuota = 1,
    userContentMissingFolder = 2,
    cloudStorageUploadsRejected = 3
};

enum class Severity : int
{
    info = 0,
    warning = 1,
    error = 2
};

/** An unknown value gives "simpleMessage". */
juce::String typeToWireName (Type type);
/** An unknown name gives Type::simpleMessage. */
Type typeFromWireName (const juce::String& name);

/** An unknown value gives "info". */
juce::String severityToWireName (Severity severity);
/** An unknown name gives Severity::info. */
Severity severityFromWireName (const juce::String& name);
} // namespace UserNotifications
