/*
 * Finds a file's tempo and marks the file as a loop or a one-shot. MIDI files get their tempo from
 * the file name alone; other files go through a TempoAnalysis, which is opened, configured, run
 * and checked in that order before its result is read. That one object serves file after file, so
 * its configuration is set again for each. Findings gather in local containers and reach the
 * archive at the end, where a failed tempo run still passes on the file's format.
 */
#include "UserContent/Analysis/BPMDeepTagger.h"

#include "AudioAttributes/AudioAttributeDefinition.h"
#include "Databases/Items/CloudItem.h"
#include "Files/SvFileExtensions.h"
#include "Logging/SvDebugLogger.h"
#include "Tags/CommonTag.h"

#include <climits>
#include <cmath>
#include <regex>

namespace
{
// Puts the RhythmAnalyser behind the TempoAnalysis interface by passing each call straight on; the
// tagger itself knows only the interface.
class RhythmAnalysis final : public BPMDeepTagger::TempoAnalysis
{
public:
    explicit RhythmAnalysis (SvAnalysis::TempoDetectorFactory detectors) : analyser (std::move (detectors)) {}

    void setLogging (SvAnalysis::AnalysisReporter* reporter, bool verbose) override
    {
        analyser.setLogging (reporter, verbose);
    }
    juce::Result openAudioFile (const SvAnalysis::DeepTaggerFileInfo& file) override
    {
        return analyser.openAudioFile (file);
    }
    BPMDeepTagger::AudioFileProperties getAudioFileProperties() const override
    {
        return analyser.getAudioFileProperties();
    }
    void setSimpleConfig (int config) override { analyser.setSimpleConfig (config); }
    void setTempoOptions (const BPMDeepTagger::TempoOptions& options) override { analyser.setTempoOptions (options); }
    juce::Result doTempoAnalysis (bool assumeFirstBeatAtStart, int hintBpm) override
    {
        return analyser.doTempoAnalysis (assumeFirstBeatAtStart, hintBpm);
    }
    bool checkAnalysis() override { return analyser.checkAnalysis(); }
    BPMDeepTagger::GrooveInfo getResult() const override { return analyser.result; }

private:
    SvAnalysis::RhythmAnalyser analyser;
};

// The "audio_" prefix is what applyArchiveDataToCloudItem looks for when it sends a value to the
// audio attributes; without it the value would be stored on the item as text.
juce::String audioAttributeName (svsdk::AudioAttributeId id)
{
    return "audio_" + svsdk::AudioAttributeDefinition::get (id).name;
}
} // namespace

std::unique_ptr<BPMDeepTagger::TempoAnalysis> BPMDeepTagger::makeRhythmAnalysis (SvAnalysis::TempoDetectorFactory detectors)
{
    return std::make_unique<RhythmAnalysis> (std::move (detectors));
}

// The reporter is built on *logger, so logger has to be declared before it in the class. The
// analysis must not be null, as it is used at once and only a null logger gets a replacement.
BPMDeepTagger::BPMDeepTagger (std::unique_ptr<TempoAnalysis> tempoAnalysis, std::unique_ptr<SvLogger> debugLogger)
    : logger (debugLogger != nullptr ? std::move (debugLogger)
                                     : std::make_unique<SvDebugLogger> ("Audio Analyzer Tagger")),
      reporter (*logger),
      analysis (std::move (tempoAnalysis))
{
    analysis->setSimpleConfig (0);
    analysis->setLogging (&reporter, false);
}

BPMDeepTagger::~BPMDeepTagger() = default;

bool BPMDeepTagger::shouldAnalyse (const CloudItem&, const juce::String& path, CloudItemFlags flags)
{
    return flags.anyOf (CloudItemFlags::tempoAnalysisFlags) &&
           (Sv::hasAudioExtension (path, true) || Sv::hasMidiExtension (path));
}

// Takes the first run of digits followed by "BPM" in any case, with at most one space or
// underscore between: "Break_120 bpm" gives 120, "90bpm_120bpm" gives 90, and "bpm120" gives 0,
// which stands for no tempo.
int BPMDeepTagger::tempoFromMidiFileName (const juce::String& name)
{
    // Static, so the pattern is compiled on the first call only.
    static const std::regex tempoPattern (R"((?:\D|^)(\d+)[ _]?BPM)",
                                          std::regex::ECMAScript | std::regex::icase);
    const auto text = name.toStdString();
    std::smatch match;
    if (! std::regex_search (text, match, tempoPattern))
        return 0;
    // Read with an overflow check: a number too long for an int means no tempo, not a wrapped one.
    long long tempo = 0;
    for (const char digit : match.str (1))
    {
        tempo = tempo * 10 + (digit - '0');
        // Tested after each digit, so the value never exceeds INT_MAX when it is multiplied again
        // and the long long can't overflow. With a 32-bit int, "99999999999 BPM" ends at the tenth
        // digit.
        if (tempo > INT_MAX)
            return 0;
    }
    return (int) tempo;
}

void BPMDeepTagger::configureAnalyser (const CloudItem& item, CloudItemFlags flags)
{
    // The item's own options outrank the speed flags, which are not looked at in this case.
    if (flags.test (CloudItemFlags::ANALYSE_BPM_OPTIONS))
    {
        analysis->setTempoOptions (TempoOptions::fromAttributeString (item.getAttribute ("_bpmAnalysisOptions")));
        return;
    }
    // When several speed flags are set, the first one tested wins: slow together with fast gives
    // 1. With none of them it stays 0, the value the constructor sets.
    int config = 0;
    if (flags.test (CloudItemFlags::ANALYSE_BPM_SLOW))
        config = 1;
    else if (flags.test (CloudItemFlags::ANALYSE_BPM_MED))
        config = 2;
    else if (flags.test (CloudItemFlags::ANALYSE_BPM_FAST))
        config = 3;
    analysis->setSimpleConfig (config);
}

void BPMDeepTagger::extractTempoResults (std::set<juce::Uuid>& tags, std::map<juce::String, juce::var>& attributes,
                                         const GrooveInfo& groove)
{
    // A one-shot gets its tag and no tempo; a "bpm" already in the archive is neither overwritten
    // nor removed.
    if (! groove.isLoop)
    {
        tags.insert (CommonTag::oneShotTag);
        return;
    }
    attributes["bpm"] = (double) groove.bpm;
    // Both measures are rescaled before they are stored: a swing of 25 becomes 0.25, and two
    // onsets per beat become 0.5.
    attributes[audioAttributeName (svsdk::AudioAttributeId::swing)] = groove.swing / 100.0;
    attributes[audioAttributeName (svsdk::AudioAttributeId::rhythmicDensity)] = groove.onsetsPerBeat * 0.25;
    tags.insert (CommonTag::loopTag);
}

void BPMDeepTagger::writeFilePropertyAttributes (std::map<juce::String, juce::var>& attributes,
                                                 const AudioFileProperties& properties)
{
    attributes["format"] = properties.format;
}

juce::Result BPMDeepTagger::analyse (const CloudItem& item, CloudItemFlags flags, CloudItemArchive& archive,
                                     const SvAnalysis::DeepTaggerFileInfo& file)
{
    if (Sv::hasMidiExtension (item.getFileName()))
    {
        // The item's file name stands in when no path is given. It may not be an absolute path,
        // which the usual juce::File constructor asserts on in debug builds. The tempo is written
        // even when the name holds none, as 0.
        const auto path = file.path.isNotEmpty() ? file.path : item.getFileName();
        archive.attributes["bpm"] = tempoFromMidiFileName (juce::File::createFileWithoutCheckingPath (path)
                                                               .getFileNameWithoutExtension());
        return juce::Result::ok();
    }

    auto result = analysis->openAudioFile (file);
    if (result.failed())
        return result;

    std::set<juce::Uuid> tags;
    std::map<juce::String, juce::var> attributes;
    writeFilePropertyAttributes (attributes, analysis->getAudioFileProperties());
    configureAnalyser (item, flags);

    // The stored tempo goes in as a whole number, so 127.6 becomes a hint of 128; without the flag
    // the hint is 0.
    const int hint = flags.test (CloudItemFlags::ANALYSE_BPM_NOREPLACE)
                         ? (int) std::lround (item.getDoubleAttribute ("bpm"))
                         : 0;
    // An exception becomes a failed result here, so the merge at the end still runs.
    try
    {
        result = analysis->doTempoAnalysis (false, hint);
    }
    catch (const std::exception& e)
    {
        result = juce::Result::fail (e.what());
    }
    if (result.wasOk())
    {
        // A run without an error may still hold nothing usable, so the result is read only after
        // this check.
        if (analysis->checkAnalysis())
            extractTempoResults (tags, attributes, analysis->getResult());
        else
            result = juce::Result::fail ("no valid analysis results");
    }

    // Reached after a failed tempo run too: the archive then gains just the format, and the
    // failure is still returned. Tags are added to those present, while attributes of the same
    // name are overwritten.
    archive.tags.insert (tags.begin(), tags.end());
    for (const auto& [name, value] : attributes)
        archive.attributes[name] = value;
    return result;
}
