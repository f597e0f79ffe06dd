#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tkf
{
class DataChannelView;

/** The value axis beside a channel view: round values of the source's range with their labels,
    under the source's name. While the mouse is over it the view shows its tick lines.
    Rebuilds its ticks on resize only. Message thread only.
*/
class DataChannelVerticalAxis : public juce::Component
{
public:
    struct Tick
    {
        int y = 0; ///< pixels below the top margin
        juce::String label;
    };

    explicit DataChannelVerticalAxis (DataChannelView&);

    const juce::Array<Tick>& getTicks() const noexcept { return ticks; }
    /** The strip above the ticks where the title goes. */
    void setTopMargin (int margin) noexcept { topMargin = margin; }

    int getMaxTicksForHeight() const;
    double roundUpToNearest (double value, double step) const;
    double getTickInterval (int maxTicks, double range) const;
    /** Without the view's vertical zoom. */
    float getYPositionForValue (float value) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    juce::Array<Tick> ticks;
    DataChannelView& view;
    int topMargin = 0;
};
} // namespace tkf
