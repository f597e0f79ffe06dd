/*
 * Pins the theme's shared colours and sizes to exact values, then checks the drawing helpers that
 * other widget tests rely on. The helpers are tried on a rectangle whose position, area and colour
 * are known beforehand, once through real pixels and once through recorded calls.
 */
#include "LookAndFeel/Theme.h"

#include "RecordingContext.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

TEST (Theme, ColoursAndSizesAreSetByTheModule)
{
    EXPECT_EQ (tkf::Theme::fgBright.getARGB(), 0xffffffffu);
    EXPECT_EQ (tkf::Theme::fgNormal.getARGB(), 0xffc0c0c0u);
    EXPECT_EQ (tkf::Theme::bg.getARGB(), 0xff2e2d2cu);
    EXPECT_EQ (tkf::Theme::accent.getARGB(), 0xffffff00u);
    EXPECT_EQ (tkf::Theme::bgSelectedItem.getARGB(), 0xff884c4fu);
    // The darker background is defined relative to the normal one, so both must change together.
    EXPECT_EQ (tkf::Theme::bgDarker, tkf::Theme::bg.withMultipliedBrightness (0.7f));
    EXPECT_LT (tkf::Theme::bgDarker.getBrightness(), tkf::Theme::bg.getBrightness());
    EXPECT_FLOAT_EQ (tkf::Theme::standardLineWidth, 2.0f);
    EXPECT_FLOAT_EQ (tkf::Theme::standardListRowHeight, 14.0f);
}

// The helpers every kit test stands on: an off-screen paint reads back, and the recording
// context sees a fill where the transform put it.
TEST (WidgetTestSupport, OffScreenPaintAndRecordingAgree)
{
    auto image = tkftest::renderWith (20, 10,
                                      [] (juce::Graphics& g)
                                      {
                                          g.setColour (tkf::Theme::accent);
                                          g.fillRect (5, 2, 4, 3);
                                      });
    EXPECT_EQ (tkftest::extentOfPixelsOtherThan (image, juce::Colours::transparentBlack),
               juce::Rectangle<int> (5, 2, 4, 3));
    // The filled rectangle is 4 by 3, hence 12 pixels.
    EXPECT_EQ (tkftest::countPixels (image, image.getBounds(), tkf::Theme::accent), 12);

    tkftest::RecordingContext recorder;
    juce::Graphics g (recorder);
    g.setOrigin ({10, 20});
    g.setColour (tkf::Theme::accent.withAlpha (0.5f));
    g.fillRect (juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f));
    // Setting the origin and the colour must not be recorded as calls; only the fill counts. Its
    // bounds include the origin, so (1, 2) moved by (10, 20) is recorded at (11, 22).
    ASSERT_EQ (recorder.calls.size(), 1u);
    EXPECT_EQ (recorder.calls[0].bounds, juce::Rectangle<float> (11.0f, 22.0f, 3.0f, 4.0f));
    EXPECT_NEAR (recorder.calls[0].colour().getFloatAlpha(), 0.5f, 0.01f);
}
