#pragma once

namespace juce
{
class Component;
}

namespace Sv
{
/** True when the component's top-level window is narrower than 700 pixels; false for a
    null component or one without a top-level component. Message thread. */
bool isCompactView (const juce::Component* component);
} // namespace Sv
