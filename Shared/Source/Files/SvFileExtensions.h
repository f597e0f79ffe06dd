#pragma once

#include <juce_core/juce_core.h>

/** The file extensions the library recognises, without the dot, compared without regard
    to case. Each list is built once and lives until the process ends. Any thread. */
namespace Sv
{
/** "wav", "aif", "aiff", "mp3", "ogg", "m4a", "flac", "caf", "rex", "rx2"; with
    checkRexSetting set, the REX extensions only while "analyse_rex_files" reads true. */
const juce::StringArray& getAudioFileExtensions (bool checkRexSetting);
const juce::StringArray& getMidiFileExtensions();
const juce::StringArray& getExecutableExtensions();
const juce::StringArray& getMassiveExtensions();
const juce::StringArray& getMassiveXExtensions();
const juce::StringArray& getSerumExtensions();
const juce::StringArray& getSerum2Extensions();
const juce::StringArray& getSylenthExtensions();
const juce::StringArray& getDivaExtensions();
const juce::StringArray& getPhaseplantExtensions();
/** The synth lists above joined in that order, duplicates kept. */
const juce::StringArray& getSynthPresetExtensions();

/** The file's extension is in the audio list; a name without a dot has none. */
bool hasAudioExtension (const juce::File& file, bool checkRexSetting);
/** The text after the last "." (the whole text when there is none) is in the audio list. */
bool hasAudioExtension (const juce::String& nameOrExtension, bool checkRexSetting);
bool hasMidiExtension (const juce::File& file);
bool hasMidiExtension (const juce::String& nameOrExtension);
} // namespace Sv
