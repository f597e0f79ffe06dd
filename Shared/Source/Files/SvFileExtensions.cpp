/*
 * Decides by extension whether a name counts as audio or MIDI, and supplies the extension lists
 * for other kinds of file. Each list is a function-local static, which the language initialises
 * once even when threads race, so the returned references stay valid. The has...Extension
 * functions reduce a file or text to a bare extension and pass it to isListed. Only the choice of
 * audio list depends on a setting, read anew whenever the caller asks for it.
 */
#include "SvFileExtensions.h"

#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

namespace Sv
{
namespace
{
// The REX extensions must stay last, at indexes 8 and 9: audioExtensionsWithoutRex() cuts them off
// by position.
const juce::StringArray& allAudioExtensions()
{
    static const juce::StringArray list{"wav", "aif", "aiff", "mp3", "ogg", "m4a", "flac", "caf", "rex", "rx2"};
    return list;
}

const juce::StringArray& audioExtensionsWithoutRex()
{
    static const juce::StringArray list = []
    {
        auto all = allAudioExtensions();
        all.removeRange (8, 2);
        return all;
    }();
    return list;
}

// The framework's extension includes the dot: ".WAV" becomes "WAV", and a name without one gives
// an empty text.
juce::String extensionOfFile (const juce::File& file)
{
    return file.getFileExtension().fromFirstOccurrenceOf (".", false, false);
}

// "take.final.wav" gives "wav", a bare "wav" stays as it is, and "take." gives an empty text.
juce::String extensionOfText (const juce::String& text)
{
    return text.containsChar ('.') ? text.fromLastOccurrenceOf (".", false, false) : text;
}

// The true makes the comparison ignore case.
bool isListed (const juce::StringArray& list, const juce::String& extension)
{
    return extension.isNotEmpty() && list.contains (extension, true);
}
} // namespace

const juce::StringArray& getAudioFileExtensions (bool checkRexSetting)
{
    if (checkRexSetting && ! (bool) getAppOptions()[optionAnalyseRexFiles])
        return audioExtensionsWithoutRex();
    return allAudioExtensions();
}

const juce::StringArray& getMidiFileExtensions()
{
    static const juce::StringArray list{"mid", "midi"};
    return list;
}

const juce::StringArray& getExecutableExtensions()
{
    static const juce::StringArray list{"pdf", "alp", "html", "txt"};
    return list;
}

const juce::StringArray& getMassiveExtensions()
{
    static const juce::StringArray list{"nmsv", "ksd"};
    return list;
}

const juce::StringArray& getMassiveXExtensions()
{
    static const juce::StringArray list{"nksf"};
    return list;
}

const juce::StringArray& getSerumExtensions()
{
    static const juce::StringArray list{"fxp"};
    return list;
}

const juce::StringArray& getSerum2Extensions()
{
    static const juce::StringArray list{"serumpreset"};
    return list;
}

// Same extension as Serum, so the extension alone cannot tell the two apart.
const juce::StringArray& getSylenthExtensions()
{
    static const juce::StringArray list{"fxp"};
    return list;
}

const juce::StringArray& getDivaExtensions()
{
    static const juce::StringArray list{"h2p"};
    return list;
}

const juce::StringArray& getPhaseplantExtensions()
{
    static const juce::StringArray list{"phaseplant"};
    return list;
}

const juce::StringArray& getSynthPresetExtensions()
{
    static const juce::StringArray list = []
    {
        juce::StringArray all;
        // Gives eight entries, with "fxp" at indexes 3 and 5; code that shows or counts them has
        // to expect the repeat.
        for (const auto* part :
             {&getMassiveExtensions(), &getMassiveXExtensions(), &getSerumExtensions(), &getSerum2Extensions(),
              &getSylenthExtensions(), &getDivaExtensions(), &getPhaseplantExtensions()})
            all.addArray (*part);
        return all;
    }();
    return list;
}

bool hasAudioExtension (const juce::File& file, bool checkRexSetting)
{
    return isListed (getAudioFileExtensions (checkRexSetting), extensionOfFile (file));
}

// A file named just "wav" passes as text but not through the File overload.
bool hasAudioExtension (const juce::String& nameOrExtension, bool checkRexSetting)
{
    return isListed (getAudioFileExtensions (checkRexSetting), extensionOfText (nameOrExtension));
}

bool hasMidiExtension (const juce::File& file)
{
    return isListed (getMidiFileExtensions(), extensionOfFile (file));
}

bool hasMidiExtension (const juce::String& nameOrExtension)
{
    return isListed (getMidiFileExtensions(), extensionOfText (nameOrExtension));
}
} // namespace Sv
