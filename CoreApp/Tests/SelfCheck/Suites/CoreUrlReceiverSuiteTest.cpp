/*
 * Checks a suite that tests which command lines and URLs a receiver forwards. The suite hands each
 * input to a feed function, together with a mode and a forward function that records what arrives.
 * The faulty feeds here alter the input, the forwarding or the choice of what to forward, and the
 * tests compare the failure text of the step each one is meant to break.
 */
#include "SelfCheck/Suites/CoreUrlReceiverSuite.h"

#include "SelfCheck/SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Mode = CoreUrlReceiverSuite::Mode;
using Forward = CoreUrlReceiver::ForwardFunction;

/** Feeds the real receiver, with the forward function given by the fault. */
void feedReal (const juce::String& input, Mode mode, Forward forward)
{
    const CoreUrlReceiver receiver (std::move (forward));
    if (mode == Mode::dispatchUrl)
        receiver.dispatchUrl (input);
    else
        receiver.handle (input);
}

/** The step's outcome: its failure text, or "passed". */
juce::String verdictOf (const std::vector<svtest::StepOutcome>& outcomes, const juce::String& step)
{
    const auto outcome = svtest::outcomeOf (outcomes, step);
    // A pass gets a word of its own, so a faulty receiver that slips through shows up as "passed"
    // against the expected failure text.
    return outcome.status == TestStep::succeeded ? juce::String ("passed") : outcome.reason;
}

TEST (CoreUrlReceiverSuiteTest, theRealReceiverPassesAllThirteenSteps)
{
    CoreUrlReceiverSuite suite;
    const auto outcomes = svtest::runSuite (suite, 1);
    ASSERT_EQ (outcomes.size(), 13u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    EXPECT_EQ (outcomes[0].name, "empty command line - no forward");
    EXPECT_EQ (outcomes[12].name, "dispatchUrl consumes keepalive");
}

TEST (CoreUrlReceiverSuiteTest, faultyReceiversFailTheirStepsWithTheTextsSeen)
{
    const juce::String product{"stemvault://product/12345"};
    // The order counts: the end of this test picks cases[2] by its position.
    const struct
    {
        const char* fault;
        CoreUrlReceiverSuite::Feed feed;
        juce::String step, outcome;
    } cases[] = {
        {"forwards twice",
         [] (const juce::String& input, Mode mode, Forward forward)
         {
             // The && makes the second call only if the first returned true, so the count of 2
             // relies on the suite's function returning true.
             feedReal (input, mode, [forward] (const juce::String& text) { return forward (text) && forward (text); });
         },
         "product URL - forwarded", "expected exactly one forward, got 2: " + product + " | " + product},
        {"keeps the quotes",
         [] (const juce::String& input, Mode, Forward forward)
         {
             // Cutting at the first blank leaves the surrounding quotes on, so the failure text
             // shows two pairs: the message's own and the payload's.
             const auto target = input.upToFirstOccurrenceOf (" ", false, false);
             if (! target.startsWith ("-") && target.isNotEmpty() && target != "stemvault://" &&
                 ! target.contains ("?startMinimised"))
                 forward (target);
         },
         "quoted URL - forwarded unquoted",
         "forwarded payload mismatch - expected \"" + product + "\", got \"\"" + product + "\"\""},
        {"treats the query as a host",
         [] (const juce::String& input, Mode mode, Forward forward)
         {
             if (input.startsWith ("stemvault://?"))
                 forward (input);
             else
                 feedReal (input, mode, forward);
         },
         "dispatchUrl consumes keepalive",
         "expected no forward, but got: stemvault://?startMinimised=true&caller=com.harrowlight.StemvaultKitbox"},
        {"takes the server's value for a target",
         [] (const juce::String& input, Mode mode, Forward forward)
         { feedReal (input.replace ("--server ", ""), mode, forward); },
         "--server flag alone - no forward", "expected no forward, but got: live"},
        {"forwards nothing", [] (const juce::String&, Mode, Forward) {}, "product URL - forwarded",
         "expected exactly one forward, got 0"},
    };
    for (const auto& c : cases)
    {
        CoreUrlReceiverSuite suite (c.feed);
        const auto outcomes = svtest::runSuite (suite, 1);
        // Just the named step is compared, so a fault may break other steps too without failing
        // this test.
        EXPECT_EQ (verdictOf (outcomes, c.step), c.outcome) << c.fault;
    }

    // The query taken for a host fails both keep-alive steps that carry one.
    CoreUrlReceiverSuite queryAsHost (cases[2].feed);
    const auto outcomes = svtest::runSuite (queryAsHost, 1);
    EXPECT_NE (verdictOf (outcomes, "keepalive with query - no forward"), "passed");
    EXPECT_EQ (svtest::failuresOf (outcomes).size(), 2);
}
} // namespace
