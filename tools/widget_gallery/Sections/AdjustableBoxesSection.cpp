/*
 * Shows four adjustable boxes with different settings, each beside a label with its name. The
 * constructor passes add() a name and a function that configures the new box; add() stores box and
 * label at the same index, and resized() pairs them by it. The section holds just a maker, so
 * nothing is built until the gallery calls it.
 */
#include "Sections.h"

#include "Controls/AdjustableBox.h"
#include "Controls/LabelTK.h"

namespace gallery
{
namespace
{
/** Adjustable boxes: plain, with a suffix, as percentages; drag, wheel or double-click them. */
class AdjustableBoxes : public juce::Component
{
public:
    AdjustableBoxes()
    {
        add ("plain", [] (tkf::AdjustableBox& b) { b.setValue (5.0); });
        add ("gain",
             [] (tkf::AdjustableBox& b)
             {
                 b.setRange (-60.0, 12.0, 0.5);
                 b.setTextValueSuffix (" dB");
                 b.setValue (-6.5);
                 b.setDoubleClickReturnValue (true, 0.0);
             });
        add ("mix",
             [] (tkf::AdjustableBox& b)
             {
                 b.setRange (0.0, 1.0, 0.0);
                 b.setPercentageType (true);
                 b.setValue (0.75);
             });
        add ("send",
             [] (tkf::AdjustableBox& b)
             {
                 b.setRange (0.0, 1.0, 0.0);
                 b.setPercentageType (true);
                 b.zeroShowsOff = true;
                 b.setValue (0.0);
             });
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (4);
        for (int i = 0; i < boxes.size(); ++i)
        {
            // Each row takes 34 pixels and loses 5 above and below, leaving 24 for the label and
            // box.
            auto row = area.removeFromTop (34).reduced (0, 5);
            labels[i]->setBounds (row.removeFromLeft (60));
            boxes[i]->setBounds (row.removeFromLeft (100));
        }
    }

private:
    // Must add exactly one box and one label per call, because resized() uses a box's index for
    // labels too. The font is set before configure runs, so a configuration can replace it.
    void add (const juce::String& name, const std::function<void (tkf::AdjustableBox&)>& configure)
    {
        auto* box = boxes.add (new tkf::AdjustableBox());
        box->font = juce::Font (14.0f);
        configure (*box);
        addAndMakeVisible (box);
        auto* label = labels.add (new tkf::LabelTK());
        label->setText (name, juce::dontSendNotification);
        addAndMakeVisible (label);
    }

    juce::OwnedArray<tkf::AdjustableBox> boxes;
    juce::OwnedArray<tkf::LabelTK> labels;
};
} // namespace

GallerySection adjustableBoxesSection()
{
    // The spans are left out and keep their default of one column and one row.
    return {"adjustable boxes", [] { return std::make_unique<AdjustableBoxes>(); }};
}
} // namespace gallery
