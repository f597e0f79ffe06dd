/*
 * Checks behaviour that needs a real desktop window: hover effects, and an alert box that measures
 * the screen. The hover tests put a window on the desktop, park the pointer on an empty spot, move
 * it over the control and pump messages, so that enter and exit calls arrive before the result is
 * read. What was painted is judged from the calls kept by a RecordingContext. The pointer is
 * shared by the tests, so none may rely on where an earlier one left it.
 */
#include "Controls/Knob.h"
#include "Controls/KnobLaf.h"
#include "Controls/LabelTK.h"
#include "Controls/SliderBase.h"
#include "LookAndFeel/LookAndFeelTK.h"
#include "LookAndFeel/Theme.h"

#include "RecordingContext.h"
#include "SvTestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The display tests run under scripts/with-xvfb; without a display they cannot mean anything.
TEST (DisplayTests, RunOnAPrivateDisplay)
{
    // A missing display fails this test instead of skipping it, so a wrongly started run is
    // noticed.
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty());
    juce::Component window;
    window.setBounds (10, 10, 50, 50);
    window.addToDesktop (0);
    EXPECT_NE (window.getPeer(), nullptr);
}

namespace
{
/** Moves the (Xvfb) pointer and feeds the move to the window's peer, as the window system
    would, so that the framework delivers the enter and exit calls and hover checks agree. */
void movePointerTo (juce::Component& window, juce::Point<int> screenPosition)
{
    auto* peer = window.getPeer();
    // A failed ASSERT leaves only this helper; the calling test goes on with the pointer where it
    // was.
    ASSERT_NE (peer, nullptr);
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (screenPosition.toFloat());
    // The peer takes positions relative to itself, so the screen position is converted. No button
    // is held, which makes this a plain move and not a drag.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                            peer->globalToLocal (screenPosition.toFloat()), juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
    svtest::pumpMessagesFor (50);
}
} // namespace

TEST (DisplayTests, AttachedLabelLightsUpWhileTheMouseIsOverTheSlider)
{
    // Declared before the window and so destroyed after it and the controls that use it.
    auto laf = std::make_unique<tkf::LookAndFeelTK>();
    juce::Component window;
    window.setLookAndFeel (laf.get());
    window.setBounds (100, 100, 300, 200);
    tkf::SliderBase slider;
    tkf::LabelTK label;
    slider.setBounds (20, 20, 200, 40);
    window.addAndMakeVisible (slider);
    window.addAndMakeVisible (label);
    // False puts the label above the slider instead of to its left. This sets only the position;
    // the next call tells the slider which label to light up.
    label.attachToComponent (&slider, false);
    slider.setAttachedLabel (&label);
    window.addToDesktop (0);
    window.setVisible (true);
    svtest::pumpMessagesFor (300);
    // The point (2, 2) is inside the window but clear of the slider, which starts at (20, 20), so
    // the next move is a true entry.
    movePointerTo (window, window.getScreenPosition() + juce::Point<int> (2, 2));

    movePointerTo (window, slider.getScreenBounds().getCentre());
    EXPECT_EQ (label.findColour (juce::Label::textColourId), tkf::Theme::fgBright);
    movePointerTo (window, window.getScreenPosition() + juce::Point<int> (2, 2));
    EXPECT_EQ (label.findColour (juce::Label::textColourId), tkf::Theme::fgNormal);
    window.removeFromDesktop();
    window.setLookAndFeel (nullptr);
}

TEST (DisplayTests, KnobRingOutlineIsThickerOnHover)
{
    juce::Component window;
    window.setBounds (100, 100, 200, 200);
    tkf::Knob knob;
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setBounds (20, 20, 62, 62);
    window.addAndMakeVisible (knob);
    window.addToDesktop (0);
    window.setVisible (true);
    svtest::pumpMessagesFor (100);

    // Paints the knob in its present hover state and works out the stroke width of its outline by
    // trying both candidates. It gives 0 when neither fits, which fails the comparison in the
    // caller.
    auto outlineWidth = [&knob]
    {
        tkftest::RecordingContext recorder;
        juce::Graphics g (recorder);
        const auto p = knob.getRotaryParameters();
        knob.getKnobLaf()->drawRotarySlider (g, 0, 0, 62, 62, 0.5f, p.startAngleRadians, p.endAngleRadians, knob);
        // Read after the drawing call, since painting is what sets the geometry for this size.
        const auto& ring = knob.getKnobLaf()->getGeometry().ringBounds;
        juce::Path outline;
        outline.addPieSegment (ring, p.startAngleRadians, p.endAngleRadians, 0.88f);
        outline.closeSubPath();
        // Which stroke width gives the bounds of the last fill (the outline)?
        const auto drawn = recorder.callsOf (tkftest::RecordingContext::Kind::fillPath).back().bounds;
        // A stroke adds half its width on each side, so the two candidates differ by about 0.5 in
        // total width, far more than the 0.01 allowed.
        for (float width : {1.2f, 1.7f})
        {
            juce::Path stroked;
            juce::PathStrokeType (width).createStrokedPath (stroked, outline);
            if (std::abs (stroked.getBounds().getWidth() - drawn.getWidth()) < 0.01f)
                return width;
        }
        return 0.0f;
    };

    movePointerTo (window, window.getScreenPosition() + juce::Point<int> (2, 2));
    EXPECT_FLOAT_EQ (outlineWidth(), 1.2f);
    movePointerTo (window, knob.getScreenBounds().getCentre());
    // Makes sure the hover has arrived, so that a wrong width below points to the drawing and not
    // to the pointer.
    ASSERT_TRUE (knob.isMouseOver());
    EXPECT_FLOAT_EQ (outlineWidth(), 1.7f);
    window.removeFromDesktop();
}

// An alert window measures the screen it would go on: a display test.
TEST (DisplayTests, AlertBoxLogoAndTextIndent)
{
    auto laf = std::make_unique<tkf::LookAndFeelTK>();
    // The image count below means something only if the logo could be loaded.
    ASSERT_TRUE (laf->getSharedResources().getWhiteVeskarLogoImage().isValid());
    for (auto icon : {juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::NoIcon})
    {
        juce::AlertWindow alert ("Title", "Message", icon);
        alert.setLookAndFeel (laf.get());
        alert.setSize (400, 160);
        juce::AttributedString text;
        text.append ("Something happened", juce::Font (15.0f), juce::Colours::white);
        juce::TextLayout layout;
        layout.createLayout (text, 300.0f);
        const juce::Rectangle<int> textArea (10, 40, 380, 60);

        tkftest::RecordingContext recorder;
        juce::Graphics g (recorder);
        laf->drawAlertBox (g, alert, textArea, layout);

        const bool withIcon = icon != juce::MessageBoxIconType::NoIcon;
        EXPECT_EQ (recorder.callsOf (tkftest::RecordingContext::Kind::drawImage).size(), withIcon ? 2u : 0u);
        // Starts far to the right, so a box that drew no glyphs at all fails the upper limit
        // below.
        float firstGlyphX = 1.0e6f;
        for (auto& c :
             recorder.callsOf (tkftest::RecordingContext::Kind::glyph)) // the icon's character is a path, not glyphs
            firstGlyphX = juce::jmin (firstGlyphX, c.bounds.getX());
        // Text starts at the left edge of the text area, x = 10, and an icon pushes it 80 further,
        // to 90. The span of 2 leaves room for the layout's own small offset.
        EXPECT_GE (firstGlyphX, withIcon ? 90.0f : 10.0f);
        EXPECT_LT (firstGlyphX, withIcon ? 92.0f : 12.0f);
        alert.setLookAndFeel (nullptr);
    }
}
