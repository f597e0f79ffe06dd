/*
 * Shows five sliders in differing linear styles and value formats, each with a label. The private
 * add() sets style and text box, then lets a callback choose range, format and value. resized()
 * addresses the sliders by index, three stacked on the left and two upright on the right, so the
 * order of the add() calls decides where each one goes.
 */
#include "Sections.h"

#include "LabelFor.h"

#include "Controls/LabelTK.h"
#include "Controls/SliderBase.h"

namespace gallery
{
namespace
{
/** One slider of each linear style, with its text box and a label. */
class Sliders : public juce::Component
{
public:
    Sliders()
    {
        add (juce::Slider::LinearHorizontal, "gain",
             [] (tkf::SliderBase& s)
             {
                 s.setRange (0.0, 2.0);
                 s.setDecibelMode (true);
                 s.setValue (0.5);
             });
        add (juce::Slider::LinearBar, "mix",
             [] (tkf::SliderBase& s)
             {
                 s.setRange (0.0, 1.0);
                 s.setPercentageMode (true);
                 s.setValue (0.35);
             });
        add (juce::Slider::LinearHorizontal, "tune",
             [] (tkf::SliderBase& s)
             {
                 // The range comes before the value because a JUCE slider limits values to its
                 // current range; 440 would not fit the default of 0 to 10.
                 s.setRange (20.0, 2000.0);
                 s.setNoteMode (true);
                 s.setUnits ("Hz");
                 s.setValue (440.0);
             });
        add (juce::Slider::LinearVertical, "level",
             [] (tkf::SliderBase& s)
             {
                 s.setRange (-60.0, 6.0);
                 s.setUnits ("dB");
                 s.setValue (-12.0);
             });
        add (juce::Slider::LinearBarVertical, "send",
             [] (tkf::SliderBase& s)
             {
                 s.setRange (0.0, 100.0);
                 s.setDecimalPlaces (0);
                 s.setValue (70.0);
             });
    }

    void resized() override
    {
        auto area = getLocalBounds();
        auto right = area.removeFromRight (130);
        // Dividing by the number of rows still to place shares out the rounding: a height of 310
        // gives 103, then 207 / 2 = 103, then 104. The trimmed 14 px leave space beneath each
        // slider.
        for (int i = 0; i < 3; ++i)
            sliders[i]->setBounds (
                area.removeFromTop (area.getHeight() / (3 - i)).reduced (6, 8).withTrimmedBottom (14));
        // The level slider gets 60 px of the 130 px column, the send slider the remaining 70.
        sliders[3]->setBounds (right.removeFromLeft (60).reduced (4).withTrimmedBottom (18));
        sliders[4]->setBounds (right.reduced (10, 4).withTrimmedBottom (18));
    }

private:
    void add (juce::Slider::SliderStyle style, const juce::String& name,
              const std::function<void (tkf::SliderBase&)>& configure)
    {
        auto* slider = sliders.add (new tkf::SliderBase());
        slider->setSliderStyle (style);
        const bool vertical = style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical;
        // LinearBar is tested first and gets no box. Of the rest, the two vertical styles have it
        // below and the horizontal one has it on the right.
        slider->setTextBoxStyle (style == juce::Slider::LinearBar ? juce::Slider::NoTextBox
                                 : vertical                       ? juce::Slider::TextBoxBelow
                                                                  : juce::Slider::TextBoxRight,
                                 false, 60, 18);
        // Runs once the style is set and before the slider becomes visible, so it can override
        // what add() chose.
        configure (*slider);
        addAndMakeVisible (slider);

        addLabelFor (*this, *slider, name, labels);
    }

    juce::OwnedArray<tkf::SliderBase> sliders;
    juce::OwnedArray<tkf::LabelTK> labels;
};
} // namespace

GallerySection slidersSection()
{
    return {"sliders", [] { return std::make_unique<Sliders>(); }};
}
} // namespace gallery
