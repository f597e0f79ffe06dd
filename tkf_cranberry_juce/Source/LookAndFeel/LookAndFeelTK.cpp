/*
 * Draws JUCE's standard controls in a dark style and answers the framework's questions about
 * fonts, sizes and alert boxes. The constructor loads a colour table into the look-and-feel; the
 * framework then calls the drawing methods as components repaint, and these read colours back
 * through findColour or take them from the theme and the constants below. Some methods build on
 * others: button text asks for the button font, a linear slider is a background followed by a
 * thumb, and a section header reuses the tree's plus/minus box. Drawing keeps no state between
 * calls; the icon typeface and the alert logo come from the shared resources object.
 */
#include "LookAndFeel/LookAndFeelTK.h"

#include "LookAndFeel/SliderLabelCompVerticalBar.h"
#include "LookAndFeel/Theme.h"

namespace tkf
{
namespace
{
const juce::Colour grey (0xff808080);
const juce::Colour darkGrey (0xff555555);
const juce::Colour lightGrey (0xffd3d3d3);
constexpr float standardFontHeight = 10.5f;
// Splits a property row into name and value. The value's rectangle starts here and the label takes
// its width from that rectangle, so changing this number moves both together.
constexpr int propertyNameColumnWidth = 150;
constexpr int alertTextIndentWithIcon = 80;
} // namespace

/** One tooltip window for every window that uses the kit. */
struct LookAndFeelTK::SharedTooltipWindow
{
    // With a null parent the tooltip lives on the desktop as a window of its own, so it is not
    // tied to one top-level component. The second argument is the delay in milliseconds.
    juce::TooltipWindow window{nullptr, 700};
};

LookAndFeelTK::LookAndFeelTK()
{
    // The base class has already filled in the framework's default colours by now. This call
    // replaces the ids it lists, and an id it leaves out, such as the combo box outline, keeps the
    // framework's value.
    setColourScheme();
}

// Defaulted here and not in the header because destroying the shared pointer needs the complete
// SharedTooltipWindow type, which exists only in this source file.
LookAndFeelTK::~LookAndFeelTK() = default;

void LookAndFeelTK::setColourScheme()
{
    setColour (juce::Label::textColourId, Theme::fgNormal);
    setColour (juce::TextButton::textColourOnId, Theme::fgBright);
    setColour (juce::TextButton::textColourOffId, Theme::bgDarker);
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffffff00));
    setColour (juce::Slider::trackColourId, darkGrey);
    setColour (juce::CaretComponent::caretColourId, juce::Colour (0xfff4a460));
    setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::ScrollBar::trackColourId, darkGrey);
    setColour (juce::ScrollBar::thumbColourId, lightGrey);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x80101010));
    setColour (juce::ComboBox::textColourId, grey);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::PopupMenu::textColourId, lightGrey);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff884c4f));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff2e2e2e));
    setColour (juce::AlertWindow::outlineColourId, Theme::fgBright);
    setColour (juce::AlertWindow::textColourId, Theme::fgBright);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff2e2e2e));
    setColour (juce::TextEditor::textColourId, Theme::fgBright);
    setColour (juce::TextEditor::highlightedTextColourId, Theme::fgBright);
    setColour (juce::TextEditor::focusedOutlineColourId, Theme::fgBright);
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff884c4f));
    // Alpha 0.3 lets the editor's background show through the shadow.
    setColour (juce::TextEditor::shadowColourId, juce::Colours::black.withAlpha (0.3f));
}

juce::Font LookAndFeelTK::getStandardFont() const
{
    return juce::Font (standardFontHeight);
}

juce::Font LookAndFeelTK::getStandardFontWithRelativeSize (float relativeSize)
{
    // The argument is added to the standard height and is not a factor: 1.5 gives 10.5 + 1.5 = 12,
    // and a negative value gives a smaller font.
    return juce::Font (standardFontHeight + relativeSize);
}

// Lets text code reach the embedded icon font by name: a juce::Font whose typeface name is exactly
// "FontAwesome" resolves to the shared typeface without the font being installed on the system.
// Other names go straight to the framework.
juce::Typeface::Ptr LookAndFeelTK::getTypefaceForFont (const juce::Font& font)
{
    // Without the embedded typeface the framework's lookup answers: a null typeface here
    // would reach the framework's text code, which expects one.
    if (font.getTypefaceName() == "FontAwesome")
        if (auto typeface = resources->getFontAwesomeTypeface())
            return typeface;
    return juce::LookAndFeel::getTypefaceForFont (font);
}

//==============================================================================
void LookAndFeelTK::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                          bool isMouseOver, bool isDown)
{
    // Hover and press multiply, so a pressed button under the mouse is drawn at 0.9 * 0.8 = 0.72
    // of the normal brightness. The colour the framework passes in is ignored; the base is the
    // theme colour.
    float brightness = isMouseOver ? 0.9f : 1.0f;
    if (isDown)
        brightness *= 0.8f;
    const auto base = Theme::fgNormal.withMultipliedBrightness (brightness);
    const auto height = (float) button.getHeight();

    // The gradient runs from top to bottom, ending at 70% brightness. The two extra stops, close
    // together around the middle, make the shade change faster there than just above, which gives
    // the button its curved look.
    juce::ColourGradient gradient (base, 0.0f, 0.0f, base.withMultipliedBrightness (0.7f), 0.0f, height, false);
    gradient.addColour (0.45, base.withMultipliedBrightness (0.95f));
    gradient.addColour (0.55, base.withMultipliedBrightness (0.9f));
    g.setGradientFill (gradient);
    // The one-pixel margin leaves room for the smoothed edge. The jmax calls keep the size from
    // going negative on a button less than 2 px wide or high, and a radius of half the height
    // makes the ends round.
    g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (button.getWidth() - 2, 0),
                            (float) juce::jmax (button.getHeight() - 2, 0), height * 0.5f);
}

juce::Font LookAndFeelTK::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The text is 65% of the button height up to a cap of 15: a 20 px button gets 13, while a 24
    // px button would get 15.6 and is held at 15.
    return getStandardFont().withHeight (juce::jmin (0.65f * (float) buttonHeight, 15.0f));
}

void LookAndFeelTK::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Asks the same method the framework uses for the button font, so the drawn text and the
    // framework's own width measurements agree.
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (
        button
            .findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
            .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // The indents keep the text off the rounded ends. For a 100 x 24 button the font is 15 high,
    // so fontHeight is 9, yIndent is min(4, 7) = 4 and cornerSize is 12. A free side gets min(9, 2
    // + 12 / 2) = 8, and a side joined to another button gets min(9, 2 + 12 / 4) = 5.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getWidth(), button.getHeight()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));

    g.drawFittedText (button.getButtonText().toUpperCase(), leftIndent, yIndent,
                      button.getWidth() - leftIndent - rightIndent, button.getHeight() - yIndent * 2,
                      juce::Justification::centred, 2);
}

void LookAndFeelTK::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto bounds = button.getLocalBounds();
    if (button.hasKeyboardFocus (true))
    {
        g.setColour (button.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRect (bounds, 1);
    }

    // There is no tick box: the whole area is the indicator, yellow when on and dark grey when
    // off, with the frame changing as well. The text stays black in both states and fades to half
    // alpha when disabled.
    const bool on = button.getToggleState();
    g.setColour (on ? juce::Colour (0xffffff00) : darkGrey);
    g.fillRect (bounds);
    g.setColour (on ? Theme::fgBright : juce::Colour (0xff202020));
    g.drawRect (bounds, 1);

    g.setColour (juce::Colours::black.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (juce::jmin (0.75f * (float) button.getHeight(), 15.0f));
    g.drawFittedText (button.getButtonText().toUpperCase(), bounds, juce::Justification::centred, 10);
}

//==============================================================================
juce::AlertWindow* LookAndFeelTK::createAlertWindow (const juce::String& title, const juce::String& message,
                                                     const juce::String& button1, const juce::String& button2,
                                                     const juce::String& button3, juce::MessageBoxIconType iconType,
                                                     int numButtons, juce::Component* associatedComponent)
{
    // The caller receives this window and must delete it. With a button count other than 1, 2 or 3
    // it comes back without buttons, and the caller has to add its own.
    auto* alert = new juce::AlertWindow (title, message, iconType, associatedComponent);
    const juce::KeyPress escape (juce::KeyPress::escapeKey), enter (juce::KeyPress::returnKey);

    if (numButtons == 1)
    {
        // The number is the result the dialog returns. A lone button returns 0, the same value the
        // last button returns in the two- and three-button forms, and it answers both Escape and
        // Enter.
        alert->addButton (button1, 0, escape, enter);
        return alert;
    }

    // The first letter of a button's text, in lower case, becomes its key: "Yes" and "No" give y
    // and n. If both start alike, as "Save" and "Skip" do, the first keeps the letter and the
    // second gets an empty key press, so one key cannot mean two answers.
    const juce::KeyPress shortcut1 (button1.toLowerCase()[0]);
    juce::KeyPress shortcut2 (button2.toLowerCase()[0]);
    if (shortcut1 == shortcut2)
        shortcut2 = juce::KeyPress();

    if (numButtons == 2)
    {
        // Enter accepts with result 1 and Escape cancels with 0. These values must stay as they
        // are, because code that shows the dialog tells the buttons apart by them.
        alert->addButton (button1, 1, enter, shortcut1);
        alert->addButton (button2, 0, escape, shortcut2);
    }
    else if (numButtons == 3)
    {
        // With three choices Enter is bound to none of them. The first two return 1 and 2 and
        // answer to their letters; the third returns 0 and answers to Escape.
        alert->addButton (button1, 1, shortcut1);
        alert->addButton (button2, 2, shortcut2);
        alert->addButton (button3, 0, escape);
    }
    return alert;
}

void LookAndFeelTK::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                  juce::TextLayout& textLayout)
{
    const auto background = alert.findColour (juce::AlertWindow::backgroundColourId);
    // The gradient spans the text area and not the window, so above the text the plain background
    // colour holds and below it the darker one.
    g.setGradientFill (juce::ColourGradient (background, 0.0f, (float) textArea.getY(),
                                             background.withMultipliedBrightness (0.8f), 0.0f,
                                             (float) textArea.getBottom(), false));
    g.fillAll();

    // A 200 px high alert gives min(200, 110) + 20 = 130. Dividing by -10 puts the icon's corner
    // at -13, -13, so it runs off the top left of the window. When custom components or more than
    // two buttons need room, the size is limited by the text instead: 40 px of text gives at most
    // 90.
    int iconSize = juce::jmin (alert.getHeight(), 110) + 20;
    if (alert.getNumCustomComponents() > 0 || alert.getNumButtons() > 2)
        iconSize = juce::jmin (iconSize, textArea.getHeight() + 50);
    const juce::Rectangle<int> iconRect (iconSize / -10, iconSize / -10, iconSize, iconSize);

    int indent = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        juce::Path icon;
        juce::juce_wchar character;
        juce::Colour colour;
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle ((float) iconRect.getX() + (float) iconRect.getWidth() * 0.5f, (float) iconRect.getY(),
                              (float) iconRect.getRight(), (float) iconRect.getBottom(), (float) iconRect.getX(),
                              (float) iconRect.getBottom());
            // Rounding has to come before the glyph is appended to the same path, or the corners
            // of the exclamation mark would be rounded too.
            icon = icon.createPathWithRoundedCorners (5.0f);
            colour = juce::Colour (0x55ff5555);
            character = '!';
        }
        else
        {
            icon.addEllipse (iconRect.toFloat());
            colour = Theme::fgBright.withMultipliedAlpha (0.2f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        }

        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (juce::Font ((float) iconRect.getHeight() * 0.9f, juce::Font::bold),
                              juce::String::charToString (character), (float) iconRect.getX(), (float) iconRect.getY(),
                              (float) iconRect.getWidth(), (float) iconRect.getHeight(), juce::Justification::centred,
                              1);
        // The character's outline is added to the path that already holds the triangle or circle.
        // With non-zero winding turned off, the area covered by both shapes counts as outside, so
        // the character appears as a hole that shows the background.
        glyphs.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);

        const auto& logo = resources->getWhiteVeskarLogoImage();
        // The image is invalid when its data was empty or did not decode. The logo is then left
        // out, but the text below still moves aside for the icon.
        if (logo.isValid())
        {
            g.drawImageAt (logo, alert.getWidth() - logo.getWidth(), 0);
            g.drawImageWithin (logo, 10, 10, alert.getWidth() - 20, 50, juce::RectanglePlacement::centred);
        }
        indent = alertTextIndentWithIcon;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text is drawn after the icon because the two can overlap: the icon may reach past x =
    // 100 while the text moves right by just 80. The width shrinks by the same indent, so the
    // right edge stays where it was.
    textLayout.draw (g, juce::Rectangle<int> (textArea.getX() + indent, textArea.getY(), textArea.getWidth() - indent,
                                              textArea.getHeight())
                            .toFloat());

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (0, 0, alert.getWidth(), alert.getHeight());
}

int LookAndFeelTK::getAlertBoxWindowFlags()
{
    return juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow;
}

int LookAndFeelTK::getAlertWindowButtonHeight()
{
    return 20;
}

juce::Font LookAndFeelTK::getAlertWindowMessageFont()
{
    return juce::Font (15.0f);
}

juce::Font LookAndFeelTK::getAlertWindowFont()
{
    return juce::Font (12.0f);
}

//==============================================================================
void LookAndFeelTK::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour,
                                              bool isOpen, bool)
{
    // The | 1 forces an odd size, so a one-pixel bar has a true middle row and column. A 12 px
    // area gives 8.4, rounded to 8 and made 9; the bars are then 9 / 2 + 1 = 5 long, start 2 px in
    // and lie on row or column 4. Areas above 16 px count as 16, which gives 11.
    const int s = juce::roundToInt (juce::jmin (16.0f, area.getWidth(), area.getHeight()) * 0.7f) | 1;
    const int x = (int) (area.getX() + (area.getWidth() - (float) s) / 2.0f);
    const int y = (int) (area.getY() + (area.getHeight() - (float) s) / 2.0f);
    const int barLength = s / 2 + 1;

    g.setColour (Theme::bg);
    g.fillRect (x, y, s, s);
    g.setColour (Theme::fgNormal);
    g.drawRect (x, y, s, s, 1);
    g.fillRect (x + (s - barLength) / 2, y + s / 2, barLength, 1);
    // A closed item gets the upright bar as well, turning the minus into a plus.
    if (! isOpen)
        g.fillRect (x + s / 2, y + (s - barLength) / 2, 1, barLength);
}

void LookAndFeelTK::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // No component is passed in, so the colours come from this look-and-feel's own table.
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    g.fillAll (background);
    g.setColour (background.withMultipliedBrightness (0.9f));
    for (int y = 0; y < height; y += 3)
        g.fillRect (0, y, width, 1);
    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (0.2f));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font LookAndFeelTK::getPopupMenuFont()
{
    return getStandardFontWithRelativeSize (1.5f);
}

void LookAndFeelTK::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY, int buttonW,
                                  int buttonH, juce::ComboBox& box)
{
    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));

    const auto outline = box.findColour (juce::ComboBox::outlineColourId);
    // Keyboard focus is shown by a thicker, brighter frame. A disabled box keeps the thin one even
    // if it has focus, and it also loses its arrow below.
    if (box.isEnabled() && box.hasKeyboardFocus (false))
    {
        g.setColour (outline.withMultipliedBrightness (1.3f));
        g.drawRect (0, 0, width, height, 2);
    }
    else
    {
        g.setColour (outline);
        g.drawRect (0, 0, width, height, 1);
    }

    if (box.isEnabled())
    {
        juce::Path arrow;
        // A downward triangle: the base covers the left 80% of the button area and the tip sits at
        // 40%, the middle of that base. For a 20 px wide button the base is 16 px and the tip is
        // at 8.
        arrow.addTriangle ((float) buttonX, (float) buttonY + 3.0f, (float) buttonX + 0.8f * (float) buttonW,
                           (float) buttonY + 3.0f, (float) buttonX + 0.4f * (float) buttonW,
                           (float) (buttonY + buttonH - 4));
        g.setColour (grey);
        g.fillPath (arrow);
    }
}

void LookAndFeelTK::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Leaves a nearly square area on the right for the arrow. In a 100 x 20 box the label is 100 +
    // 3 - 20 = 83 wide and ends at x = 84, which leaves 16 px. JUCE passes the area right of the
    // label to drawComboBox as the button, so this width also sets the arrow's size.
    label.setBounds (1, 1, box.getWidth() + 3 - box.getHeight(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

//==============================================================================
void LookAndFeelTK::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                      juce::Slider& slider)
{
    // A vertical bar gets a flat dark fill whatever its value, and neither a track nor a thumb.
    // The other linear styles go through the two calls below, background first so that the thumb
    // lies on top.
    if (style == juce::Slider::LinearBarVertical)
    {
        g.setColour (darkGrey.withBrightness (0.1f));
        g.fillRect (x, y, width, height);
        return;
    }
    drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
    drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void LookAndFeelTK::drawLinearSliderBackground (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                float minSliderPos, float maxSliderPos,
                                                const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // drawLinearSlider has already handled this style, so the test matters when the method is
    // called directly.
    if (style == juce::Slider::LinearBarVertical)
        return;
    if (style != juce::Slider::LinearHorizontal)
    {
        // Naming the V2 class skips the V3 version of this method, which would otherwise be the
        // inherited one. Only the horizontal style has the custom track below.
        juce::LookAndFeel_V2::drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                          style, slider);
        return;
    }
    if (width <= 0 || height <= 0)
        return;

    // Eleven ticks divide the width into ten equal parts, whatever the slider's value range is. At
    // x = 0 and width 202 the step is 20, so ticks fall at 1.5, 21.5 and so on up to 201.5;
    // numbers 0, 5 and 10 are the stronger ones. The added 0.5 centres a one-pixel line on a pixel
    // column instead of spreading it over two.
    const float step = (float) (width - 2) / 10.0f;
    for (int i = 0; i <= 10; ++i)
    {
        const bool major = i % 5 == 0;
        const float lineX = (float) juce::roundToInt ((float) x + 1.0f + (float) i * step) + 0.5f;
        g.setColour (grey.withAlpha (major ? 0.6f : 0.2f));
        g.drawLine (lineX, (float) y, lineX, (float) (y + height), major ? 1.5f : 1.0f);
    }

    const float trackY = (float) (y + height / 2 - 2);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.fillRoundedRectangle ((float) x, trackY, (float) width, 4.0f, 2.0f);

    const bool active = slider.isMouseOverOrDragging();
    g.setColour (
        slider.findColour (juce::Slider::rotarySliderFillColourId).withMultipliedBrightness (active ? 1.0f : 0.7f));
    // The filled part runs from the track's left end to the thumb: with x = 10 and sliderPos = 60
    // it starts at 10 and is 50 wide. A position left of the track gives width 0 and not a
    // negative one.
    g.fillRoundedRectangle (juce::jmin (sliderPos, (float) x), trackY, juce::jmax (sliderPos - (float) x, 0.0f), 4.0f,
                            2.0f);
}

void LookAndFeelTK::drawLinearSliderThumb (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, const juce::Slider::SliderStyle style, juce::Slider&)
{
    // Just these two styles get a pointer here; bars and sliders with two or three values return
    // without one.
    if (style != juce::Slider::LinearHorizontal && style != juce::Slider::LinearVertical)
        return;
    if (width <= 0 || height <= 0)
        return;

    const bool horizontal = style == juce::Slider::LinearHorizontal;
    // sliderPos is a coordinate along the direction of travel: x for a horizontal slider, y for a
    // vertical one. The other coordinate is the middle of the area.
    const float kx = horizontal ? sliderPos : (float) x + (float) width * 0.5f;
    const float ky = horizontal ? (float) y + (float) height * 0.5f : sliderPos;
    // Only x is offset by the radius: the pointer hangs below (or beside) the track.
    drawGlassPointer (g, kx - 5.0f, ky, 10.0f, grey, 0.1f, 0);
}

juce::Label* LookAndFeelTK::createSliderTextBox (juce::Slider& slider)
{
    // The slider takes ownership of the returned label and deletes it.
    return createTkStyleSliderTextBox (slider);
}

juce::Label* LookAndFeelTK::createTkStyleSliderTextBox (juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();
    const bool verticalBar = style == juce::Slider::LinearBarVertical;
    const bool bar = verticalBar || style == juce::Slider::LinearBar;

    // Both arms are cast to juce::Label* because the conditional operator needs a common type and
    // the two classes are different.
    juce::Label* label = verticalBar ? static_cast<juce::Label*> (new SliderLabelCompVerticalBar())
                                     : static_cast<juce::Label*> (new SliderLabelComp());
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::textColourId, Theme::fgNormal);
    if (verticalBar)
    {
        label->setColour (juce::Label::outlineColourId, juce::Colour (80, 80, 80));
        label->setFont (juce::Font (10.0f));
    }
    else
    {
        label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
        label->setFont (getStandardFontWithRelativeSize (1.0f));
    }
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    // These ids belong to the text editor that the label opens for typing: a label hands its
    // explicitly set colours on to its editor. The slider's colours are copied now, so a later
    // change on the slider needs a new text box. In the bar styles the box lies over the bar, and
    // alpha 0.7 lets the bar show through.
    label->setColour (juce::TextEditor::textColourId, slider.findColour (juce::Slider::textBoxTextColourId));
    label->setColour (juce::TextEditor::backgroundColourId,
                      slider.findColour (juce::Slider::textBoxBackgroundColourId).withAlpha (bar ? 0.7f : 1.0f));
    label->setColour (juce::TextEditor::outlineColourId, slider.findColour (juce::Slider::textBoxOutlineColourId));
    return label;
}

//==============================================================================
void LookAndFeelTK::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (juce::Colours::black.withAlpha (0.8f));

    juce::AttributedString s;
    s.setJustification (juce::Justification::left);
    s.append (text, juce::Font (12.0f), Theme::fgBright);
    juce::TextLayout layout;
    // Wraps at 300 px and evens out the line lengths, so a long tip does not end in one short word
    // on its own line.
    layout.createLayoutWithBalancedLineLengths (s, 300.0f);
    layout.draw (
        g, juce::Rectangle<float> (2.0f, 2.0f, (float) juce::jmax (width - 4, 0), (float) juce::jmax (height - 4, 0)));
}

void LookAndFeelTK::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const auto activeArea = button.getActiveArea();
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const auto bkg = button.getTabBackgroundColour();

    if (button.getToggleState())
    {
        // The gradient runs across the tab's depth, from its outer edge towards the content.
        juce::Point<float> from, to;
        const auto a = activeArea.toFloat();
        switch (orientation)
        {
        case juce::TabbedButtonBar::TabsAtBottom:
            from = a.getBottomLeft();
            to = a.getTopLeft();
            break;
        case juce::TabbedButtonBar::TabsAtLeft:
            from = a.getTopLeft();
            to = a.getTopRight();
            break;
        case juce::TabbedButtonBar::TabsAtRight:
            from = a.getTopRight();
            to = a.getTopLeft();
            break;
        case juce::TabbedButtonBar::TabsAtTop:
        default:
            from = a.getTopLeft();
            to = a.getBottomLeft();
            break;
        }
        g.setGradientFill (juce::ColourGradient (bkg.brighter (0.2f), from, bkg.darker (0.1f), to, false));
    }
    else
    {
        g.setColour (bkg);
    }
    g.fillRect (activeArea);

    g.setColour (button.findColour (juce::TabbedButtonBar::tabOutlineColourId));
    auto r = activeArea;
    // The side that touches the content gets no line, so the tab appears joined to it: tabs at the
    // top skip the bottom line, and tabs at the left skip the right one. removeFromTop and its
    // siblings shrink r as they go, so the lines do not overlap at the corners.
    if (orientation != juce::TabbedButtonBar::TabsAtBottom)
        g.fillRect (r.removeFromTop (1));
    if (orientation != juce::TabbedButtonBar::TabsAtTop)
        g.fillRect (r.removeFromBottom (1));
    if (orientation != juce::TabbedButtonBar::TabsAtRight)
        g.fillRect (r.removeFromLeft (1));
    if (orientation != juce::TabbedButtonBar::TabsAtLeft)
        g.fillRect (r.removeFromRight (1));

    const float alpha = button.isEnabled() ? ((isMouseOver || isMouseDown) ? 1.0f : 0.8f) : 0.3f;
    // The contrasting colour, dimmed to 0.8 when idle and 0.3 when disabled, is the fallback. A
    // text colour set on the bar comes first, then one set on this look-and-feel, and either
    // replaces the fallback together with its alpha.
    auto textColour = bkg.contrasting().withMultipliedAlpha (alpha);
    const int colourId =
        button.isFrontTab() ? juce::TabbedButtonBar::frontTextColourId : juce::TabbedButtonBar::tabTextColourId;
    auto& bar = button.getTabbedButtonBar();
    if (bar.isColourSpecified (colourId))
        textColour = bar.findColour (colourId);
    else if (isColourSpecified (colourId))
        textColour = findColour (colourId);

    const auto area = button.getTextArea().toFloat();
    // The text is laid out as if it were horizontal and turned afterwards, so a vertical bar swaps
    // the sides: a 30 x 100 text area gives length 100 and depth 30.
    float length = area.getWidth(), depth = area.getHeight();
    if (bar.isVertical())
        std::swap (length, depth);

    juce::TextLayout layout;
    createTabTextLayout (button, length, depth, textColour, layout);

    juce::AffineTransform transform;
    switch (orientation)
    {
    case juce::TabbedButtonBar::TabsAtLeft:
        // Turned a quarter anticlockwise and moved to the bottom left corner, so the text reads
        // upwards. For tabs at the right it turns clockwise from the top right corner and reads
        // downwards.
        transform =
            transform.rotated (juce::MathConstants<float>::pi * -0.5f).translated (area.getX(), area.getBottom());
        break;
    case juce::TabbedButtonBar::TabsAtRight:
        transform = transform.rotated (juce::MathConstants<float>::pi * 0.5f).translated (area.getRight(), area.getY());
        break;
    default:
        transform = transform.translated (area.getX(), area.getY());
        break;
    }
    // The transform affects whatever is drawn with g from here on, so the background and the
    // outlines have to be finished first.
    g.addTransform (transform);
    layout.draw (g, juce::Rectangle<float> (length, depth));
}

//==============================================================================
void LookAndFeelTK::drawPropertyPanelSectionHeader (juce::Graphics& g, const juce::String& name, bool isOpen, int width,
                                                    int height)
{
    // For a 24 px header the box area is 18 px with an indent of 3, and the text starts at 6 + 18
    // + 2 = 26. The plus/minus box centres its own smaller square of 11 px inside that area.
    const float boxSize = 0.75f * (float) height;
    const float indent = ((float) height - boxSize) / 2.0f;
    drawTreeviewPlusMinusBox (g, {indent, indent, boxSize, boxSize}, juce::Colours::white, isOpen, false);

    const int textX = (int) (2.0f * indent + boxSize + 2.0f);
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (0.7f * (float) height, juce::Font::bold));
    g.drawText (name, textX, 0, width - textX - 4, height, juce::Justification::centredLeft, true);
}

void LookAndFeelTK::drawPropertyComponentBackground (juce::Graphics& g, int width, int height,
                                                     juce::PropertyComponent& component)
{
    g.setColour (component.findColour (juce::PropertyComponent::backgroundColourId));
    // The last pixel row is left unpainted, so whatever lies behind shows as a thin line between
    // properties.
    g.fillRect (0, 0, width, height - 1);
}

void LookAndFeelTK::drawPropertyComponentLabel (juce::Graphics& g, int, int, juce::PropertyComponent& component)
{
    g.setColour (component.findColour (juce::PropertyComponent::labelTextColourId)
                     .withMultipliedAlpha (component.isEnabled() ? 1.0f : 0.6f));
    g.setFont (11.0f);
    const auto r = getPropertyComponentContentPosition (component);
    // The label's row and width come from the value's rectangle. With the value at x = 150 the
    // name starts at 3, is 145 wide and ends at 148, 2 px before the value.
    g.drawFittedText (component.getName(), 3, r.getY(), r.getX() - 5, r.getHeight(), juce::Justification::centredLeft,
                      2);
}

juce::Rectangle<int> LookAndFeelTK::getPropertyComponentContentPosition (juce::PropertyComponent& component)
{
    // A 400 x 25 row gives x 150, y 1, width 249 and height 22. This leaves one pixel free at the
    // right and two at the bottom, one of them the unpainted separator row.
    return {propertyNameColumnWidth, 1, component.getWidth() - propertyNameColumnWidth - 1, component.getHeight() - 3};
}

//==============================================================================
void LookAndFeelTK::drawEmbossedRect (juce::Graphics& g, float, float, float w, float h)
{
    // The order makes the bevel: a grey frame first, then lighter lines along the top and left
    // edges, and the dark bottom and right lines last, so that they cover the ends of the light
    // ones. It looks lit from the top left.
    g.setColour (juce::Colour (0xff505050));
    g.drawRect (0.0f, 0.0f, w, h, 3.0f);
    g.setColour (juce::Colour (0xffa0a0a0));
    g.drawLine (0.0f, 0.0f, w, 0.0f, 1.0f);
    g.setColour (juce::Colour (0xff909090));
    g.drawLine (0.0f, 0.0f, 0.0f, h, 1.0f);
    g.setColour (juce::Colour (0xff808080));
    g.drawLine (1.0f, 1.0f, w, 1.0f, 1.0f);
    g.drawLine (1.0f, 1.0f, 1.0f, h, 1.0f);
    g.setColour (juce::Colour (0xff303030));
    g.drawLine (0.0f, h, w, h, 3.0f);
    g.drawLine (w, 0.0f, w, h, 3.0f);
}
} // namespace tkf
