#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class LocalApi;
class LocalApiUrlHandler;

/** One route of the plug-in API for the object's lifetime: constructing it hands the
    handler to the server under the pattern, destroying it removes the route (and the
    handler). A registration the server refuses leaves the route absent; its removal then
    fails quietly. Message thread. */
class ScopedLocalApiRoute
{
public:
    ScopedLocalApiRoute (LocalApi& server, const juce::String& pattern, LocalApiUrlHandler* handler);
    ScopedLocalApiRoute (LocalApi& server, const juce::String& pattern, std::unique_ptr<LocalApiUrlHandler> handler);
    ~ScopedLocalApiRoute();

    const juce::String& getPattern() const noexcept { return pattern; }
    bool isRegistered() const noexcept { return registered; }

private:
    LocalApi& server;
    const juce::String pattern;
    bool registered = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedLocalApiRoute)
};
