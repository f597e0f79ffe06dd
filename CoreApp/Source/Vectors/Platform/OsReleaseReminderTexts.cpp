// The reduced-features reminder on Linux. The product's texts name macOS and a Mac, which
// would read "macOS" followed by the kernel's name here: the title names the distribution's
// release instead, and the message names no machine.
#include "Vectors/CoreOptionalFeatures.h"

#include <sys/utsname.h>

juce::String CoreOptionalFeatures::getReminderTitle()
{
    return "Reduced feature support for " + describeOperatingSystemRelease();
}

juce::String CoreOptionalFeatures::getReminderMessage()
{
    return "Some features are not available in this installation and are switched off.";
}

juce::String CoreOptionalFeatures::describeOperatingSystemRelease (const juce::File& osRelease)
{
    juce::StringArray lines;
    osRelease.readLines (lines);
    for (const auto& line : lines)
        if (line.startsWith ("PRETTY_NAME="))
        {
            const auto name = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted().trim();
            if (name.isNotEmpty())
                return name;
        }

    struct utsname system
    {
    };
    if (::uname (&system) != 0)
        return "Linux";
    return juce::String::fromUTF8 (system.sysname) + " " + juce::String::fromUTF8 (system.release);
}
