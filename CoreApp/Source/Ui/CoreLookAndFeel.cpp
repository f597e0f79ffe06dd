#include "CoreLookAndFeel.h"

#include "Logging/CoreLogger.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "SvUiIdentifiers.h"
#include "Ui/BeVietnamProFont.h"
#include "Ui/SvCustomIcons.h"

#include <optional>

namespace
{
constexpr float panelCornerSize = 8.0f;
constexpr float highlightCornerSize = 6.0f;
constexpr int itemSideInset = 8;
constexpr int iconColumnWidth = 20;
constexpr float iconBoxSize = 20.0f;
constexpr int submenuArrowWidth = 20;
constexpr float pillHeight = 20.0f;
// Matched exactly when a menu icon is recoloured: parts of an icon in another colour keep it.
const juce::Colour iconGreyToReplace (0xFFD3D3D3);

// Read at the first choice of a product typeface and kept for the life of the process, so
// that text never changes its face halfway through a run. Message thread.
std::optional<bool> embeddedEverywhere;
// Consulted only while embeddedEverywhere is empty; when null, the stored setting is read instead.
std::function<bool()> embeddedEverywhereReader;

bool useEmbeddedEverywhere()
{
    if (! embeddedEverywhere.has_value())
        embeddedEverywhere = embeddedEverywhereReader != nullptr
                                 ? embeddedEverywhereReader()
                                 : Sv::getAppOptionsFlag (Sv::optionBeVietnamProEverywhere);
    return *embeddedEverywhere;
}

// Shared by all instances, so the notice is logged once although each instance checks for itself.
std::atomic<bool> standInMissingReported{false};
} // namespace

CoreLookAndFeel::CoreLookAndFeel()
{
    applyPopupMenuColours();
}

CoreLookAndFeel::~CoreLookAndFeel() = default;

// The scheme must be reloaded before the copy, or the menu would keep the previous colours until
// the next reload.
void CoreLookAndFeel::reloadColourScheme()
{
    scheme.reload();
    applyPopupMenuColours();
}

// setColour stores values, so a change in the scheme reaches these ids only when this runs again.
void CoreLookAndFeel::applyPopupMenuColours()
{
    using Menu = juce::PopupMenu;
    setColour (Menu::backgroundColourId, scheme.getColour (CoreColourScheme::menuBg));
    setColour (Menu::textColourId, scheme.getColour (CoreColourScheme::menuFg));
    setColour (Menu::headerTextColourId, scheme.getColour (CoreColourScheme::menuFg));
    setColour (Menu::highlightedBackgroundColourId, scheme.getColour (CoreColourScheme::menuSelectedBg));
    setColour (Menu::highlightedTextColourId, scheme.getColour (CoreColourScheme::menuSelectedFg));
}

// The 10.0f only satisfies the constructor and is replaced by the point height. The font carries
// just the family name; the face behind it is found later by getTypefaceForFont of the default
// look-and-feel.
juce::Font CoreLookAndFeel::getDesignFont (float pointHeight, const juce::String& style)
{
    return juce::Font (Sv::Fonts::beVietnamPro, style, 10.0f).withPointHeight (pointHeight);
}

void CoreLookAndFeel::resetEmbeddedEverywhereForTesting (std::function<bool()> reader)
{
    embeddedEverywhere.reset();
    embeddedEverywhereReader = std::move (reader);
}

juce::Typeface::Ptr CoreLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    if (name == originalSystemFontName)
    {
        // Works on a copy to keep the height and style. Asking for the framework's default
        // directly bypasses the test below, which claims the same sans-serif name for the
        // product's face.
        juce::Font systemFont (font);
        systemFont.setTypefaceName (juce::Font::getDefaultSansSerifFontName());
        return juce::Font::getDefaultTypefaceForFont (systemFont);
    }
    // Text that names no family of its own arrives under the default sans-serif name, so it gets
    // the same face as the product's text.
    if (name == Sv::Fonts::beVietnamPro || name == juce::Font::getDefaultSansSerifFontName())
        return useEmbeddedEverywhere() ? embeddedFonts->getTypefaceFor (font) : getSystemStandIn (font);
    return LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Typeface::Ptr CoreLookAndFeel::getSystemStandIn (const juce::Font& font)
{
    // Listing the installed families is done once per instance; a family installed afterwards is
    // not noticed by it.
    if (! standInChecked)
    {
        standInChecked = true;
        standInInstalled = juce::Font::findAllTypefaceNames().contains (systemStandInFontName);
        if (! standInInstalled && ! standInMissingReported.exchange (true))
            SV_CORE_LOG (info, juce::String ("CoreLookAndFeel: ") + systemStandInFontName +
                                   " is not installed, the default sans-serif face stands in");
    }

    juce::Font systemFont (font);
    systemFont.setTypefaceName (standInInstalled ? juce::String (systemStandInFontName)
                                                 : juce::Font::getDefaultSansSerifFontName());
    // The stand-in family has no semibold face.
    if (font.getTypefaceStyle() == Sv::Fonts::semibold)
        systemFont.setTypefaceStyle (Sv::Fonts::bold);
    // The default sans-serif name is a placeholder that getDefaultTypefaceForFont resolves to a
    // real family, whereas an installed family can be requested by its own name.
    return standInInstalled ? juce::Typeface::createSystemTypefaceFor (systemFont)
                            : juce::Font::getDefaultTypefaceForFont (systemFont);
}

void CoreLookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // The rounded panel leaves the window's corners unpainted, which an opaque window may not do.
    window.setOpaque (false);
}

int CoreLookAndFeel::getPopupMenuBorderSize()
{
    return 6;
}

void CoreLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), panelCornerSize);
    g.setColour (scheme.getColour (CoreColourScheme::menuBorder));
    // The half-pixel inset puts the one-pixel stroke on whole pixels: at width 100 the outline
    // runs from 0.5 to 99.5 and covers 0 to 100. The jmax keeps a tiny window from giving a
    // negative size.
    g.drawRoundedRectangle (juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f),
                                                    juce::jmax (0.0f, (float) height - 1.0f)),
                            panelCornerSize, 1.0f);
}

void CoreLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int, int& idealWidth,
                                                 int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        // An odd height centres the line: drawPopupMenuItem puts it at 9 / 2 = 4, with four pixels
        // above and four below.
        idealHeight = 9;
        return;
    }
    idealHeight = 36;
    // Of the 64 pixels, 44 are taken from every item when it is drawn: two side insets of 8, the
    // icon column of 20 and the gap of 8. The other 20 match the submenu arrow's column.
    idealWidth = getDesignFont (14.0f, Sv::Fonts::regular).getStringWidth (text) + 64;
}

// Parts are cut from r in turn, icon column from the left, then arrow and pill from the right, and
// the text gets what remains. The order of the cuts therefore sets the layout.
void CoreLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                         bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                         const juce::String& text, const juce::String& shortcutKeyText,
                                         const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour (scheme.getColour (CoreColourScheme::menuSeparator));
        g.fillRect (area.getX(), area.getY() + area.getHeight() / 2, area.getWidth(), 1);
        return;
    }

    // The highlight colour replaces a custom text colour too. A custom colour also keeps an
    // inactive item at full opacity, where others drop to half.
    auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
    if (isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (area.toFloat(), highlightCornerSize);
        colour = findColour (juce::PopupMenu::highlightedTextColourId);
    }
    const auto opacity = (isActive || textColour != nullptr) ? 1.0f : 0.5f;
    colour = colour.withMultipliedAlpha (opacity);

    auto r = area.reduced (itemSideInset, 0);
    // Taken even without an icon or tick, so that the texts of all items line up.
    const auto iconColumn = r.removeFromLeft (juce::jmin (iconColumnWidth, r.getWidth()));
    const auto middleY = area.toFloat().getCentreY();
    const auto iconBox =
        juce::Rectangle<float> (iconBoxSize, iconBoxSize).withCentre ({iconColumn.toFloat().getCentreX(), middleY});
    r.removeFromLeft (8);

    if (icon != nullptr)
    {
        // The caller's drawable is const and may be drawn again in other colours, so the
        // recolouring happens on a copy. An item with both an icon and a tick shows only the icon.
        auto copy = icon->createCopy();
        copy->replaceColour (iconGreyToReplace, scheme.getColour (isHighlighted ? CoreColourScheme::menuSelectedFg
                                                                                : CoreColourScheme::menuFg));
        copy->drawWithin (g, iconBox, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          opacity);
    }
    else if (isTicked)
    {
        SvCustomIcons::draw (g, SvCustomIcons::getIconCodeForName ("tick"), iconBox.reduced (3.0f), colour);
    }

    if (hasSubMenu)
    {
        const auto arrowArea = r.removeFromRight (submenuArrowWidth).toFloat();
        const auto left = arrowArea.getCentreX() - 2.4f;
        juce::Path arrow;
        arrow.addTriangle (left, middleY - 4.0f, left + 4.8f, middleY, left, middleY + 4.0f);
        g.setColour (colour);
        g.fillPath (arrow);
        r.removeFromRight (4);
    }

    if (shortcutKeyText.isNotEmpty())
    {
        // This family name keeps the shortcut text out of the product's typeface choice.
        const juce::Font pillFont (originalSystemFontName, 13.0f, juce::Font::plain);
        const auto pillWidth = pillFont.getStringWidthFloat (shortcutKeyText) + 16.0f;
        // Shares the icon box's top and height: in a 36-pixel item both span 8 to 28.
        const juce::Rectangle<float> pill ((float) r.getRight() - pillWidth, iconBox.getY(), pillWidth, pillHeight);
        g.setColour (scheme.getColour (CoreColourScheme::menuShortcutPillOutline).withMultipliedAlpha (opacity));
        g.drawRoundedRectangle (pill, 4.0f, 1.0f);
        g.setColour (scheme.getColour (CoreColourScheme::menuShortcutPillFg).withMultipliedAlpha (opacity));
        g.setFont (pillFont);
        g.drawText (shortcutKeyText, pill, juce::Justification::centred, false);
        // Rounded up so the text cannot touch the pill: a width of 40.3 removes 41 + 8 = 49
        // pixels.
        r.removeFromRight (juce::roundToInt (std::ceil (pillWidth)) + 8);
    }

    g.setColour (colour);
    g.setFont (getDesignFont (14.0f, Sv::Fonts::regular));
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);
}
