/*
 * Fills one component with stock JUCE controls and hands the gallery a factory that builds it on
 * demand. The constructor creates the children and puts them into differing states, such as on,
 * off and disabled; resized() then splits the area into a left half for buttons, combo box and
 * tabs and a right half for the properties and the tree. The property rows and the constructor
 * share three juce::Value members, so values assigned there show up in the rows. The tree displays
 * a root item that is a plain member, which is why the destructor detaches it.
 */
#include "Sections.h"

namespace gallery
{
namespace
{
/** The framework's standard controls as the kit's look-and-feel draws them. */
class Controls : public juce::Component
{
public:
    Controls()
    {
        for (auto* text : {"open", "save", "export"})
            addAndMakeVisible (buttons.add (new juce::TextButton (text)));
        for (auto* text : {"loop", "sync", "mute"})
            addAndMakeVisible (toggles.add (new juce::ToggleButton (text)));
        toggles[0]->setToggleState (true, juce::dontSendNotification);
        toggles[2]->setEnabled (false);

        // The final true makes the tab component own its empty page and delete it.
        tabs.addTab ("library", juce::Colour (0xff3a3938), new juce::Component(), true);
        tabs.addTab ("samples", juce::Colour (0xff3a3938), new juce::Component(), true);
        tabs.addTab ("tags", juce::Colour (0xff3a3938), new juce::Component(), true);
        tabs.setCurrentTabIndex (1);
        addAndMakeVisible (tabs);

        // Item ids start at 1 because a ComboBox keeps 0 for "nothing selected". Id 2 is therefore
        // "Snare".
        combo.addItemList ({"Kick", "Snare", "Hat", "Percussion"}, 1);
        combo.setSelectedId (2);
        addAndMakeVisible (combo);

        juce::Array<juce::PropertyComponent*> properties;
        // Each row refers to the same underlying value as the member passed in, so the assignments
        // after addSection() still reach the rows. The panel takes ownership of the row
        // components.
        properties.add (new juce::TextPropertyComponent (name, "Name", 40, false));
        properties.add (new juce::BooleanPropertyComponent (loop, "Loop", "on"));
        properties.add (new juce::SliderPropertyComponent (gain, "Gain", 0.0, 1.0, 0.01));
        panel.addSection ("sample", properties);
        name = "Deep kick";
        loop = true;
        gain = 0.6;
        addAndMakeVisible (panel);

        root.setOpenness (juce::TreeViewItem::Openness::opennessOpen);
        tree.setRootItem (&root);
        root.getSubItem (0)->setOpen (true);
        tree.setColour (juce::TreeView::backgroundColourId, juce::Colour (0xff222120));
        addAndMakeVisible (tree);
    }

    // A TreeView does not own its root item, so the pointer to the member is dropped before the
    // members are destroyed.
    ~Controls() override { tree.setRootItem (nullptr); }

    void resized() override
    {
        auto area = getLocalBounds().reduced (4);
        auto left = area.removeFromLeft (area.getWidth() / 2).reduced (4, 0);
        auto buttonRow = left.removeFromTop (28);
        // Each button takes an equal share of what is left, so rounding leaves no gap at the end:
        // a row of 100 px gives 33, then 67 / 2 = 33, then 34.
        for (auto* b : buttons)
            b->setBounds (
                buttonRow.removeFromLeft (buttonRow.getWidth() / (buttons.size() - buttons.indexOf (b))).reduced (2));
        left.removeFromTop (6);
        auto toggleRow = left.removeFromTop (24);
        for (auto* t : toggles)
            t->setBounds (
                toggleRow.removeFromLeft (toggleRow.getWidth() / (toggles.size() - toggles.indexOf (t))).reduced (2));
        left.removeFromTop (8);
        combo.setBounds (left.removeFromTop (24));
        left.removeFromTop (8);
        tabs.setBounds (left);

        area.removeFromLeft (8);
        panel.setBounds (area.removeFromTop (area.getHeight() / 2));
        area.removeFromTop (6);
        tree.setBounds (area);
    }

private:
    /** A small folder tree for the tree view. */
    struct Item : juce::TreeViewItem
    {
        // Builds the subtree recursively and stops at depth 2. The root at depth 0 gets three
        // children, and each of those gets three leaves, 13 items in all. addSubItem() takes
        // ownership of the new items.
        Item (juce::String t, int depth) : text (std::move (t))
        {
            if (depth < 2)
                for (auto* child : {"drums", "bass", "vocals"})
                    addSubItem (new Item (child, depth + 1));
        }
        bool mightContainSubItems() override { return getNumSubItems() > 0; }
        void paintItem (juce::Graphics& g, int width, int height) override
        {
            g.setColour (juce::Colour (0xffc0c0c0));
            g.setFont (12.0f);
            g.drawText (text, 2, 0, width - 4, height, juce::Justification::centredLeft);
        }
        juce::String text;
    };

    juce::OwnedArray<juce::TextButton> buttons;
    juce::OwnedArray<juce::ToggleButton> toggles;
    juce::TabbedComponent tabs{juce::TabbedButtonBar::TabsAtTop};
    juce::ComboBox combo;
    juce::Value name, loop, gain;
    juce::PropertyPanel panel;
    Item root{"library", 0};
    juce::TreeView tree;
};
} // namespace

GallerySection controlsSection()
{
    return {"buttons, tabs, combo box, properties, tree", [] { return std::make_unique<Controls>(); }, 2};
}
} // namespace gallery
