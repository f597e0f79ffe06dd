/*
 * Decides on a narrow layout from the whole window's width, not from the component's own.
 */
#include "SvCompactView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sv
{
bool isCompactView (const juce::Component* component)
{
    if (component == nullptr)
        return false;
    const auto* top = component->getTopLevelComponent();
    return top != nullptr && top->getWidth() < 700;
}
} // namespace Sv
