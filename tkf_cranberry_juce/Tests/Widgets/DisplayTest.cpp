#include "LookAndFeel/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The display tests run under scripts/with-xvfb; without a display they cannot mean anything.
TEST (DisplayTests, RunOnAPrivateDisplay)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty());
    juce::Component window;
    window.setBounds (10, 10, 50, 50);
    window.addToDesktop (0);
    EXPECT_NE (window.getPeer(), nullptr);
}
