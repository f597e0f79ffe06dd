#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tkf
{
/** The kit's label for a control: attached with attachToComponent, it sits just below the
    control (overlapping its bottom 3 pixels) at the control's width and follows it.
    It may own one child component kept at its full size. Message thread only. */
class LabelTK : public juce::Label
{
public:
    LabelTK();
    ~LabelTK() override;

    /** Gives the label a child component, kept at the label's size (null removes it). */
    void setChildComponent (std::unique_ptr<juce::Component>);
    juce::Component* getChildComponent() const noexcept { return child.get(); }

    /** Kept for callers of the kit's older interface; it has no effect. */
    void setLabelInvert (bool) {}

    void resized() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

private:
    std::unique_ptr<juce::Component> child;
};
} // namespace tkf
