#include "LookAndFeel/Theme.h"

#include "CranberryModule.h"

namespace tkf::Theme
{
juce::Colour fgBright;
juce::Colour fgNormal;
juce::Colour bg;
juce::Colour accent;
juce::Colour bgSelectedItem;
juce::Colour bgDarker;
} // namespace tkf::Theme

namespace
{
// Runs with this file's own static set-up, so any program that reads a theme colour links
// this file and gets the colours set before main.
const bool moduleInitialised = (tkf::initialiseCranberryModule(), true);
} // namespace
