#pragma once

#include "SelfCheck/TestSuite.h"
#include "notification_bus/HandshakeInfo.h"

#include <functional>

/** Checks, without any connection, the pieces of the bus hello: the JSON form of the
    identity record, the verdict on two peers (same user first, then same version and
    build; the process type never counts) and that a hello keeps its topic and payload
    through the bus message decoding. No fixture; message thread. */
class NotificationBusHandshakeSuite : public TestSuite
{
public:
    using Verdict = std::function<NotificationBus::HandshakeVerdict (const NotificationBus::HandshakeInfo& local,
                                                                     const NotificationBus::HandshakeInfo& remote)>;

    /** Checks the verdict the bus server and client apply. */
    NotificationBusHandshakeSuite();
    /** Checks another verdict function. */
    explicit NotificationBusHandshakeSuite (Verdict verdict);

    juce::String name() const override { return "NotificationBusHandshakeSuite"; }
    void setUpFixture() override {}
    void tearDownFixture() override {}
    Steps createSteps() override;

private:
    const Verdict verdict;
};
