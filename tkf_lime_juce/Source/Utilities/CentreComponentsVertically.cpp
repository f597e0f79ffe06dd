/*
 * Shifts a group of components by one common offset, so their spacing stays the same.
 */
#include "Utilities/CentreComponentsVertically.h"

namespace tkf
{
void centreComponentsVertically (std::vector<juce::Component*> components, const juce::Rectangle<int>& area)
{
    if (components.empty())
        return;

    int top = 0, bottom = 0;
    for (auto* c : components)
    {
        top = juce::jmin (top, c->getY());
        bottom = juce::jmax (bottom, c->getBottom());
    }
    if (top == bottom || area.getHeight() < bottom - top)
        return;

    // A span of 0 to 40 in an area at y 10 with height 100 puts the first component at 10 + 30 =
    // 40.
    const int shift = area.getY() + (area.getHeight() + top - bottom) / 2 - components.front()->getY();
    for (auto* c : components)
        c->setTopLeftPosition (c->getX(), c->getY() + shift);
}
} // namespace tkf
