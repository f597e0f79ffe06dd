#pragma once

#include "Controls/LabelTK.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tkf
{
/** The kit's slider: shows its value as decibels, a percentage of its range, a note name or
    a plain number with units, reads such text back, and lights up an attached label while
    the mouse is over it. Hooks, when set, replace both conversions.

    The attached label is not owned (it is forgotten if it is deleted first); a value pop-up,
    when installed, is owned and shown while dragging. Message thread only.
*/
class SliderBase : public juce::Slider
{
public:
    /** A small text strip shown over the slider while it is dragged, hidden 750 ms after the
        last drag step. */
    class ValuePopup : public juce::Component, private juce::Timer
    {
    public:
        ValuePopup();
        void setText (const juce::String&);
        const juce::String& getText() const noexcept { return text; }
        /** Shows the pop-up and hides it again after the period, unless called again. */
        void showFor (int milliseconds);
        void paint (juce::Graphics&) override;

    private:
        void timerCallback() override;
        juce::String text;
    };

    SliderBase();
    ~SliderBase() override;

    void setDecibelMode (bool on) noexcept { decibelMode = on; }
    void setPercentageMode (bool on) noexcept { percentageMode = on; }
    void setZeroShowsOff (bool on) noexcept { zeroShowsOff = on; }
    void setNoteMode (bool on) noexcept { noteMode = on; }
    void setTextHook (std::function<juce::String (double)> hook) { textHook = std::move (hook); }
    void setValueHook (std::function<double (const juce::String&)> hook) { valueHook = std::move (hook); }
    void setUnits (const juce::String& newUnits) { units = newUnits; }
    void setDecimalPlaces (int places) noexcept { decimalPlaces = places; }
    /** Dial markings and the value ring of a knob start from the middle of the range. */
    void setCentreOrigin (bool on) noexcept { centreOrigin = on; }
    bool isCentreOrigin() const noexcept { return centreOrigin; }

    /** Remembers the label to light up (not owned). */
    void setAttachedLabel (LabelTK*);
    /** Installs (or with null removes) the pop-up shown while dragging. */
    void setValuePopup (std::unique_ptr<ValuePopup>);
    ValuePopup* getValuePopup() const noexcept { return valuePopup.get(); }

    /** Sets the value from text without notifying listeners. */
    void setStringValue (const juce::String&);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    double getValueFromText (const juce::String&) override;
    juce::String getTextFromValue (double) override;

private:
    juce::String plainNumberText (double) const;

    bool decibelMode = false, percentageMode = false, zeroShowsOff = false, noteMode = false;
    std::function<juce::String (double)> textHook;
    std::function<double (const juce::String&)> valueHook;
    juce::String units;
    int decimalPlaces = 1;
    bool centreOrigin = false;
    juce::Component::SafePointer<LabelTK> attachedLabel;
    std::unique_ptr<ValuePopup> valuePopup;
};
} // namespace tkf
