/*
 * Pins down how a slider turns values into text and text back into values in its plain, decibel,
 * percentage and note modes, mostly through tables of cases. Each case describes a SliderSetup,
 * which configure applies to a new slider before one conversion is checked. Further tests cover
 * the hooks that replace both conversions, silent setting from text, and how a label places itself
 * and its child.
 */
#include "Controls/LabelTK.h"
#include "Controls/SliderBase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
enum class Mode
{
    plain,
    decibel,
    percentage,
    note
};

// Fields left out of a case keep these defaults, so {Mode::decibel} alone means a range of 0 to
// 10000, no units, one decimal and no OFF text.
struct SliderSetup
{
    Mode mode;
    double min = 0.0, max = 10000.0;
    juce::String units = {};
    int decimals = 1;
    bool zeroShowsOff = false;
};

// At most one of the three mode switches is turned on; plain mode is all of them off.
void configure (tkf::SliderBase& slider, const SliderSetup& s)
{
    slider.setRange (s.min, s.max);
    slider.setDecibelMode (s.mode == Mode::decibel);
    slider.setPercentageMode (s.mode == Mode::percentage);
    slider.setNoteMode (s.mode == Mode::note);
    slider.setZeroShowsOff (s.zeroShowsOff);
    slider.setUnits (s.units);
    slider.setDecimalPlaces (s.decimals);
}
} // namespace

TEST (SliderBase, ValuesAsText)
{
    struct Case
    {
        SliderSetup setup;
        double value;
        const char* text;
    };
    // In percentage mode OFF goes with a proportion of zero, not a value of zero: 0 in -1 to 1
    // shows 50%, while 5 in the range 5 to 5 shows OFF. Halves round upwards, so 7.5 becomes 8 but
    // -7.5 becomes -7. Notes count 440 Hz as A3, and 450 Hz, about 0.4 semitones above it, falls
    // back to the number.
    const Case cases[] = {
        {{Mode::decibel}, 0.25, "-12.0db"},
        {{Mode::decibel}, 2.0, "6.0db"},
        {{Mode::decibel}, 1.0, "0.0db"},
        {{Mode::decibel}, 0.0, "-inf"},
        {{Mode::decibel, 0, 1, {}, 1, true}, 0.0, "OFF"},
        {{Mode::percentage, -1.0, 1.0, {}, 1, true}, 0.0, "50%"}, // zero is mid-range here, never OFF
        {{Mode::percentage, 0.0, 4.0}, 1.0, "25%"},
        {{Mode::percentage, 0.0, 2.0}, 0.0, "0%"},
        {{Mode::percentage, 0.0, 2.0, {}, 1, true}, 0.0, "OFF"},
        // A range whose ends meet has no proportion: it shows as its start.
        {{Mode::percentage, 5.0, 5.0}, 5.0, "0%"},
        {{Mode::percentage, 5.0, 5.0, {}, 1, true}, 5.0, "OFF"},
        {{Mode::plain, -100, 100, "Hz", 2}, 2.5, "2.50Hz"},
        {{Mode::plain, -100, 100, "Hz", 0}, 7.5, "8Hz"},
        {{Mode::plain, -100, 100, "Hz", 0}, -7.5, "-7Hz"},
        {{Mode::plain, -100, 100, "ms"}, 12.345, "12.3ms"},
        {{Mode::plain, -100, 100, {}, 1, true}, 0.0, "OFF"},
        {{Mode::note, 0, 10000, "Hz"}, 880.0, "A4"},
        {{Mode::note, 0, 10000, "Hz"}, 440.0, "A3"},
        {{Mode::note, 0, 10000, "Hz"}, 450.0, "450.0Hz"},
        // No note at or below 0 Hz: the plain number.
        {{Mode::note, -10, 10000, "Hz"}, 0.0, "0.0Hz"},
        {{Mode::note, -10, 10000, "Hz"}, -5.0, "-5.0Hz"},
    };
    for (auto& c : cases)
    {
        tkf::SliderBase slider;
        configure (slider, c.setup);
        EXPECT_EQ (slider.getTextFromValue (c.value), c.text) << c.text;
    }
}

TEST (SliderBase, TextAsValues)
{
    struct Case
    {
        SliderSetup setup;
        double current;
        const char* text;
        double value;
    };
    // Decibels convert as 10^(dB/20), so "-12" gives 0.2512, not the 0.25 that displays as
    // -12.0db: text is rounded and does not round-trip exactly. Percentages are taken of the
    // range, so 75 in 0 to 4 is 3.
    const Case cases[] = {
        {{Mode::decibel}, 1.0, "-12", 0.25118864},
        {{Mode::decibel}, 1.0, "-12.0db", 0.25118864},
        {{Mode::decibel}, 1.0, "-inf", 0.0},
        {{Mode::percentage, 0.0, 4.0}, 0.0, "75", 3.0},
        {{Mode::percentage, 0.0, 2.0}, 0.0, "25%", 0.5},
        {{Mode::note, 0, 10000, "Hz"}, 100.0, "A4", 880.0},
        {{Mode::note, 0, 10000, "Hz"}, 100.0, "880", 880.0},
        {{Mode::note, 0, 10000, "Hz"}, 123.0, "E#4", 123.0}, // refused name: the value stays
        {{Mode::plain, -100, 100, "Hz"}, 0.0, "12.5Hz", 12.5},
    };
    for (auto& c : cases)
    {
        tkf::SliderBase slider;
        configure (slider, c.setup);
        // The current value differs from the expected one except in the refused case, so a text
        // that was wrongly refused would show up.
        slider.setValue (c.current, juce::dontSendNotification);
        EXPECT_NEAR (slider.getValueFromText (c.text), c.value, 1e-6) << c.text;
    }
}

TEST (SliderBase, HooksOverrideEveryMode)
{
    for (auto mode : {Mode::plain, Mode::decibel, Mode::percentage, Mode::note})
    {
        tkf::SliderBase slider;
        configure (slider, {mode, 0.0, 10.0, "Hz", 1, true});
        slider.setTextHook ([] (double v) { return "v=" + juce::String (v); });
        slider.setValueHook ([] (const juce::String& t) { return t.length() * 1.0; });
        // OFF is enabled and the value is zero, so this also proves that the text hook wins over
        // the OFF text.
        EXPECT_EQ (slider.getTextFromValue (0.0), "v=0");
        EXPECT_EQ (slider.getValueFromText ("abc"), 3.0);
    }
}

TEST (SliderBase, SetStringValueNotifiesNoListener)
{
    struct Counter : juce::Slider::Listener
    {
        int changes = 0;
        void sliderValueChanged (juce::Slider*) override { ++changes; }
    } counter;

    tkf::SliderBase slider;
    slider.setRange (0.0, 2.0);
    slider.setDecibelMode (true);
    slider.addListener (&counter);
    slider.setStringValue ("-6.0db");
    // Slider notifications can be posted as messages, so the loop runs for 20 ms to let a late one
    // arrive before the count is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_NEAR (slider.getValue(), 0.501187, 1e-5);
    EXPECT_EQ (counter.changes, 0);
    slider.removeListener (&counter);
}

TEST (LabelTK, SitsBelowTheComponentItIsAttachedTo)
{
    struct Case
    {
        juce::Rectangle<int> component;
        float fontHeight;
        juce::Rectangle<int> label;
    };
    // The label takes the component's x and width, starts 3 pixels above its bottom edge and is 8
    // taller than the font. For the first case 50 + 30 - 3 gives y 77, and 14 + 8 gives height 22.
    for (auto c : {Case{{20, 50, 80, 30}, 14.0f, {20, 77, 80, 22}}, Case{{10, 30, 100, 20}, 12.0f, {10, 47, 100, 20}}})
    {
        juce::Component parent, control;
        parent.setSize (300, 300);
        parent.addAndMakeVisible (control);
        control.setBounds (c.component);
        tkf::LabelTK label;
        label.setFont (juce::Font (c.fontHeight));
        label.attachToComponent (&control, false);
        EXPECT_EQ (label.getBounds(), c.label);

        control.setTopLeftPosition (c.component.getPosition() + juce::Point<int> (5, 5)); // and it follows
        EXPECT_EQ (label.getBounds(), c.label.translated (5, 5));
    }
}

TEST (LabelTK, KeepsItsChildAtFullSize)
{
    tkf::LabelTK label;
    label.setSize (40, 20);
    // The child is given no size of its own: it must be fitted when it is handed over, and again
    // when the label is resized.
    label.setChildComponent (std::make_unique<juce::Component>());
    EXPECT_EQ (label.getChildComponent()->getBounds(), juce::Rectangle<int> (0, 0, 40, 20));
    label.setSize (70, 25);
    EXPECT_EQ (label.getChildComponent()->getBounds(), juce::Rectangle<int> (0, 0, 70, 25));
}
