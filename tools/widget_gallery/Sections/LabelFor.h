#pragma once

#include "Controls/LabelTK.h"
#include "Controls/SliderBase.h"

namespace gallery
{
/** Adds a kit label under the slider (in the slider's parent), lit while the mouse is over it. */
inline tkf::LabelTK* addLabelFor (juce::Component& parent, tkf::SliderBase& slider, const juce::String& name,
                                  juce::OwnedArray<tkf::LabelTK>& labels)
{
    auto* label = labels.add (new tkf::LabelTK());
    label->setText (name, juce::dontSendNotification);
    label->setJustificationType (juce::Justification::centred);
    parent.addAndMakeVisible (label);
    label->attachToComponent (&slider, false);
    slider.setAttachedLabel (label);
    return label;
}
} // namespace gallery
