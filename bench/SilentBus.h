#pragma once

#include "notification_bus/NotificationBusServer.h"

/** A bus server for benchmarks: never started, drops every broadcast. */
class SilentBus : public NotificationBusServer
{
public:
    SilentBus() : NotificationBusServer (anyPort()) {}
    void broadcast (const juce::String&, const juce::String&, const juce::String&) override {}

private:
    static Environment anyPort()
    {
        Environment environment;
        environment.preferredPort = 0;
        return environment;
    }
};
