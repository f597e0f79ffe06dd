#pragma once

#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include <gtest/gtest.h>

namespace svtest
{
/** A bus server on a free port and accepted clients that read what it broadcasts. To see
    that nothing else was broadcast, a test posts a marker through the message loop
    (after everything already queued there) and reads up to it. Message thread. */
class BusWatcher
{
public:
    static constexpr const char* marker = "test.marker";

    BusWatcher() : server (anyPort())
    {
        server.setLocalInfo (identity ("core"));
        server.start();
    }

    static NotificationBus::HandshakeInfo identity (const juce::String& processType)
    {
        return {Sv::appVersion, Sv::getBuildId(), juce::SystemStats::getLogonName(), processType};
    }

    /** A client that completed its hello. */
    std::unique_ptr<RawBusPeer> connect()
    {
        auto peer = std::make_unique<RawBusPeer> (server.getBoundPort());
        peer->sendHello (identity ("app"));
        const auto ack = peer->read (2000);
        EXPECT_TRUE (ack.has_value() && ack->topic == NotificationBus::Topic::helloAck);
        return peer;
    }

    /** Every message the peer gets up to the marker, which is broadcast once the message
        loop has run what is queued now. */
    std::vector<NotificationBus::Notification> readUntilMarker (RawBusPeer& peer)
    {
        juce::MessageManager::callAsync ([this] { server.broadcast (marker, {}, {}); });
        std::vector<NotificationBus::Notification> messages;
        for (;;)
        {
            const auto message = peer.read (5000);
            if (! message.has_value() || message->topic == marker)
                break;
            messages.push_back (*message);
        }
        return messages;
    }

    /** The topics of readUntilMarker. */
    juce::StringArray topicsUntilMarker (RawBusPeer& peer)
    {
        juce::StringArray topics;
        for (const auto& message : readUntilMarker (peer))
            topics.add (message.topic);
        return topics;
    }

    NotificationBusServer server;

private:
    static NotificationBusServer::Environment anyPort()
    {
        NotificationBusServer::Environment environment;
        environment.preferredPort = 0;
        return environment;
    }
};
} // namespace svtest
