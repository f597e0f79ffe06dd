#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The test's main thread is JUCE's message thread, so tests can pump the message loop
// and exercise timers, async updaters and callAsync directly.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
