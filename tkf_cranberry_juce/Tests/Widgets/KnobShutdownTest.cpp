#include "Controls/Knob.h"
#include "Controls/KnobLaf.h"

#include <gtest/gtest.h>

// A knob alive across the framework's shutdown sweep: the sweep deletes the knob's
// look-and-feel (a DeletedAtShutdown object); the knob must not delete it again.
// Its own executable, as the sweep takes every framework singleton with it.
TEST (KnobShutdown, LookAndFeelIsDeletedExactlyOnce)
{
    auto knob = std::make_unique<tkf::Knob>();
    ASSERT_NE (knob->getKnobLaf(), nullptr);
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (knob->getKnobLaf(), nullptr);
    knob.reset(); // under AddressSanitizer a second delete would be reported here
}

TEST (KnobShutdown, KnobDeletesItsOwnLookAndFeel)
{
    juce::WeakReference<juce::LookAndFeel> laf;
    {
        tkf::Knob knob;
        laf = knob.getKnobLaf();
        ASSERT_NE (laf.get(), nullptr);
        EXPECT_EQ (&knob.getLookAndFeel(), laf.get());
    }
    EXPECT_EQ (laf.get(), nullptr);
}
