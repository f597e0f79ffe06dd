/*
 * Judges names and paths by their text alone; nothing on disk is consulted.
 */
#include "Utilities/WindowsNameRules.h"

namespace tkf
{
namespace
{
constexpr int maxWindowsPathLength = 260;

bool isReservedDeviceName (const juce::String& upper)
{
    // Reserved names start only with these letters, so other names skip the list lookup.
    if (! juce::String ("CPANL").containsChar (upper[0]))
        return false;
    static const juce::StringArray reserved = []
    {
        juce::StringArray names{"CON", "PRN", "AUX", "NUL"};
        for (int i = 1; i <= 9; ++i)
            names.addArray ({"COM" + juce::String (i), "LPT" + juce::String (i)});
        return names;
    }();
    return reserved.contains (upper);
}
} // namespace

bool isValidWindowsFilename (const juce::String& name)
{
    if (name.containsAnyOf ("<>:\"/\\|?*"))
        return false;
    // Codes 1 to 31 are refused; 32, the space, passes.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 32)
            return false;
    // Upper-casing makes "com1" match COM1; "com10" passes because the whole name is compared.
    if (isReservedDeviceName (name.toUpperCase()))
        return false;
    return ! name.endsWithChar ('.');
}

bool isValidWindowsPathLength (const juce::File& file)
{
    return file.getFullPathName().length() <= maxWindowsPathLength;
}
} // namespace tkf
