/*
 * Shows ten Font Awesome glyphs as child components in a row and paints two larger ones straight
 * onto the section below them. The children are created once with colours taken in rotation and
 * are placed by resized(), while paint() handles the large pair.
 */
#include "Sections.h"

#include "Icons/FontAwesomeIcons.h"

namespace gallery
{
namespace
{
/** A row of Font Awesome icons in a few colours and sizes. */
class Icons : public juce::Component
{
public:
    Icons()
    {
        const int codePoints[] = {0xf001, 0xf04b, 0xf04c, 0xf04d, 0xf07b, 0xf0c7, 0xf013, 0xf002, 0xf004, 0xf1de};
        // The modulo cycles through the four colours, so icon 4 starts again with the first and
        // icon 9 gets the second.
        for (size_t i = 0; i < std::size (codePoints); ++i)
            addAndMakeVisible (
                icons.add (new tkf::FontAwesomeIcons::IconComponent (codePoints[i], colours[i % colours.size()])));
    }

    void resized() override
    {
        auto row = getLocalBounds().reduced (6).removeFromTop (36);
        for (auto* icon : icons)
            icon->setBounds (row.removeFromLeft (36).reduced (2));
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colour (0xffc0c0c0));
        // The icon row takes the top 36 px of the same reduced area, so trimming 60 leaves a gap
        // of 24 px above the large icons.
        auto area = getLocalBounds().reduced (6).withTrimmedTop (60).removeFromTop (80).toFloat();
        tkf::FontAwesomeIcons::drawIcon (g, 0xf001, area.removeFromLeft (80));
        g.setColour (juce::Colour (0xffffff00));
        tkf::FontAwesomeIcons::drawIconRotated (g, 0xf04b, area.removeFromLeft (80), 0.5f);
    }

private:
    const std::vector<juce::Colour> colours{juce::Colour (0xffffffff), juce::Colour (0xffc0c0c0),
                                            juce::Colour (0xffffff00), juce::Colour (0xff884c4f)};
    juce::OwnedArray<tkf::FontAwesomeIcons::IconComponent> icons;
};
} // namespace

GallerySection iconsSection()
{
    return {"icons", [] { return std::make_unique<Icons>(); }};
}
} // namespace gallery
