/*
 * Gives a rotary slider a look-and-feel of its own and sends each setting down one path: store the
 * value, drop the cached geometry if the value shapes it, then repaint. The look-and-feel pulls
 * the settings from the knob while painting, so nothing is pushed to it here.
 */
#include "Controls/Knob.h"

#include "Controls/KnobLaf.h"

namespace tkf
{
Knob::Knob()
{
    auto* laf = new KnobLaf();
    knobLaf = laf;
    setLookAndFeel (laf);
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
}

Knob::~Knob()
{
    // Detach before deleting, since a component must not be left pointing at a dead look-and-feel.
    setLookAndFeel (nullptr);
    // The look-and-feel is also a DeletedAtShutdown object: delete it only if the shutdown
    // sweep has not already done so.
    auto* laf = knobLaf.get();
    knobLaf = nullptr;
    delete laf;
}

KnobLaf* Knob::getKnobLaf() const
{
    return dynamic_cast<KnobLaf*> (knobLaf.get());
}

juce::Rectangle<int> Knob::getKnobArea() const
{
    // Before the first paint the stored area is still empty, so the result is an empty rectangle
    // then too.
    if (auto* laf = getKnobLaf())
        return laf->getGeometry().knobArea.getSmallestIntegerContainer();
    return {};
}

template <typename T> void Knob::change (T& setting, T value, bool affectsGeometry)
{
    setting = value;
    if (affectsGeometry)
        if (auto* laf = getKnobLaf())
            laf->invalidateGeometry();
    repaint();
}

void Knob::setBodyInset (float v)
{
    change (bodyInset, v, true);
}

void Knob::setPointerThicknessFactor (float v)
{
    change (pointerThicknessFactor, v, true);
}

void Knob::setRingProportion (float v)
{
    change (ringProportion, v, true);
}

void Knob::setLightingOpacity (float v)
{
    change (lightingOpacity, v, false);
}

void Knob::setShadowLength (float v)
{
    change (shadowLength, v, true);
}

void Knob::setGrip (bool v)
{
    change (grip, v, true);
}

void Knob::setFlat (bool v)
{
    change (flat, v, false);
}

void Knob::setBodyColour (juce::Colour v)
{
    change (bodyColour, v, false);
}

void Knob::setMarkingsColour (juce::Colour v)
{
    change (markingsColour, v, false);
}

void Knob::setRing (bool v)
{
    change (ring, v, true);
}

void Knob::setRingSpacing (float v)
{
    change (ringSpacing, v, true);
}

} // namespace tkf
