/*
 * Ties a system activity to an object's lifetime and sends log lines to one callback shared by the
 * process.
 */
#include "ScopedSystemActivityController.h"

#include "SystemActivity.h"

namespace tkf
{
namespace detail
{
namespace
{
std::mutex logLock;
std::function<void (const juce::String&)> logCallback;
} // namespace

void setSystemActivityLogCallback (std::function<void (const juce::String&)> callback)
{
    const std::scoped_lock lock (logLock);
    logCallback = std::move (callback);
}

void logSystemActivity (const juce::String& message)
{
    // The callback runs under the lock, so it must not log or replace itself through these
    // functions.
    const std::scoped_lock lock (logLock);
    if (logCallback)
        logCallback (message);
}
} // namespace detail

ScopedSystemActivityController::ScopedSystemActivityController (const juce::String& reason)
    : token (detail::beginSystemActivity (reason))
{
}

// Defined here because unique_ptr needs the complete token type to delete it.
ScopedSystemActivityController::~ScopedSystemActivityController() = default;

void setSystemActivityLogCallback (std::function<void (const juce::String&)> callback)
{
    detail::setSystemActivityLogCallback (std::move (callback));
}
} // namespace tkf
