#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tkf
{
namespace detail
{
class SystemActivityToken;
}

/** Keeps the system from idle sleep for exactly as long as the object lives, for work
    that must not be cut short (a plug-in API request). When the platform refuses, the
    work goes on without the assertion; the refusal is logged. */
class ScopedSystemActivityController
{
public:
    explicit ScopedSystemActivityController (const juce::String& reason);
    ~ScopedSystemActivityController();

    /** Whether the platform granted the activity. */
    bool isHeld() const noexcept { return token != nullptr; }

private:
    std::unique_ptr<detail::SystemActivityToken> token;

    JUCE_DECLARE_NON_COPYABLE (ScopedSystemActivityController)
};

/** Where the activity controller writes its log lines. */
void setSystemActivityLogCallback (std::function<void (const juce::String&)> callback);
} // namespace tkf
