/*
 * Checks that the width of the top-level component, not of the child asked about, decides on the
 * compact view: 699 is compact, 700 is not, and null gives false.
 */
#include "Ui/SvCompactView.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

TEST (SvCompactViewTest, narrowTopLevelComponentMeansCompact)
{
    juce::Component top, child;
    top.addAndMakeVisible (child);
    top.setSize (699, 400);
    EXPECT_TRUE (Sv::isCompactView (&child));
    top.setSize (700, 400);
    EXPECT_FALSE (Sv::isCompactView (&child));
    EXPECT_FALSE (Sv::isCompactView (nullptr));
}
