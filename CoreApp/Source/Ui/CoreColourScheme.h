#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The fourteen named colours of the core's menu and About window, read from the scheme
    file that the setting "colour_scheme_2" names (in the support files' "views/schemes7"),
    over built-in defaults. Changes only through reload(): nothing watches the file.
    Owned by the look-and-feel; message thread. */
class CoreColourScheme
{
public:
    /** The colours, in the order of the scheme file's documentation. */
    enum ColourId
    {
        menuBg,
        menuFg,
        menuSelectedBg,
        menuSelectedFg,
        menuSeparator,
        menuBorder,
        menuShortcutPillOutline,
        menuShortcutPillFg,
        coreAboutBg,
        coreAboutHeading,
        coreAboutLabel,
        coreAboutValue,
        coreAboutDivider,
        coreAboutBuildId,
        numColours
    };

    /** All colours zero, then reload(). */
    CoreColourScheme();

    /** The defaults, then every colour the scheme file sets. A missing or unparsable file
        leaves the defaults. */
    void reload();
    void setDefaults();

    juce::Colour getColour (ColourId id) const { return colours[static_cast<size_t> (id)]; }

    /** The attribute name of a colour in the scheme file ("menuBg", ...). */
    static const char* getAttributeName (ColourId id);
    static juce::Colour getDefaultColour (ColourId id);

    /** The scheme file for a setting's value: the value when it is a plain file name, else
        "Dark", with the extension ".xml" in place of its own. */
    static juce::File getSchemeFile (const juce::String& schemeName);

private:
    std::array<juce::Colour, numColours> colours{};
};
