#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace tkf::detail
{
/** Holds one system activity open (idle sleep held off) until destroyed. */
class SystemActivityToken
{
public:
    virtual ~SystemActivityToken() = default;
};

/** Begins a system activity with the given reason; null when the platform cannot hold one
    (the reason is logged through the library's log callback, once per outage). */
std::unique_ptr<SystemActivityToken> beginSystemActivity (const juce::String& reason);

/** Where the library writes its few log lines; set by the program at start-up. */
void setSystemActivityLogCallback (std::function<void (const juce::String&)> callback);
void logSystemActivity (const juce::String& message);
} // namespace tkf::detail
