#pragma once

#include "Ui/CoreColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class BeVietnamProFont;

/** The core's look-and-feel: the colour scheme's colours for the framework's popup menu,
    the menu drawn in the product's style (rounded panel, 36-pixel items with a 20-pixel
    icon column, tick, submenu arrow, shortcut pill), and the typeface behind the product's
    font name "StemvaultVietnam". The menu-bar item owns the process's one instance and
    makes it the framework's default; the About window draws with its colours and fonts.
    Message thread. */
class CoreLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The font name that always gets the framework's default sans-serif typeface. */
    static constexpr const char* originalSystemFontName = "OriginalSystem";
    /** The system typeface standing in for the product's non-embedded text. */
    static constexpr const char* systemStandInFontName = "Liberation Sans";

    CoreLookAndFeel();
    ~CoreLookAndFeel() override;

    /** Reloads the scheme file and hands the colours to the popup menu again. */
    void reloadColourScheme();

    const CoreColourScheme& getColourScheme() const noexcept { return scheme; }

    /** The font of the family "StemvaultVietnam" in the style, at the point height. */
    static juce::Font getDesignFont (float pointHeight, const juce::String& style);

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void preparePopupMenuWindow (juce::Component& window) override;
    int getPopupMenuBorderSize() override;

    /** The setting "be_vietnam_pro_everywhere" is read once per process, at the first
        choice of a typeface for the product's fonts. Tests forget that read and name the
        reader of the next one (null: the setting). */
    static void resetEmbeddedEverywhereForTesting (std::function<bool()> reader = nullptr);

private:
    void applyPopupMenuColours();
    juce::Typeface::Ptr getSystemStandIn (const juce::Font& font);

    CoreColourScheme scheme;
    juce::SharedResourcePointer<BeVietnamProFont> embeddedFonts;
    bool standInChecked = false, standInInstalled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoreLookAndFeel)
};
