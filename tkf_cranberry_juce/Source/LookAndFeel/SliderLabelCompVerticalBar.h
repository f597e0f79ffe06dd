#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tkf
{
/** The text box of vertical bar sliders: brightens with an outline while the mouse is over
    it; a wheel turn over it does nothing. Owned by its slider; message thread only. */
class SliderLabelCompVerticalBar : public juce::Label
{
public:
    SliderLabelCompVerticalBar();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
};
} // namespace tkf
