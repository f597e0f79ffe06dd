/*
 * Checks the handshake suite from both sides: with the real verdict function its steps must pass,
 * and with a verdict that breaks one rule exactly the step guarding that rule must fail. The
 * faulty verdicts are passed to the suite's constructor in place of the real one.
 */
#include "SelfCheck/Suites/NotificationBusHandshakeSuite.h"

#include "SelfCheck/SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using NotificationBus::HandshakeInfo;
using NotificationBus::HandshakeVerdict;

TEST (NotificationBusHandshakeSuiteTest, theRealRecordsPassEveryStep)
{
    NotificationBusHandshakeSuite suite;
    const auto outcomes = svtest::runSuite (suite, 1);
    EXPECT_EQ (outcomes.size(), 8u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
}

TEST (NotificationBusHandshakeSuiteTest, faultyVerdictsFailTheStepsThatPinThemDown)
{
    // Right about users, versions and builds, but two peers that differ just in processType get
    // versionMismatch where ok is expected.
    const auto comparesProcessType = [] (const HandshakeInfo& a, const HandshakeInfo& b)
    {
        if (a.osUsername != b.osUsername)
            return HandshakeVerdict::wrongUser;
        return a.version != b.version || a.buildId != b.buildId || a.processType != b.processType
                   ? HandshakeVerdict::versionMismatch
                   : HandshakeVerdict::ok;
    };
    // The same checks in the wrong order: a peer with both another user and another version gives
    // versionMismatch, hiding wrongUser.
    const auto versionsFirst = [] (const HandshakeInfo& a, const HandshakeInfo& b)
    {
        if (a.version != b.version || a.buildId != b.buildId)
            return HandshakeVerdict::versionMismatch;
        return a.osUsername != b.osUsername ? HandshakeVerdict::wrongUser : HandshakeVerdict::ok;
    };

    struct Case
    {
        NotificationBusHandshakeSuite::Verdict verdict;
        juce::String failure;
    };
    const Case cases[] = {
        {comparesProcessType, "identical peers compare ok: expected ok (processType must not affect the verdict)"},
        {versionsFirst, "username check wins over version check: expected wrongUser to take precedence"},
    };
    for (const auto& c : cases)
    {
        NotificationBusHandshakeSuite suite (c.verdict);
        // Equality with a one-element array also proves that the remaining steps passed.
        EXPECT_EQ (svtest::failuresOf (svtest::runSuite (suite, 1)), juce::StringArray (c.failure));
    }
}
} // namespace
