#include "Controls/LabelTK.h"

namespace tkf
{
LabelTK::LabelTK() : juce::Label ({}, {}) {}

LabelTK::~LabelTK() = default;

void LabelTK::setChildComponent (std::unique_ptr<juce::Component> newChild)
{
    child = std::move (newChild);
    if (child != nullptr)
    {
        addAndMakeVisible (*child);
        resized();
    }
}

void LabelTK::resized()
{
    // Deliberately not the framework label's resizing: the label's own editor is not used here.
    if (child != nullptr)
        child->setSize (getWidth(), getHeight());
}

void LabelTK::componentMovedOrResized (juce::Component& component, bool, bool)
{
    const auto fontHeight = getLookAndFeel().getLabelFont (*this).getHeight();
    setSize (component.getWidth(), juce::roundToInt (fontHeight) + 8);
    setTopLeftPosition (component.getX(), component.getBottom() - 3);
}
} // namespace tkf
