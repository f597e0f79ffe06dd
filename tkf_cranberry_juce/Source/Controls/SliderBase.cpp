/*
 * Turns a slider's value into text and back, and handles the hover label and drag pop-up.
 * getTextFromValue() and getValueFromText() each ask their hook first, then try the display modes
 * in a fixed order and end with a plain number. Dragging lets juce::Slider update the value before
 * the pop-up is placed, filled through getTextFromValue() and given a fresh timeout.
 */
#include "Controls/SliderBase.h"

#include "LookAndFeel/Theme.h"
#include "Pitch.h"

#include <cmath>

namespace tkf
{
namespace
{
constexpr int popupPeriodMs = 750;
constexpr int popupHeight = 14;
} // namespace

SliderBase::ValuePopup::ValuePopup()
{
    // Mouse events pass through to the slider beneath, so the pop-up can't interrupt the drag that
    // shows it.
    setInterceptsMouseClicks (false, false);
}

void SliderBase::ValuePopup::setText (const juce::String& newText)
{
    if (text != newText)
    {
        text = newText;
        repaint();
    }
}

void SliderBase::ValuePopup::showFor (int milliseconds)
{
    setVisible (true);
    // Starting a running juce::Timer restarts its countdown, so a steady drag keeps postponing the
    // hiding.
    startTimer (milliseconds);
}

void SliderBase::ValuePopup::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.8f));
    g.setColour (Theme::fgBright);
    g.setFont (11.0f);
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}

void SliderBase::ValuePopup::timerCallback()
{
    // A juce::Timer repeats until stopped; one tick is enough to hide the pop-up.
    stopTimer();
    setVisible (false);
}

SliderBase::SliderBase() = default;

SliderBase::~SliderBase() = default;

void SliderBase::setAttachedLabel (LabelTK* label)
{
    attachedLabel = label;
}

void SliderBase::setValuePopup (std::unique_ptr<ValuePopup> popup)
{
    // The move destroys any earlier pop-up. The new one is added hidden and appears at the first
    // drag step.
    valuePopup = std::move (popup);
    if (valuePopup != nullptr)
        addChildComponent (*valuePopup);
}

void SliderBase::setStringValue (const juce::String& text)
{
    setValue (getValueFromText (text), juce::dontSendNotification);
}

void SliderBase::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    if (auto* label = attachedLabel.getComponent())
    {
        label->setColour (juce::Label::textColourId, Theme::fgBright);
        label->repaint();
    }
}

void SliderBase::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    if (auto* label = attachedLabel.getComponent())
    {
        label->setColour (juce::Label::textColourId, Theme::fgNormal);
        label->repaint();
    }
}

void SliderBase::mouseDrag (const juce::MouseEvent& e)
{
    juce::Slider::mouseDrag (e);
    if (valuePopup == nullptr)
        return;

    auto area = getLocalBounds().reduced (2);
    // Centres a 14 pixel strip: a slider 40 high leaves an area of 36, so 11 goes from top and
    // bottom.
    const int trim = (area.getHeight() - popupHeight) / 2;
    valuePopup->setBounds (area.withTrimmedTop (trim).withTrimmedBottom (trim));
    valuePopup->toFront (false);
    valuePopup->setText (getTextFromValue (getValue()));
    valuePopup->showFor (popupPeriodMs);
}

juce::String SliderBase::plainNumberText (double x) const
{
    if (decimalPlaces != 0)
        return juce::String (x, decimalPlaces) + units;
    return juce::String ((juce::int64) (x + 0.5)) + units; // truncates toward zero
}

juce::String SliderBase::getTextFromValue (double x)
{
    if (textHook)
        return textHook (x);

    // In percentage mode zero means the start of the range, not the value 0, so that mode makes
    // its own test below.
    if (! percentageMode && x == 0.0 && zeroShowsOff)
        return "OFF";

    // A gain of 0.5 shows as "-6.0db". Zero is caught first because its logarithm is minus
    // infinity.
    if (decibelMode)
        return x != 0.0 ? juce::String (20.0 * std::log10 (x), 1) + "db" : juce::String ("-inf");

    if (noteMode)
    {
        // No note exists at or below 0 Hz: such values show as plain numbers.
        const Pitch pitch (x);
        // A name appears only when the cents error is zero; other frequencies keep their number
        // and units.
        if (x <= 0.0 || pitch.getErrorInCents() != 0)
            return plainNumberText (x);
        return Pitch::getMidiNoteAsString (juce::roundToInt (pitch.getMidiNote()));
    }

    if (percentageMode)
    {
        const double span = getMaximum() - getMinimum();
        // An empty range has no proportion; it shows as its start.
        if (! (span > 0.0))
            return zeroShowsOff ? "OFF" : "0%";
        // On a range of 20 to 120, the value 45 gives 0.25 and shows as "25%".
        const double q = (x - getMinimum()) / span;
        if (q == 0.0 && zeroShowsOff)
            return "OFF";
        return juce::String ((juce::int64) (q * 100.0 + 0.5)) + "%";
    }

    return plainNumberText (x);
}

double SliderBase::getValueFromText (const juce::String& text)
{
    if (valueHook)
        return valueHook (text);

    // Reads the number at the start and ignores what follows, so "-6.0db" gives -6 and text
    // without a number, such as "OFF", gives 0.
    const double number = text.getDoubleValue();

    if (percentageMode)
        return getMinimum() + (number / 100.0) * (getMaximum() - getMinimum());

    // No finite exponent yields 0, so silence needs its own text. "-6.0db" gives about 0.501, as
    // the shown text was rounded.
    if (decibelMode)
        return text == "-inf" ? 0.0 : std::pow (10.0, number / 20.0);

    // A letter from a to g marks a note name; "440" goes on to be read as a frequency.
    if (noteMode && text.containsAnyOf ("abcdefgABCDEFG"))
    {
        // Text that can't be read as a note leaves the slider's current value unchanged.
        Pitch pitch (getValue());
        return pitch.setFrequencyFromNoteName (text) ? pitch.getFrequency() : getValue();
    }

    return number;
}
} // namespace tkf
