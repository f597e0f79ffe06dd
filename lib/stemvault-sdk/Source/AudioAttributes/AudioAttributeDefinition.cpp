/*
 * Keeps the fixed table of measured audio attributes and finds its rows by id, by identifier or by
 * API name. The rows take their slider ranges from the functions in FilterValueRanges, which build
 * a range when it is first asked for, so the table can be filled during static initialisation
 * whichever source file is initialised first. Row order matters: get uses the numeric id as an
 * array index, while the two name lookups scan the rows and compare text.
 */
#include "AudioAttributes/AudioAttributeDefinition.h"

#include "Filters/FilterValueRanges.h"

namespace svsdk
{
namespace
{
using Id = AudioAttributeId;
using Units = AudioAttributeDefinition::Units;
using Preferences = AudioAttributeDefinition::DisplayPreferences;

// Holds while the struct is one 32-bit style followed by four one-byte flags. Adding or widening a
// field stops the build here, a reminder that the positional presets below depend on this layout.
static_assert (sizeof (Preferences) == 8);

// The values are positional: style, then the number, normal, length and tone flags. As the flags
// share one type, reordering them in the struct would still compile but change what each preset
// means.
constexpr Preferences numberOnly { 0, true, false, false, false };
constexpr Preferences normalDisplay { 0, true, true, false, false };
// The normal preset plus the length flag, for the two rows that use lengthRange.
constexpr Preferences lengthDisplay { 0, true, true, true, false };
// The normal preset plus the tone flag; only the spectral centroid row uses it.
constexpr Preferences toneDisplay { 0, true, true, false, true };
} // namespace

// Two fields are derived rather than passed in. isReal depends on the units alone, so a sample
// rate in hertz counts as real even when its value is whole. The identifier comes from the name,
// not the API name: "peakLevel" gives "audio_peakLevel". Renaming an attribute therefore also
// changes its value tree key, and filters serialised under the old key would no longer find their
// row.
AudioAttributeDefinition::AudioAttributeDefinition (AudioAttributeId idToUse,
                                                    const char* nameToUse,
                                                    const char* apiNameToUse,
                                                    Units unitsToUse,
                                                    const juce::StringArray& displayNamesToUse,
                                                    const juce::NormalisableRange<float>& rangeToUse,
                                                    DisplayPreferences preferences)
    : id (idToUse),
      name (nameToUse),
      apiName (apiNameToUse),
      isReal (unitsToUse != Units::count),
      units (unitsToUse),
      identifier ("audio_" + juce::String (nameToUse)),
      displayNames (displayNamesToUse),
      range (rangeToUse),
      displayPreferences (preferences)
{
}

juce::String AudioAttributeDefinition::getColumnTypeString() const
{
    // numChannels, measured in count, gives "integer"; peakLevel, measured in level, gives "real".
    return isReal ? "real" : "integer";
}

// The argument must carry the prefix: "audio_swing" finds a row, "swing" does not. The result
// points into the static table, so the caller must not delete it.
const AudioAttributeDefinition* AudioAttributeDefinition::getDefinitionForIdentifier (const juce::Identifier& identifier)
{
    for (const auto& definition : attributes)
        if (definition.identifier == identifier)
            return &definition;
    // AudioAttributeFilter::deserialize relies on this null to skip names that the table does not
    // know.
    return nullptr;
}

// Compares with the API spelling only, so "peak_level" gives peakLevel, while "peakLevel" and
// "audio_peakLevel" give no id.
std::optional<AudioAttributeId> AudioAttributeDefinition::getIdForApiName (const juce::String& apiName)
{
    for (const auto& definition : attributes)
        if (definition.apiName == apiName)
            return definition.id;
    return std::nullopt;
}

const AudioAttributeDefinition& AudioAttributeDefinition::get (AudioAttributeId id)
{
    // Stops debug builds only; in release builds the limit on the next line decides the result.
    jassert (isValidAudioAttributeId (id));
    // Keeps the index inside the array for an id cast from a stray integer: -1 gives row 0 and 22
    // gives row 21. The result is the right row only while the table has the same order as the
    // enum.
    return attributes[(size_t) juce::jlimit (0, numAudioAttributes - 1, (int) id)];
}

// clang-format off
const std::array<AudioAttributeDefinition, numAudioAttributes> AudioAttributeDefinition::attributes { {
    { Id::analysisVersion, "analysisVersion", "analysis_version", Units::count, { "Analysis Version", "Ana Ver" }, versionRange(), numberOnly },
    { Id::sampleRate, "sampleRate", "sample_rate", Units::hertz, { "Sample Rate", "SR" }, sampleRateRange(), numberOnly },
    { Id::fileDuration, "fileDuration", "file_duration", Units::seconds, { "File Length" }, lengthRange(), lengthDisplay },
    { Id::numChannels, "numChannels", "num_channels", Units::count, { "Number of Channels", "Num Channels", "Channels", "Chans" }, numChannelsRange(), numberOnly },
    { Id::startTime, "startTime", "start_time", Units::seconds, { "Start time", "Start" }, timeRange(), normalDisplay },
    { Id::endTime, "endTime", "end_time", Units::seconds, { "End time" }, timeRange(), normalDisplay },
    { Id::lengthExcludingSilence, "lengthExcludingSilence", "length_excluding_silence", Units::seconds, { "Audio length" }, lengthRange(), lengthDisplay },
    { Id::oneShotAttackTime, "oneShotAttackTime", "one_shot_attack_time", Units::seconds, { "Attack time", "Attack" }, attackDecayTimeRange(), normalDisplay },
    { Id::oneShotDecayTime, "oneShotDecayTime", "one_shot_decay_time", Units::seconds, { "Decay time", "Decay" }, attackDecayTimeRange(), normalDisplay },
    { Id::peakLevel, "peakLevel", "peak_level", Units::level, { "Peak level", "Peak" }, levelRange(), normalDisplay },
    { Id::averageRMS, "averageRMS", "average_rms", Units::level, { "Average RMS", "Av RMS" }, levelRange(), normalDisplay },
    { Id::maximumRMS, "maximumRMS", "maximum_rms", Units::level, { "Max RMS" }, levelRange(), normalDisplay },
    { Id::stereoWidth, "stereoWidth", "stereo_width", Units::proportion, { "Stereo Width", "Stereo" }, percentageRange(), normalDisplay },
    { Id::transientStrength, "transientStrength", "transient_strength", Units::proportion, { "Transient strength", "Transient", "Trans" }, percentageLogRange(), normalDisplay },
    { Id::thumpStrength, "thumpStrength", "thump_strength", Units::proportion, { "Thump strength", "Thump" }, percentageLogRange(), normalDisplay },
    { Id::spectralCentroid, "spectralCentroid", "spectral_centroid", Units::hertz, { "Tone" }, centroidRange(), toneDisplay },
    { Id::bassProportion, "bassProportion", "bass_proportion", Units::proportion, { "Bass proportion" }, percentageRange(), normalDisplay },
    { Id::trebleProportion, "trebleProportion", "treble_proportion", Units::proportion, { "Treble proportion" }, percentageRange(), normalDisplay },
    { Id::rolloffLF, "rolloffLF", "rolloff_lf", Units::hertz, { "Roll-off LF" }, frequencyRange(), normalDisplay },
    { Id::rolloffHF, "rolloffHF", "rolloff_hf", Units::hertz, { "Roll-off HF" }, frequencyRange(), normalDisplay },
    { Id::swing, "swing", "swing", Units::proportion, { "Swing", "Swing" }, percentageRange(), numberOnly },
    { Id::rhythmicDensity, "rhythmicDensity", "rhythmic_density", Units::proportion, { "Rhythmic Density", "Rhythmic Density" }, percentageRange(), normalDisplay },
} };
// clang-format on

const std::set<AudioAttributeId> AudioAttributeDefinition::basicAttributes {
    Id::sampleRate,        Id::fileDuration,  Id::numChannels,      Id::lengthExcludingSilence,
    Id::oneShotAttackTime, Id::oneShotDecayTime, Id::stereoWidth,   Id::transientStrength,
    Id::thumpStrength,     Id::spectralCentroid, Id::swing,         Id::rhythmicDensity,
};
} // namespace svsdk
