/*
 * Fills the colour table with built-in defaults and then with whatever the scheme file named in
 * the settings provides. A ColourId is the index into both the entries table and the colours
 * array, so the enum and the table have to keep the same order.
 */
#include "CoreColourScheme.h"

#include "Files/SvAssets.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

namespace
{
struct ColourEntry
{
    const char* attribute;
    juce::uint32 defaultArgb;
};

// The size comes from the enum, so an enum value added without a row here still compiles and
// leaves a null attribute name.
constexpr ColourEntry entries[CoreColourScheme::numColours] = {
    {"menuBg", 0xFF161616},
    {"menuFg", 0xFFCCCCCC},
    {"menuSelectedBg", 0xFF333333},
    {"menuSelectedFg", 0xFFF5F5F5},
    {"menuSeparator", 0xFF242424},
    {"menuBorder", 0xFF2A2A2A},
    {"menuShortcutPillOutline", 0xFF4D4D4D},
    {"menuShortcutPillFg", 0xFF999999},
    {"coreAboutBg", 0xFF161616},
    {"coreAboutHeading", 0xFFF5F5F5},
    {"coreAboutLabel", 0xFF999999},
    {"coreAboutValue", 0xFFF5F5F5},
    {"coreAboutDivider", 0xFF2A2A2A},
    {"coreAboutBuildId", 0xFF4D4D4D},
};

const juce::String defaultScheme{"Dark"};

// The settings file is shared by every program of the product, so its value is outside
// input: only a plain name of one file inside the schemes folder is taken.
bool isPlainFileName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (auto c : name)
        if (c < 0x20)
            return false;
    // A name that would need altering is refused, not repaired: "a/b" would become "ab", which
    // differs, so the default scheme is used.
    return juce::File::createLegalFileName (name) == name;
}
} // namespace

CoreColourScheme::CoreColourScheme()
{
    reload();
}

const char* CoreColourScheme::getAttributeName (ColourId id)
{
    return entries[id].attribute;
}

juce::Colour CoreColourScheme::getDefaultColour (ColourId id)
{
    return juce::Colour (entries[id].defaultArgb);
}

void CoreColourScheme::setDefaults()
{
    for (int i = 0; i < numColours; ++i)
        colours[static_cast<size_t> (i)] = getDefaultColour (static_cast<ColourId> (i));
}

juce::File CoreColourScheme::getSchemeFile (const juce::String& schemeName)
{
    const auto folder = Sv::getAsset ("views", "schemes7");
    const auto name = isPlainFileName (schemeName) ? schemeName : defaultScheme;
    // The extension is replaced, not appended: "Dark" gives "Dark.xml", and "My.Scheme" gives
    // "My.xml".
    const auto file = folder.getChildFile (name).withFileExtension (".xml");
    return file.getParentDirectory() == folder ? file : folder.getChildFile (defaultScheme + ".xml");
}

void CoreColourScheme::reload()
{
    // Without this, colours the new file omits would keep their values from the previous scheme.
    setDefaults();
    const auto file = getSchemeFile (Sv::getAppOptions()[Sv::optionColourScheme].toString());
    const auto root = file.existsAsFile() ? juce::parseXML (file) : nullptr;
    if (root == nullptr)
        return;
    // The text is read as hexadecimal ARGB, so the alpha digits matter: "FF161616" is opaque,
    // while "161616" has alpha zero.
    for (int i = 0; i < numColours; ++i)
        if (const auto* attribute = entries[i].attribute; root->hasAttribute (attribute))
            colours[static_cast<size_t> (i)] = juce::Colour::fromString (root->getStringAttribute (attribute));
}
