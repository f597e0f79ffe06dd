/*
 * Lays out fourteen push buttons in a grid of four columns: first one per outline without a light,
 * then six that show the light styles. Each goes through add(), which applies shape, light,
 * blinking and initial state before the button becomes visible. The buttons can be clicked on and
 * off.
 */
#include "Sections.h"

#include "Controls/PushButton.h"

namespace gallery
{
namespace
{
/** Push buttons of every outline and every light style; one of them blinks. */
class PushButtons : public juce::Component
{
public:
    PushButtons()
    {
        const char* shapeNames[] = {"Rect", "Round", "Back", "Play", "Tag", "Next", "Curve", "Bend"};
        // The loop counter is passed on as the shape number and also picks the name, so the names
        // must stay in the order of the shape values and match the loop's count.
        for (int shape = 0; shape < 8; ++shape)
            add (shapeNames[shape], shape, tkf::PushButton::noLight, false, false);

        add ("Dot", tkf::PushButton::roundedRectangle, tkf::PushButton::dotLight, true, false);
        add ("Dot Off", tkf::PushButton::roundedRectangle, tkf::PushButton::dotLight, false, false);
        add ("Bar", tkf::PushButton::rectangle, tkf::PushButton::barLight, true, false);
        add ("Lit", tkf::PushButton::roundedRectangle, tkf::PushButton::litText, true, false);
        add ("Record Take", tkf::PushButton::roundedRectangle, tkf::PushButton::dotLight, true, true);
        add ("Loop", tkf::PushButton::tagRight, tkf::PushButton::dotLight, true, false);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (4);
        const int columns = 4;
        const int cellWidth = area.getWidth() / columns;
        for (int i = 0; i < buttons.size(); ++i)
        {
            // Fills row by row: button 9 lands in column 1, row 2, which is 88 px below the top.
            const juce::Rectangle<int> cell (area.getX() + (i % columns) * cellWidth, area.getY() + (i / columns) * 44,
                                             cellWidth, 44);
            buttons[i]->setBounds (cell.reduced (4, 5));
        }
    }

private:
    void add (const juce::String& text, int shape, int lightStyle, bool on, bool blink)
    {
        auto* b = buttons.add (new tkf::PushButton (text));
        b->setButtonText (text);
        b->setShape (shape);
        b->setLightStyle (lightStyle);
        b->setBlink (blink);
        b->setClickingTogglesState (true);
        // Sets the starting state without calling any click or state listeners.
        b->setToggleState (on, juce::dontSendNotification);
        // The blink colour is applied last, so a blinking bar light would be red.
        if (lightStyle == tkf::PushButton::barLight)
            b->setLightColour (juce::Colour (0xff30d0ff));
        if (blink)
            b->setLightColour (juce::Colour (0xffff3030));
        addAndMakeVisible (b);
    }

    juce::OwnedArray<tkf::PushButton> buttons;
};
} // namespace

GallerySection pushButtonsSection()
{
    return {"push buttons", [] { return std::make_unique<PushButtons>(); }};
}
} // namespace gallery
