/*
 * Fills the working archive's feature map, or keeps the one it already holds, and then turns that
 * map into "audio_" attributes. Both public constructors end in one stored extraction function, so
 * analyse does not know whether a FeatureExtractor stands behind it. The attribute step runs after
 * extraction and after reuse alike, and it reads the loop tag from the same archive, so that tag
 * must be settled before this tagger is called.
 */
#include "UserContent/Analysis/FeatureDeepTagger.h"

#include "AudioAttributes/AudioAttributeDefinition.h"
#include "AudioFeatureMappings.h"
#include "Features/FeatureExtractor.h"
#include "Files/SvFileExtensions.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"
#include "Tags/CommonTag.h"

namespace
{
std::unique_ptr<SvLogger> orDefaultLogger (std::unique_ptr<SvLogger> logger)
{
    return logger != nullptr ? std::move (logger) : std::make_unique<SvDebugLogger> ("Audio Feature Analyser");
}

// The version is stored as one more feature in the map. A map without that entry, such as an empty
// one, counts as outdated and leads to a new extraction.
bool holdsCurrentAnalysis (const SvAnalysis::FeatureMap& features)
{
    const auto version = features.find (SvAnalysis::FeatureType::analyserVersion);
    return version != features.end() &&
           (float) (double) version->second == SvAnalysis::FeatureExtractor::analyserVersion;
}
} // namespace

// The lambda keeps a reference to the extractor, so the extractor must outlive this tagger.
FeatureDeepTagger::FeatureDeepTagger (SvAnalysis::FeatureExtractor& extractor, std::unique_ptr<SvLogger> debugLogger)
    : FeatureDeepTagger ([&extractor] (const SvAnalysis::DeepTaggerFileInfo& file, SvAnalysis::FeatureMap& features)
                         { return extractor.analyse (file, features, false); },
                         std::move (debugLogger))
{
}

FeatureDeepTagger::FeatureDeepTagger (Extraction extraction, std::unique_ptr<SvLogger> debugLogger)
    : extract (std::move (extraction)), logger (orDefaultLogger (std::move (debugLogger)))
{
}

FeatureDeepTagger::~FeatureDeepTagger() = default;

bool FeatureDeepTagger::shouldAnalyse (const CloudItem&, const juce::String& path, CloudItemFlags flags)
{
    return flags.test (CloudItemFlags::ANALYSE_FEATURES) && Sv::hasAudioExtension (path, true);
}

juce::Result FeatureDeepTagger::analyse (const CloudItem&, CloudItemFlags, CloudItemArchive& archive,
                                         const SvAnalysis::DeepTaggerFileInfo& file)
{
    if (! holdsCurrentAnalysis (archive.features))
    {
        // Extraction fills a local map that is moved into the archive only on success, so a
        // failure leaves the earlier features as they were.
        SvAnalysis::FeatureMap features;
        juce::Result result = juce::Result::ok();
        try
        {
            result = extract (file, features);
        }
        catch (const std::exception& e)
        {
            // An exception becomes a failed result, so both kinds of failure are logged and
            // returned by the same lines below.
            result = juce::Result::fail (e.what());
        }
        if (result.failed())
        {
            logger->log (SvError (result.getErrorMessage(), __FILE__, __LINE__, SvStructuredLogger::error));
            return result;
        }
        archive.features = std::move (features);
    }

    const bool isLoop = archive.tags.count (CommonTag::loopTag) > 0;
    std::map<juce::String, juce::var> attributes;
    addFeaturesToAudioAttributes (archive.features, attributes, isLoop);
    // Values of the same name are replaced; attributes under other names stay as they are.
    for (const auto& [name, value] : attributes)
        archive.attributes[name] = value;
    return juce::Result::ok();
}

void addFeaturesToAudioAttributes (const SvAnalysis::FeatureMap& features,
                                   std::map<juce::String, juce::var>& attributes, bool isLoop)
{
    for (const auto& mapping : AudioFeatureMappings::directFeatureMappings)
    {
        // A mapping carries one switch for loops and one for other sounds, so it can apply to
        // either kind or to both.
        if (! (isLoop ? mapping.forLoops : mapping.forOtherSounds))
            continue;
        const auto feature = features.find (SvAnalysis::featureId (mapping.featureType));
        if (feature == features.end())
            continue;
        const auto& definition =
            svsdk::AudioAttributeDefinition::get (static_cast<svsdk::AudioAttributeId> (mapping.audioAttribute));
        attributes["audio_" + definition.name] = feature->second;
    }
}
