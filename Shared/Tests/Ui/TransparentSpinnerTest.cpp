/*
 * Checks the spinner's ring size, its drawing and its rotation. timerCallback is called directly,
 * so the angle can be followed tick by tick.
 */
#include "Ui/TransparentSpinner.h"

#include <gtest/gtest.h>

TEST (TransparentSpinnerTest, theRingIsThinForSmallAreasAndThickForLargerOnes)
{
    const struct
    {
        // The radius is half of what the width leaves after the thickness on both sides: (31 - 2 *
        // 5) / 2 = 10.5. Width 30 still gets the thin ring, 31 the thick one.
        float width, thickness, radius;
    } cases[] = {{30.0f, 3.0f, 12.0f}, {31.0f, 5.0f, 10.5f}, {20.0f, 3.0f, 7.0f}, {100.0f, 5.0f, 45.0f}};
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (TransparentSpinner::getThickness (c.width), c.thickness) << c.width;
        EXPECT_FLOAT_EQ (TransparentSpinner::getRadius (c.width), c.radius) << c.width;
    }

    // Drawn headless: the ring is painted, its centre and corners are not.
    juce::Image image (juce::Image::ARGB, 31, 31, true);
    {
        juce::Graphics g (image);
        TransparentSpinner::drawSpinner (g, {0.0f, 0.0f, 31.0f, 31.0f}, 0.0f, juce::Colours::white);
    }
    // With its centre at 15.5 and a radius of 10.5, the ring has its top at y = 5.
    EXPECT_GT (image.getPixelAt (15, 5).getAlpha(), 128) << "the bright top of the ring";
    EXPECT_EQ (image.getPixelAt (15, 15).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}

TEST (TransparentSpinnerTest, theAngleTurnsOneTenthPerTickOnlyWhileVisibleAndStaysBelowOneTurn)
{
    TransparentSpinner spinner (juce::Colours::white);
    spinner.setSize (30, 30);
    spinner.timerCallback();
    EXPECT_FLOAT_EQ (spinner.getAngle(), 0.0f) << "hidden";

    spinner.setVisible (true);
    spinner.timerCallback();
    EXPECT_FLOAT_EQ (spinner.getAngle(), 0.1f);
    spinner.timerCallback();
    // The second tick already takes off one turn, so the angle then climbs from about -6.08
    // towards 0.
    EXPECT_NEAR (spinner.getAngle(), 0.2f - juce::MathConstants<float>::twoPi, 1e-5f);
    // These 61 ticks make 63 in all, and 63 * 0.1 less one turn is about 0.017. The wider
    // tolerance below allows for rounding errors that add up.
    for (int tick = 2; tick < 63; ++tick)
        spinner.timerCallback();
    EXPECT_NEAR (spinner.getAngle(), 6.3f - juce::MathConstants<float>::twoPi, 1e-4f);
    for (int tick = 0; tick < 1000; ++tick)
    {
        spinner.timerCallback();
        ASSERT_GT (spinner.getAngle(), -juce::MathConstants<float>::twoPi);
        ASSERT_LE (spinner.getAngle(), 0.1f + 1e-5f);
    }
}
