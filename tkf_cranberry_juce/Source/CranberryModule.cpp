/*
 * Fills in the shared theme colours on the first call, with a static flag guarding against a
 * second pass.
 */
#include "CranberryModule.h"

#include "LookAndFeel/Theme.h"

namespace tkf
{
void initialiseCranberryModule()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    Theme::fgBright = juce::Colour (0xffffffff);
    Theme::fgNormal = juce::Colour (0xffc0c0c0);
    Theme::bg = juce::Colour (0xff2e2d2c);
    Theme::accent = juce::Colour (0xffffff00);
    Theme::bgSelectedItem = juce::Colour (0xff884c4f);
    // Derived from bg, so bg must be assigned first.
    Theme::bgDarker = Theme::bg.withMultipliedBrightness (0.7f);
}
} // namespace tkf
