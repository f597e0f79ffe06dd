/*
 * Works out round tick values for a source's range and draws them as labelled lines. resized()
 * gets a tick limit from the height and a step from the range, then walks down from the top value,
 * storing rows and labels. paint() only draws what was stored, and hovering hands this axis to the
 * view, which reads the same ticks.
 */
#include "DataChannelVerticalAxis.h"

#include "DataChannelView.h"
#include "LookAndFeel/Theme.h"

#include <cmath>

namespace tkf
{
namespace
{
constexpr int pixelsPerTick = 30;
}

DataChannelVerticalAxis::DataChannelVerticalAxis (DataChannelView& v) : view (v) {}

int DataChannelVerticalAxis::getMaxTicksForHeight() const
{
    return getHeight() / pixelsPerTick;
}

double DataChannelVerticalAxis::roundUpToNearest (double value, double step) const
{
    // With a step of 5, the value 7 leaves 2 and becomes 10, while 10 stays as it is.
    const double remainder = std::fmod (value, step);
    return remainder == 0.0 ? value : value - remainder + step;
}

double DataChannelVerticalAxis::getTickInterval (int maxTicks, double range) const
{
    // Needs a positive range and at least one tick, which resized() checks. For 6 ticks over 100,
    // x is about 16.7 and p is 10; the candidates are 20 and 50, and 20 wins.
    const double x = range / maxTicks;
    const double p = std::pow (10.0, std::floor (std::log10 (x)));
    return std::min (roundUpToNearest (x, p), roundUpToNearest (x, 5.0 * p));
}

float DataChannelVerticalAxis::getYPositionForValue (float value) const
{
    // The view must have a source whose range isn't zero. The maximum maps to 0 and the minimum to
    // the height below the top margin.
    auto* source = view.getSource();
    const auto h = (float) (getHeight() - topMargin);
    const double minimum = source->getMinimumValue(), maximum = source->getMaximumValue();
    return h - (float) ((value - minimum) / (maximum - minimum)) * h;
}

void DataChannelVerticalAxis::resized()
{
    if (topMargin >= getHeight())
        return;
    auto* source = view.getSource();
    const int maxTicks = getMaxTicksForHeight();
    const double range = source != nullptr ? std::abs (source->getMaximumValue() - source->getMinimumValue()) : 0.0;
    // No room for a tick, or no range to divide: no ticks (and no division by zero).
    if (maxTicks < 1 || ! (range > 0.0) || ! std::isfinite (range))
    {
        ticks.clear();
        return;
    }
    const double step = getTickInterval (maxTicks, range);
    // Starts at or above the maximum, so the first row may be negative and is then left out. For a
    // range of 0 to 95 and a step of 20, the walk tries 100, stores 80, 60, 40 and 20, and stops
    // at 0, which falls on the bottom edge.
    double v = roundUpToNearest (source->getMaximumValue(), step);
    ticks.clear();
    const auto bottom = (float) (getHeight() - topMargin);
    for (float y = getYPositionForValue ((float) v); y < bottom; y = getYPositionForValue ((float) v))
    {
        if (y >= 0.0f)
            ticks.add ({juce::roundToInt (y), juce::String (v)});
        const double next = v - step;
        if (! (next < v)) // values so large that the step no longer counts
            break;
        v = next;
    }
}

void DataChannelVerticalAxis::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::grey);
    g.setFont (12.0f);
    if (auto* source = view.getSource())
        g.drawText (source->getName(), 0, 0, getWidth(), topMargin, juce::Justification::right, true);
    for (auto& tick : ticks)
    {
        // Tick rows exclude the margin, so it is added back; the half pixel centres the line on
        // one pixel row.
        const float y = (float) (topMargin + tick.y) + 0.5f;
        g.setColour (Theme::bg.contrasting (0.2f));
        g.drawLine (0.0f, y, (float) getWidth(), y, 1.0f);
        g.setColour (Theme::fgNormal);
        g.drawText (tick.label, 0, (int) y + 2, getWidth(), 12, juce::Justification::right, false);
        g.setColour (juce::Colours::grey);
        g.drawLine ((float) getWidth() - 4.0f, y, (float) getWidth(), y, 1.0f);
    }
}

void DataChannelVerticalAxis::mouseEnter (const juce::MouseEvent&)
{
    view.highlight (this);
}

void DataChannelVerticalAxis::mouseExit (const juce::MouseEvent&)
{
    view.removeHighlight();
}
} // namespace tkf
