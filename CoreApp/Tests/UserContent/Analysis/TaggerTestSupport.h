#pragma once

#include "AnalysisTestSupport.h"

#include "Tags/CommonTag.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "UserContent/Analysis/BPMDeepTagger.h"
#include "UserContent/Analysis/KeyDeepTagger.h"

namespace svtest
{
inline juce::File sourceTree()
{
    return juce::File (SV_SOURCE_DIR);
}

inline juce::File tagTableFile()
{
    return sourceTree().getChildFile ("CoreApp/Resources/TaggingRules/tag_uuids.csv");
}

/** The rows of the built-in tag table: name, parent name ("category" for top-level tags), id. */
struct TagRow
{
    juce::String name, parent;
    juce::Uuid id;
};

inline std::vector<TagRow> readTagTable()
{
    std::vector<TagRow> rows;
    auto lines = juce::StringArray::fromLines (tagTableFile().loadFileAsString());
    lines.removeEmptyStrings();
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "\"");
        rows.push_back ({fields[0].unquoted(), fields[1], juce::Uuid (fields[2])});
    }
    return rows;
}

/** Puts the built-in tag table into the tag manager's memory, as the cloud's tag document would. */
inline void loadTagTable (svsdk::TagManager& tags)
{
    const auto rows = readTagTable();
    for (const auto& row : rows)
    {
        auto parent = CommonTag::rootTagId;
        for (const auto& other : rows)
            if (other.name == row.parent)
                parent = other.id;
        tags.addTagToMemoryCache ({row.id, parent, row.name, juce::Colours::grey, true}, false);
    }
}

/** An analysis world whose tag manager knows the built-in tag table. */
struct TaggerWorld : AnalysisWorld
{
    TaggerWorld() { loadTagTable (tags); }

    /** Items for files made first and scanned once: audio for audio extensions, text otherwise. */
    std::vector<CloudItem> itemsFor (const juce::StringArray& names)
    {
        std::vector<juce::File> files;
        for (const auto& name : names)
            files.push_back (name.endsWithIgnoreCase (".wav") || name.endsWithIgnoreCase (".aif")
                                 ? tree.audio (name)
                                 : tree.text (name, "MThd"));
        std::vector<CloudItem> items;
        for (const auto& file : files)
            items.push_back (itemFor (file));
        return items;
    }

    OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
};

/** What a scripted rhythm analysis answers, and what the tagger asked of it. */
struct TempoScript
{
    juce::Result open = juce::Result::ok();
    juce::String format = "WAV file";
    juce::Result tempo = juce::Result::ok();
    bool throws = false;
    BPMDeepTagger::GrooveInfo groove;

    std::vector<int> configs;
    std::vector<BPMDeepTagger::TempoOptions> options;
    std::vector<std::pair<bool, int>> analyses; // (assume first beat at start, hint)
    SvAnalysis::AnalysisReporter* reporter = nullptr;
    bool verbose = true;
};

class ScriptedTempoAnalysis final : public BPMDeepTagger::TempoAnalysis
{
public:
    explicit ScriptedTempoAnalysis (TempoScript& s) : script (s) {}

    void setLogging (SvAnalysis::AnalysisReporter* reporter, bool verbose) override
    {
        script.reporter = reporter;
        script.verbose = verbose;
    }
    juce::Result openAudioFile (const SvAnalysis::DeepTaggerFileInfo&) override { return script.open; }
    BPMDeepTagger::AudioFileProperties getAudioFileProperties() const override
    {
        BPMDeepTagger::AudioFileProperties properties;
        properties.format = script.format;
        return properties;
    }
    void setSimpleConfig (int config) override { script.configs.push_back (config); }
    void setTempoOptions (const BPMDeepTagger::TempoOptions& options) override { script.options.push_back (options); }
    juce::Result doTempoAnalysis (bool assumeFirstBeatAtStart, int hint) override
    {
        script.analyses.emplace_back (assumeFirstBeatAtStart, hint);
        if (script.throws)
            throw std::runtime_error ("NaN in the audio");
        return script.tempo;
    }
    bool checkAnalysis() override { return script.tempo.wasOk(); }
    BPMDeepTagger::GrooveInfo getResult() const override { return script.groove; }

private:
    TempoScript& script;
};

/** What a scripted key analysis answers, and what the tagger asked of it. */
struct KeyScript
{
    juce::Result result = juce::Result::ok();
    bool throws = false;
    SvAnalysis::KeyInfo key;
    std::vector<bool> skipTonalChecks;
};

class ScriptedKeyAnalysis final : public KeyDeepTagger::KeyAnalysis
{
public:
    explicit ScriptedKeyAnalysis (KeyScript& s) : script (s) {}

    void setLogging (SvAnalysis::AnalysisReporter*, bool) override {}
    juce::Result analyseFile (const SvAnalysis::DeepTaggerFileInfo&, bool skipTonalCheck) override
    {
        script.skipTonalChecks.push_back (skipTonalCheck);
        if (script.throws)
            throw std::runtime_error ("NaN power in the pre-check");
        return script.result;
    }
    SvAnalysis::KeyInfo getKeyInfo() const override { return script.key; }

private:
    KeyScript& script;
};

/** A logger handed to a tagger, whose lines the test keeps reading after the tagger took it. */
inline std::unique_ptr<SvLogger> sharedLogger (RecordingLogger& target)
{
    struct Forwarding final : SvLogger
    {
        explicit Forwarding (RecordingLogger& t) : to (t) {}
        void debug (const juce::String& text) override { to.debug (text); }
        void warn (const juce::String& text) override { to.warn (text); }
        void error (const juce::String& text) override { to.error (text); }
        void log (const SvError& report) override { to.log (report); }
        RecordingLogger& to;
    };
    return std::make_unique<Forwarding> (target);
}

inline juce::Uuid tagNamed (const svsdk::TagManager& tags, const juce::String& name)
{
    return tags.getTagIdByName (name);
}
} // namespace svtest
