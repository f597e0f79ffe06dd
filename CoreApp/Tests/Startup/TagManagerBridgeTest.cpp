#include "Startup/TagManagerBridge.h"

#include "SharedTestEnvironment.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include <gtest/gtest.h>

namespace
{
TEST (TagManagerBridgeTest, aTagTreeChangeReachesBusClientsAsTagsWithTheOriginId)
{
    svtest::SharedTestEnvironment environment;
    NotificationBusServer::Environment busEnvironment;
    busEnvironment.preferredPort = 0;
    NotificationBusServer bus (busEnvironment);
    NotificationBus::HandshakeInfo identity{"8.0.13", "000000000000", juce::SystemStats::getLogonName(), "core"};
    bus.setLocalInfo (identity);
    ASSERT_TRUE (bus.start());

    svtest::RawBusPeer app (bus.getBoundPort());
    identity.processType = "app";
    app.sendHello (identity);
    ASSERT_EQ (app.read (2000)->topic, NotificationBus::Topic::helloAck);

    TagManagerBridge bridge (&bus, "origin-1");
    bridge.tagManagerTagsUpdated();
    const auto received = app.read (2000);
    ASSERT_TRUE (received.has_value());
    EXPECT_EQ (received->topic, NotificationBus::Topic::tags);
    EXPECT_EQ (received->payload, "");
    EXPECT_EQ (received->extra, "origin-1");

    TagManagerBridge (nullptr, "origin-1").tagManagerTagsUpdated(); // no bus: nothing to tell
}
} // namespace
