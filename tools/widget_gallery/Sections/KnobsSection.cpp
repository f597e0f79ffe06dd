/*
 * Lines up six knobs that differ in finish, range or state. The private add() gives each knob
 * common defaults, lets a callback change them, and attaches a label through addLabelFor().
 * resized() positions only the knobs.
 */
#include "Sections.h"

#include "LabelFor.h"

#include "Controls/Knob.h"
#include "Controls/LabelTK.h"

namespace gallery
{
namespace
{
/** Knobs in the kit's finishes and states, each with its label. */
class Knobs : public juce::Component
{
public:
    Knobs()
    {
        add ("flat", [] (tkf::Knob&) {});
        add ("3d", [] (tkf::Knob& k) { k.setFlat (false); });
        add ("grip",
             [] (tkf::Knob& k)
             {
                 k.setFlat (false);
                 k.setGrip (true);
             });
        add ("centre",
             [] (tkf::Knob& k)
             {
                 // Replaces the 0 to 1 range from add(), which puts zero in the middle; 0.4 then
                 // lies to the positive side of the centre.
                 k.setRange (-1.0, 1.0);
                 k.setCentreOrigin (true);
                 k.setValue (0.4);
             });
        add ("disabled", [] (tkf::Knob& k) { k.setEnabled (false); });
        add ("small", [] (tkf::Knob& k) { k.setBodyColour (juce::Colour (0xff884c4f)); });
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (4);
        // Matches the number of add() calls in the constructor; a further knob would land beyond
        // the right edge unless this grows too.
        const int columns = 6;
        const int width = area.getWidth() / columns;
        for (int i = 0; i < knobs.size(); ++i)
        {
            auto cell = area.withX (area.getX() + i * width).withWidth (width).withTrimmedBottom (30);
            // The small size is chosen by position, so "small" has to stay the last knob added.
            // The others fill their cell's width up to 110 px: a 592 px area gives cells and knobs
            // of 98 px.
            const int side = i == knobs.size() - 1 ? 40 : juce::jmin (cell.getWidth(), 110);
            knobs[i]->setBounds (cell.withSizeKeepingCentre (side, side));
        }
    }

private:
    void add (const juce::String& name, const std::function<void (tkf::Knob&)>& configure)
    {
        auto* knob = knobs.add (new tkf::Knob());
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setRange (0.0, 1.0);
        knob->setValue (0.65);
        // Runs after the defaults so that the callback can override them.
        configure (*knob);
        addAndMakeVisible (knob);

        addLabelFor (*this, *knob, name, labels);
    }

    juce::OwnedArray<tkf::LabelTK> labels;
    juce::OwnedArray<tkf::Knob> knobs;
};
} // namespace

GallerySection knobsSection()
{
    return {"knobs", [] { return std::make_unique<Knobs>(); }, 2};
}
} // namespace gallery
