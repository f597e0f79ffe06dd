#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

/** The registry of the product's built-in SVG icons, read from the support files' icon
    folders ("icons", "icons_v5", "icons_v8") on first use and kept until shutdown. The
    drawables are drawn in black so that callers recolour them. One process-wide instance
    (created on first use, deleted at shutdown and never made again), read-only once made. */
class SvCustomIcons : public juce::DeletedAtShutdown
{
public:
    /** An icon's code: negative, unique over all sets. */
    using Icon = juce::int32;

    enum IconSet
    {
        icons = 0,
        iconsV5 = 1,
        iconsV8 = 2
    };

    /** Loads every icon of the table; a missing file raises a WARNING and leaves no drawable. */
    SvCustomIcons();
    ~SvCustomIcons() override;

    /** The code of an icon name, in any letter case; 0 for an unknown name or when the
        registry is gone. */
    static Icon getIconCodeForName (const juce::String& name);

    /** Draws the icon, black replaced by the colour, centred and scaled to fit the area.
        An icon without a drawable, or a registry already deleted, draws nothing. */
    static void draw (juce::Graphics& g, Icon icon, juce::Rectangle<float> area, juce::Colour colour);

    /** The drawable of a code, or null. */
    const juce::Drawable* getDrawable (Icon icon) const;

    void loadIcon (Icon icon, const juce::String& name, IconSet set);

    static juce::SingletonHolder<SvCustomIcons, juce::CriticalSection, true> singletonHolder;

private:
    std::map<Icon, std::shared_ptr<juce::Drawable>> drawables;
    std::map<juce::String, Icon> names;

    JUCE_DECLARE_NON_COPYABLE (SvCustomIcons)
};
