/*
 * Checks the look and feel in two ways: most drawing tests send a draw call into a
 * RecordingContext and inspect the calls it captured, while others render to an off-screen image
 * and probe its pixels. Recording suits exact bounds, fills and glyphs; images suit what ends up
 * visible. The fixture gives each test a fresh look and feel, which components only borrow, so
 * tests that attach it to a component detach it again at the end. The last test needs no fixture
 * and builds the shared resources straight from raw data.
 */
#include "LookAndFeel/LookAndFeelTK.h"
#include "LookAndFeel/SliderLabelCompVerticalBar.h"
#include "LookAndFeel/Theme.h"

#include "RecordingContext.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

using tkftest::RecordingContext;

namespace
{
using Kind = RecordingContext::Kind;

struct LookAndFeelTK : ::testing::Test
{
    std::unique_ptr<tkf::LookAndFeelTK> laf = std::make_unique<tkf::LookAndFeelTK>();
};

/** The glyph numbers the default typeface gives a text, for comparing drawn text. */
juce::Array<int> glyphsOf (const juce::String& text, const juce::Font& font)
{
    // The offsets are filled in only because the call demands them; callers compare glyph numbers
    // alone. Those numbers name shapes in a typeface, so a match proves the letters and their
    // order, not the size they were drawn at.
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions (text, glyphs, offsets);
    return glyphs;
}

juce::Array<int> recordedGlyphs (const RecordingContext& recorder)
{
    // A recorded glyph call carries a glyph number and no character, which is why expected text
    // has to pass through glyphsOf before the two can be compared.
    juce::Array<int> glyphs;
    for (auto& c : recorder.callsOf (Kind::glyph))
        glyphs.add (c.glyph);
    return glyphs;
}
} // namespace

TEST_F (LookAndFeelTK, ColourSchemeSetsEveryColour)
{
    // Each pair holds a colour id and the ARGB value it must resolve to, alpha in the top byte, so
    // 0x80101010 is a half-transparent dark grey. Entries taken from the Theme follow it when it
    // changes; the literal ones pin a fixed value.
    const std::pair<int, juce::uint32> scheme[] = {
        {juce::Label::textColourId, tkf::Theme::fgNormal.getARGB()},
        {juce::TextButton::textColourOnId, tkf::Theme::fgBright.getARGB()},
        {juce::TextButton::textColourOffId, tkf::Theme::bgDarker.getARGB()},
        {juce::Slider::rotarySliderFillColourId, 0xffffff00},
        {juce::Slider::trackColourId, 0xff555555},
        {juce::CaretComponent::caretColourId, 0xfff4a460},
        {juce::ScrollBar::backgroundColourId, 0xff000000},
        {juce::ScrollBar::trackColourId, 0xff555555},
        {juce::ScrollBar::thumbColourId, 0xffd3d3d3},
        {juce::ComboBox::backgroundColourId, 0x80101010},
        {juce::ComboBox::textColourId, 0xff808080},
        {juce::PopupMenu::backgroundColourId, 0xff000000},
        {juce::PopupMenu::textColourId, 0xffd3d3d3},
        {juce::PopupMenu::highlightedBackgroundColourId, 0xff884c4f},
        {juce::PopupMenu::highlightedTextColourId, 0xffffffff},
        {juce::AlertWindow::backgroundColourId, 0xff2e2e2e},
        {juce::AlertWindow::outlineColourId, tkf::Theme::fgBright.getARGB()},
        {juce::AlertWindow::textColourId, tkf::Theme::fgBright.getARGB()},
        {juce::TextEditor::backgroundColourId, 0xff2e2e2e},
        {juce::TextEditor::textColourId, tkf::Theme::fgBright.getARGB()},
        {juce::TextEditor::highlightedTextColourId, tkf::Theme::fgBright.getARGB()},
        {juce::TextEditor::focusedOutlineColourId, tkf::Theme::fgBright.getARGB()},
        {juce::TextEditor::highlightColourId, 0xff884c4f},
        {juce::TextEditor::shadowColourId, juce::Colours::black.withAlpha (0.3f).getARGB()},
    };
    EXPECT_EQ (std::size (scheme), 24u);
    // The id is printed in hex on a failure, the form in which JUCE's headers list colour ids.
    for (auto& [id, argb] : scheme)
        EXPECT_EQ (laf->findColour (id).getARGB(), argb) << std::hex << id;
}

TEST_F (LookAndFeelTK, FontsFlagsAndSizes)
{
    juce::TextButton button;
    EXPECT_FLOAT_EQ (laf->getStandardFont().getHeight(), 10.5f);
    // The argument is an amount added to the standard height, not a factor: 10.5 + 1.0 gives 11.5.
    EXPECT_FLOAT_EQ (tkf::LookAndFeelTK::getStandardFontWithRelativeSize (1.0f).getHeight(), 11.5f);
    EXPECT_FLOAT_EQ (laf->getTextButtonFont (button, 20).getHeight(), 13.0f);
    // The font does not simply scale with the button. A height of 20 gives 13, and the same ratio
    // at 30 would give 19.5, yet 15 is expected.
    EXPECT_FLOAT_EQ (laf->getTextButtonFont (button, 30).getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (laf->getPopupMenuFont().getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (laf->getAlertWindowMessageFont().getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (laf->getAlertWindowFont().getHeight(), 12.0f);
    EXPECT_EQ (laf->getAlertBoxWindowFlags(), 257);
    EXPECT_EQ (laf->getAlertWindowButtonHeight(), 20);

    juce::Value value;
    juce::TextPropertyComponent property (value, "name", 10, false);
    property.setSize (300, 24);
    // For a 300 by 24 row the content takes the right half: it starts at x 150 and ends at 299,
    // leaving one pixel free on the right, one above and two below.
    EXPECT_EQ (laf->getPropertyComponentContentPosition (property), juce::Rectangle<int> (150, 1, 149, 21));
}

TEST_F (LookAndFeelTK, HorizontalSliderTickLines)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    RecordingContext recorder;
    juce::Graphics g (recorder);
    laf->drawLinearSliderBackground (g, 0, 0, 202, 20, 100.0f, 0.0f, 202.0f, juce::Slider::LinearHorizontal, slider);

    // The recorded order matters here: fills 0 to 10 are the tick lines, 11 is the track and 12
    // the filled part. The size is asserted before indexing, since reading past the end of the
    // vector would be undefined.
    auto fills = recorder.callsOf (Kind::fillPath);
    ASSERT_GE (fills.size(), 11u);
    for (int i = 0; i <= 10; ++i)
    {
        const auto& line = fills[(size_t) i];
        const bool major = i % 5 == 0;
        // Eleven ticks stand 20 apart from 1.5, so the first is centred at 1.5, the middle one at
        // 101.5 and the last at 201.5 on a slider 202 wide. Ticks 0, 5 and 10 are the major ones,
        // wider and more opaque.
        EXPECT_NEAR (line.bounds.getCentreX(), 1.5f + 20.0f * (float) i, 0.01f) << i;
        EXPECT_NEAR (line.bounds.getWidth(), major ? 1.5f : 1.0f, 0.01f) << i;
        EXPECT_NEAR (line.bounds.getHeight(), 20.0f, 0.01f) << i;
        EXPECT_NEAR (line.colour().getFloatAlpha(), major ? 0.6f : 0.2f, 0.01f) << i;
    }
    // Then the track and the fill up to the thumb.
    ASSERT_EQ (fills.size(), 13u);
    // A track 4 high starting at 8 sits in the middle of the height of 20. The filled part shares
    // that band and stops at 100, the slider position passed to the draw call.
    EXPECT_EQ (fills[11].bounds, juce::Rectangle<float> (0.0f, 8.0f, 202.0f, 4.0f));
    EXPECT_EQ (fills[12].bounds, juce::Rectangle<float> (0.0f, 8.0f, 100.0f, 4.0f));
}

TEST_F (LookAndFeelTK, VerticalBarSliderIsOneUniformFillWithItsOwnTextBox)
{
    juce::Slider slider (juce::Slider::LinearBarVertical, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel (laf.get());
    slider.setSize (40, 120);
    // The position of 60 lies halfway along the 120 pixel range, yet all 4800 pixels must have one
    // colour with no tolerance, so the value must not show in the fill.
    auto image = tkftest::renderWith (
        40, 120,
        [&] (juce::Graphics& g)
        { laf->drawLinearSlider (g, 0, 0, 40, 120, 60.0f, 0.0f, 120.0f, juce::Slider::LinearBarVertical, slider); });
    const auto fill = juce::Colour (0xff555555).withBrightness (0.1f);
    EXPECT_EQ (tkftest::countPixels (image, image.getBounds(), fill, 0), 40 * 120);

    // createSliderTextBox returns a raw pointer that the caller owns, hence the unique_ptr. The
    // cast then checks which label class was chosen for this slider style.
    std::unique_ptr<juce::Label> box (laf->createSliderTextBox (slider));
    ASSERT_NE (dynamic_cast<tkf::SliderLabelCompVerticalBar*> (box.get()), nullptr);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 10.0f);
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId), juce::Colour (80, 80, 80));
    // Alpha is stored in eight bits, so 0.7 cannot be held exactly: 178/255 is about 0.698 and
    // 179/255 about 0.702. The tolerance admits both.
    EXPECT_NEAR (box->findColour (juce::TextEditor::backgroundColourId).getFloatAlpha(), 0.7f, 0.005f);

    // A slider of another style is the counter-case: it must get the ordinary label class, the
    // larger font and no visible outline.
    juce::Slider knobLike (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    std::unique_ptr<juce::Label> other (laf->createSliderTextBox (knobLike));
    EXPECT_NE (dynamic_cast<tkf::LookAndFeelTK::SliderLabelComp*> (other.get()), nullptr);
    EXPECT_FLOAT_EQ (other->getFont().getHeight(), 11.5f);
    EXPECT_EQ (other->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
    slider.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTK, TogglesAreYellowWhenOnAndShowUpperCase)
{
    juce::ToggleButton toggle ("loop");
    toggle.setLookAndFeel (laf.get());
    toggle.setSize (60, 20);
    for (bool on : {true, false})
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        auto image = tkftest::renderComponent (toggle);
        const auto expected = on ? juce::Colour (0xffffff00) : juce::Colour (0xff555555);
        // Pixel (3, 3) samples the body just inside the corner, and (0, 10) samples the left edge
        // at mid-height, away from the corners. Both must change with the toggle state.
        EXPECT_TRUE (tkftest::coloursMatch (image.getPixelAt (3, 3), expected)) << on;
        EXPECT_TRUE (
            tkftest::coloursMatch (image.getPixelAt (0, 10), on ? tkf::Theme::fgBright : juce::Colour (0xff202020)))
            << on;
    }

    RecordingContext recorder;
    juce::Graphics g (recorder);
    laf->drawToggleButton (g, toggle, false, false);
    // The component's text stays "loop"; only the drawn glyphs are upper case. The 15 point font
    // serves to look up glyph numbers, so this does not check the drawn size.
    EXPECT_EQ (recordedGlyphs (recorder), glyphsOf ("LOOP", juce::Font (15.0f)));

    juce::TextButton button ("save");
    button.setSize (80, 24);
    RecordingContext buttonRecorder;
    juce::Graphics bg (buttonRecorder);
    laf->drawButtonText (bg, button, false, false);
    EXPECT_EQ (recordedGlyphs (buttonRecorder), glyphsOf ("SAVE", laf->getTextButtonFont (button, 24)));
    toggle.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTK, TreeViewBoxes)
{
    struct Case
    {
        // The side of the square offered for drawing and the side of the box expected inside it.
        int area, box;
    };
    // The box grows with the area only up to 11, which both 16 and 20 give. The expected sides are
    // all odd, so the box has a true middle pixel for the plus or minus.
    for (auto c : {Case{16, 11}, Case{10, 7}, Case{20, 11}, Case{12, 9}})
        for (bool open : {true, false})
        {
            auto image = tkftest::renderWith (c.area, c.area,
                                              [&] (juce::Graphics& g) {
                                                  laf->drawTreeviewPlusMinusBox (
                                                      g, juce::Rectangle<float> ((float) c.area, (float) c.area), {},
                                                      open, false);
                                              });
            // The image starts out transparent, so the extent of the pixels that differ from that
            // is the painted box, wherever it was placed in the area.
            const auto extent = tkftest::extentOfPixelsOtherThan (image, juce::Colours::transparentBlack);
            EXPECT_EQ (extent.getWidth(), c.box) << c.area;
            EXPECT_EQ (extent.getHeight(), c.box) << c.area;
            // The vertical bar of the plus shows only when closed: probe above the centre.
            const auto centre = extent.getCentre();
            // Two pixels above the centre is clear of the horizontal bar but on the vertical one.
            // In a box of side 11 the centre is 5 pixels in, so the probe reads row 3 of the box.
            // With odd sides the x correction is 0.
            const auto probe = image.getPixelAt (centre.x - (c.box % 2 == 0 ? 1 : 0), centre.y - 2);
            EXPECT_EQ (tkftest::coloursMatch (probe, tkf::Theme::fgNormal), ! open) << c.area << " open " << open;
        }
}

TEST_F (LookAndFeelTK, FrontTabGetsTheGradientOthersAPlainFill)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel (laf.get());
    bar.setBounds (0, 0, 300, 24);
    // An insert index of -1 appends, so "one" becomes tab 0 and "two" tab 1. Making index 0
    // current puts the first tab in front.
    bar.addTab ("one", juce::Colour (0xff3a3938), -1);
    bar.addTab ("two", juce::Colour (0xff3a3938), -1);
    bar.setCurrentTabIndex (0);
    for (int index : {0, 1})
    {
        auto* tab = bar.getTabButton (index);
        RecordingContext recorder;
        juce::Graphics g (recorder);
        laf->drawTabButton (*tab, g, false, false);
        auto fills = recorder.callsOf (Kind::fillRect);
        ASSERT_FALSE (fills.empty());
        // Only the first rectangle fill is examined, as that is the tab's background; anything
        // drawn later lies on top of it.
        EXPECT_EQ (fills.front().fill.isGradient(), index == 0) << index;
        EXPECT_EQ (fills.front().bounds, tab->getActiveArea().toFloat());
    }
    bar.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTK, PopupBackgroundScanLines)
{
    RecordingContext recorder;
    juce::Graphics g (recorder);
    laf->drawPopupMenuBackground (g, 50, 10);
    std::vector<float> lineYs;
    // Black stays black when its brightness is multiplied, so colour alone would not tell a line
    // from a black background. The filter therefore also asks for a height of 1 and the full width
    // of 50.
    const auto lineColour = juce::Colours::black.withMultipliedBrightness (0.9f);
    for (auto& c : recorder.callsOf (Kind::fillRect))
        if (c.bounds.getHeight() == 1.0f && c.bounds.getWidth() == 50.0f && c.colour() == lineColour)
            lineYs.push_back (c.bounds.getY());
    // Lines fall every 3 pixels; the next would be at 12, past the height of 10. Comparing whole
    // vectors also catches extra lines and a changed drawing order.
    EXPECT_EQ (lineYs, (std::vector<float>{0.0f, 3.0f, 6.0f, 9.0f}));
}

TEST_F (LookAndFeelTK, TypefacesAndLogos)
{
    auto& resources = laf->getSharedResources();
    ASSERT_NE (resources.getFontAwesomeTypeface(), nullptr);
    ASSERT_NE (resources.getEntypoTypeface(), nullptr);
    juce::Font awesome ("FontAwesome", 12.0f, juce::Font::plain);
    EXPECT_EQ (laf->getTypefaceForFont (awesome), resources.getFontAwesomeTypeface());

    juce::Font entypo ("Entypo", 12.0f, juce::Font::plain);
    const auto entypoFace = laf->getTypefaceForFont (entypo);
    EXPECT_NE (entypoFace, resources.getEntypoTypeface()); // held, not handed out
    // Asking for Entypo by name must still yield some usable typeface, just not the one the
    // resources hold.
    EXPECT_NE (entypoFace, nullptr);

    auto veskar = resources.getVeskarLogo();
    ASSERT_NE (veskar, nullptr);
    // replaceColour reports whether it changed anything, so false means the drawing held no black
    // to replace.
    EXPECT_FALSE (veskar->replaceColour (juce::Colours::black, juce::Colours::red)); // no black left
    auto image = tkftest::renderWith (120, 40, [&] (juce::Graphics& g) { veskar->draw (g, 1.0f); });
    EXPECT_EQ (tkftest::countPixels (image, image.getBounds(), juce::Colours::black, 30), 0);
    // Without this an empty drawing would pass the check for black pixels above; more than 100
    // pure white pixels prove that the logo was drawn.
    EXPECT_GT (tkftest::countPixels (image, image.getBounds(), juce::Colours::white, 0), 100);

    EXPECT_NE (resources.getRuvLogo(), nullptr);
    EXPECT_TRUE (resources.getWhiteRuvLogoImage().isValid());
}

TEST (SharedResources, DataThatDoesNotDecodeLeavesNothing)
{
    // The same junk goes into all six source blocks, so each decoder meets bytes it cannot read.
    const char junk[] = "this is neither a font, an image nor an SVG";
    tkf::SharedResources::Sources broken;
    for (auto* block : {&broken.fontAwesomeOtf, &broken.entypoOtf, &broken.whiteVeskarPng, &broken.whiteRuvPng,
                        &broken.ruvSvg, &broken.veskarSvg})
        block->append (junk, sizeof (junk));

    // Two kinds of bad input are tried: blocks with undecodable content and blocks with no
    // content. Both must construct without failing and leave null pointers or invalid images,
    // which callers can test for.
    for (auto& sources : {broken, tkf::SharedResources::Sources{}})
    {
        tkf::SharedResources resources (sources);
        EXPECT_EQ (resources.getFontAwesomeTypeface(), nullptr);
        EXPECT_EQ (resources.getEntypoTypeface(), nullptr);
        EXPECT_FALSE (resources.getWhiteVeskarLogoImage().isValid());
        EXPECT_FALSE (resources.getWhiteRuvLogoImage().isValid());
        EXPECT_EQ (resources.getVeskarLogo(), nullptr);
        EXPECT_EQ (resources.getRuvLogo(), nullptr);
    }
}
