#pragma once

#include "SelfCheck/TestSuite.h"
#include "UrlReceiver/CoreUrlReceiver.h"

#include <functional>

/** Pins down which command lines and URLs the core hands to the user-interface application
    and which it keeps to itself. Each step feeds one input to a receiver whose forward
    function only records, and compares what was forwarded with the one expected text (or
    with nothing). Nothing is launched. No fixture; message thread. */
class CoreUrlReceiverSuite : public TestSuite
{
public:
    enum class Mode
    {
        handle = 0,     ///< the input is a whole command line
        dispatchUrl = 1 ///< the input is one URL
    };

    /** Feeds the input, in the mode, to a receiver that forwards through the function. */
    using Feed = std::function<void (const juce::String& input, Mode mode, CoreUrlReceiver::ForwardFunction forward)>;

    /** Checks CoreUrlReceiver. */
    CoreUrlReceiverSuite();
    /** Checks another receiver, for showing that the suite catches its faults. */
    explicit CoreUrlReceiverSuite (Feed feed);

    juce::String name() const override { return "CoreUrlReceiverSuite"; }
    void setUpFixture() override {}
    void tearDownFixture() override {}
    Steps createSteps() override;

    /** The failure text for what was forwarded when the expected text (empty: nothing) was
        due; empty when they agree. */
    static juce::String judge (const juce::StringArray& forwards, const juce::String& expected);

private:
    const Feed feed;
};
