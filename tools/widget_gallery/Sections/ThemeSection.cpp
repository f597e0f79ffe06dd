/*
 * Paints a list of the theme's colours as filled swatches with their names beside them. All the
 * work happens in paint(), which reads the colours afresh each time and keeps no state between
 * calls.
 */
#include "Sections.h"

#include "LookAndFeel/Theme.h"

namespace gallery
{
namespace
{
/** Swatches of the theme colours with their names. */
class ThemeSwatches : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        const std::pair<const char*, juce::Colour> swatches[] = {
            {"fgBright", tkf::Theme::fgBright},
            {"fgNormal", tkf::Theme::fgNormal},
            {"bg", tkf::Theme::bg},
            {"bgDarker", tkf::Theme::bgDarker},
            {"accent", tkf::Theme::accent},
            {"bgSelectedItem", tkf::Theme::bgSelectedItem},
        };
        auto area = getLocalBounds().reduced (4);
        // The 6 is the number of swatches and must follow the list. Rows shrink to fit a low area:
        // 120 px gives 20 px each, while 168 px or more gives the full 28.
        const int rowHeight = juce::jmin (28, area.getHeight() / 6);
        for (auto& [name, colour] : swatches)
        {
            auto row = area.removeFromTop (rowHeight).reduced (0, 2);
            auto swatch = row.removeFromLeft (60);
            g.setColour (colour);
            g.fillRect (swatch);
            // The grey outline keeps a swatch visible when its colour is close to the background.
            g.setColour (juce::Colours::grey);
            g.drawRect (swatch);
            g.setColour (tkf::Theme::fgNormal);
            g.setFont (12.0f);
            g.drawText (name, row.withTrimmedLeft (8), juce::Justification::centredLeft);
        }
    }
};
} // namespace

GallerySection themeSection()
{
    return {"theme colours", [] { return std::make_unique<ThemeSwatches>(); }};
}
} // namespace gallery
