#pragma once

#include <juce_core/juce_core.h>

/** The kinds and severities of the messages the core wants the user to see. */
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
} // namespace UserNotifications
