#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The test's main thread is JUCE's message thread, so tests can pump the message loop
// and exercise timers, async updaters and callAsync directly.
int main (int argc, char** argv)
{
    // Without DISPLAY the framework falls back to ":0.0", which on a shared machine may be
    // another test run's private Xvfb that goes away mid-test. Tests that need a desktop run
    // under scripts/with-xvfb, which sets DISPLAY; all others stay without one.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", "unix:/nonexistent-display-for-headless-tests", 1);

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
