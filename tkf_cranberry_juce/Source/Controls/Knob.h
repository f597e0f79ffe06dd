#pragma once

#include "Controls/SliderBase.h"

namespace tkf
{
class KnobLaf;

/** The kit's rotary control: a SliderBase that owns its own KnobLaf and carries the settings
    that shape the drawing (body, pointer, dial markings, value ring; flat or
    three-dimensional finish).

    The knob deletes its look-and-feel exactly once: if the framework's shutdown sweep deleted
    it first, the knob finds it gone and leaves it. A setting changed after the first paint
    takes effect at the next paint (the geometry and cached shadows are rebuilt). Message
    thread only.
*/
class Knob : public SliderBase
{
public:
    Knob();
    ~Knob() override;

    void setBodyInset (float);
    void setPointerThicknessFactor (float);
    void setRingProportion (float);
    void setLightingOpacity (float);
    void setShadowLength (float);
    void setGrip (bool);
    void setFlat (bool);
    void setBodyColour (juce::Colour);
    void setMarkingsColour (juce::Colour);
    void setRing (bool);
    void setRingSpacing (float);

    float getBodyInset() const noexcept { return bodyInset; }
    float getPointerThicknessFactor() const noexcept { return pointerThicknessFactor; }
    float getRingProportion() const noexcept { return ringProportion; }
    float getLightingOpacity() const noexcept { return lightingOpacity; }
    float getShadowLength() const noexcept { return shadowLength; }
    bool hasGrip() const noexcept { return grip; }
    bool isFlat() const noexcept { return flat; }
    juce::Colour getBodyColour() const noexcept { return bodyColour; }
    juce::Colour getMarkingsColour() const noexcept { return markingsColour; }
    bool hasRing() const noexcept { return ring; }
    float getRingSpacing() const noexcept { return ringSpacing; }

    /** The knob area of the last paint, as the smallest integer rectangle holding it. */
    juce::Rectangle<int> getKnobArea() const;

    /** The knob's own look-and-feel; null once the framework's shutdown sweep deleted it. */
    KnobLaf* getKnobLaf() const;

private:
    /** Stores a setting and repaints; a setting that shapes the geometry rebuilds it. */
    template <typename T> void change (T& setting, T value, bool affectsGeometry);

    float bodyInset = 0.0f;
    float pointerThicknessFactor = 1.2f;
    float ringProportion = 0.12f;
    float lightingOpacity = 0.5f;
    float shadowLength = 0.75f;
    bool grip = false;
    bool flat = true;
    juce::Colour bodyColour{0xff333333};
    juce::Colour markingsColour{0xff808080};
    bool ring = true;
    float ringSpacing = 1.2f;
    juce::WeakReference<juce::LookAndFeel> knobLaf;
};
} // namespace tkf
