/*
 * Paints a tooltip, a popup menu and an alert box by calling the current look-and-feel's drawing
 * methods directly, so no window opens. The constructor prepares what the alert drawing needs: an
 * AlertWindow that is never shown and a finished text layout. paint() then divides the area and
 * routes each drawing through drawAt(), which gives it its own origin and clip region.
 */
#include "Sections.h"

#include <memory>

namespace gallery
{
namespace
{
/** The drawings of a tooltip, a popup menu's background and an alert box, side by side,
    made by the current look-and-feel without opening any of them. */
class Popups : public juce::Component
{
public:
    Popups()
    {
        alert = std::make_unique<juce::AlertWindow> ("Missing samples",
                                                     "3 samples of this pack could not be found on disk.",
                                                     juce::MessageBoxIconType::WarningIcon);
        alert->setSize (360, 130);
        juce::AttributedString text;
        // drawAlertBox() takes its message as a separate layout, so the text appears here as well
        // as in the window and both need changing together. It is laid out once, wrapped at 240
        // px.
        text.append ("3 samples of this pack could not be found on disk.", juce::Font (15.0f), juce::Colours::white);
        alertText.createLayout (text, 240.0f);
    }

    void paint (juce::Graphics& g) override
    {
        auto& laf = getLookAndFeel();
        auto area = getLocalBounds().reduced (4);

        auto top = area.removeFromTop (110);
        auto tip = top.removeFromLeft (180).withHeight (40);
        drawAt (g, tip, [&] { laf.drawTooltip (g, "Drag a sample onto a track to use it", tip.getWidth(), 40); });

        auto menu = top.withTrimmedLeft (12);
        drawAt (g, menu,
                [&]
                {
                    laf.drawPopupMenuBackground (g, menu.getWidth(), menu.getHeight());
                    // The rows start at y = 4, 26 and 48, so the test for 26 highlights the second
                    // one, "Rename". Changing the start or the row height means changing that
                    // test.
                    int y = 4;
                    for (auto* item : {"Reveal in folder", "Rename", "Delete"})
                    {
                        juce::Rectangle<int> row (0, y, menu.getWidth(), 22);
                        laf.drawPopupMenuItem (g, row, false, true, y == 26, false, false, item, {}, nullptr, nullptr);
                        y += 22;
                    }
                });

        area.removeFromTop (10);
        const auto box = area.withSize (juce::jmin (area.getWidth(), alert->getWidth()),
                                        juce::jmin (area.getHeight(), alert->getHeight()));
        alert->setSize (box.getWidth(), box.getHeight());
        drawAt (g, box,
                [&] {
                    // The text area begins 64 px down, below the title. In a full 360 by 130 box
                    // it measures 340 by 60.
                    laf.drawAlertBox (g, *alert, {10, 64, box.getWidth() - 20, box.getHeight() - 70}, alertText);
                });
    }

private:
    // Lets paint() draw as if area began at 0, 0. The clip is set before the origin moves because
    // area is in the component's coordinates. The saved state restores both, along with colour and
    // font, when the function returns.
    template <typename Paint> static void drawAt (juce::Graphics& g, juce::Rectangle<int> area, Paint&& paint)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        g.setOrigin (area.getPosition());
        paint();
    }

    std::unique_ptr<juce::AlertWindow> alert;
    juce::TextLayout alertText;
};
} // namespace

GallerySection popupsSection()
{
    return {"tooltip, popup menu, alert", [] { return std::make_unique<Popups>(); }};
}
} // namespace gallery
