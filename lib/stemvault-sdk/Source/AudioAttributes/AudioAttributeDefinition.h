#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>

namespace svsdk
{
/** The measured audio attributes, in the order of the definition table. */
enum class AudioAttributeId : int32_t
{
    analysisVersion,
    sampleRate,
    fileDuration,
    numChannels,
    startTime,
    endTime,
    lengthExcludingSilence,
    oneShotAttackTime,
    oneShotDecayTime,
    peakLevel,
    averageRMS,
    maximumRMS,
    stereoWidth,
    transientStrength,
    thumpStrength,
    spectralCentroid,
    bassProportion,
    trebleProportion,
    rolloffLF,
    rolloffHF,
    swing,
    rhythmicDensity
};

constexpr int numAudioAttributes = 22;

/** True for the ids 0 to 21; anything else is not an attribute. */
constexpr bool isValidAudioAttributeId (AudioAttributeId id) noexcept
{
    return (int32_t) id >= 0 && (int32_t) id < numAudioAttributes;
}

/** One row of the table of measured audio attributes. Each attribute has three names: `name`
    (its column in the item database), `apiName` (its key in server and local API item data)
    and `identifier` ("audio_" + name, its key in value trees). The table is built during static
    initialisation, never changes and may be read from any thread. */
class AudioAttributeDefinition
{
public:
    enum class Units : int32_t
    {
        hertz,
        seconds,
        count,
        level,
        proportion
    };

    /** How the user-interface program shows a value; carried, not read, by the core. */
    struct DisplayPreferences
    {
        int32_t style;
        bool numberFlag;
        bool normalFlag;
        bool lengthFlag;
        bool toneFlag;
    };

    AudioAttributeDefinition (AudioAttributeId id,
                              const char* name,
                              const char* apiName,
                              Units units,
                              const juce::StringArray& displayNames,
                              const juce::NormalisableRange<float>& range,
                              DisplayPreferences displayPreferences);

    /** "integer" for whole-number attributes, "real" for the others. */
    juce::String getColumnTypeString() const;

    /** The row whose identifier is the given one (case-sensitive), or nullptr. */
    static const AudioAttributeDefinition* getDefinitionForIdentifier (const juce::Identifier& identifier);

    /** The row of a valid id. */
    static const AudioAttributeDefinition& get (AudioAttributeId id);

    /** The id whose server name is exactly the given one (case-sensitive), or none. */
    static std::optional<AudioAttributeId> getIdForApiName (const juce::String& apiName);

    AudioAttributeId id;
    juce::String name;
    juce::String apiName;
    bool isReal;
    Units units;
    juce::Identifier identifier;
    juce::StringArray displayNames;
    juce::NormalisableRange<float> range;
    DisplayPreferences displayPreferences;

    /** All 22 rows, indexed by id. */
    static const std::array<AudioAttributeDefinition, numAudioAttributes> attributes;

    /** The attributes the user interface offers first; carried, not read, by the core. */
    static const std::set<AudioAttributeId> basicAttributes;
};
} // namespace svsdk
