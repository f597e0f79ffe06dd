/*
 * Runs one chosen analysis on a decoded file and formats the answer as tab-separated fields.
 * analyse() picks the method for the kind and turns exceptions into failed results, so a caller
 * can go on with the next file. The analyser objects are kept between files, and each method reads
 * their results right after its own analysis call. The instrument analysis uses the same feature
 * extractor as the feature analysis, then passes the features through translator, network and tag
 * choice.
 */
#include "FileAnalysers.h"

#include "DNN.h"
#include "FeatureTranslator.h"
#include "Features/FeatureSerialisation.h"
#include "Files/SvAssets.h"
#include "InstrumentTagChoice.h"

#include <exception>
#include <stdexcept>

struct FileAnalysers::InstrumentModel
{
    // The translator is given the address of model, so model has to stay declared before it. The
    // tags are read last because they are looked up for the network's own labels.
    explicit InstrumentModel (const juce::File& networkFile) : model (networkFile), translator (&model)
    {
        translator.populate();
        const auto tags = InstrumentTagChoice::readLabelTags (networkFile.getSiblingFile ("tags.xml"), model.getLabels(),
                                                              labelTags);
        // A constructor cannot return a Result, so the failure leaves as an exception;
        // AnalyseCommand::run turns it into its one message.
        if (tags.failed())
            throw std::runtime_error (tags.getErrorMessage().toStdString());
    }

    DNN model;
    FeatureTranslator translator;
    InstrumentTagChoice::LabelTags labelTags;
};

// Without a network file the pointer stays null, and analyseInstrument() reports a failure instead
// of using it.
FileAnalysers::FileAnalysers (bool writeFiles, const juce::File& instrumentModel)
    : instrument (instrumentModel == juce::File() ? nullptr : std::make_unique<InstrumentModel> (instrumentModel)),
      writeFeatureFiles (writeFiles)
{
}

// Defined here because unique_ptr needs the complete InstrumentModel to delete it, and the header
// only declares that type.
FileAnalysers::~FileAnalysers() = default;

void FileAnalysers::setTrace (SvAnalysis::AnalysisReporter* reporter)
{
    rhythm.setLogging (reporter, reporter != nullptr);
    pitch.setLogging (reporter, reporter != nullptr);
}

juce::File FileAnalysers::getShippedInstrumentModel()
{
    return Sv::getAsset ("classifiers/instruments", "model.pb");
}

juce::Result FileAnalysers::analyse (AnalysisKind kind, const DecodedAudioFile& file, juce::String& fields)
{
    // The analysers throw on non-finite data that slipped past the decoder; one file's failure
    // must not end the whole run.
    try
    {
        switch (kind)
        {
        case AnalysisKind::tempo:
            return analyseTempo (file, fields);
        case AnalysisKind::key:
            return analyseKey (file, fields);
        case AnalysisKind::features:
            return analyseFeatures (file, fields);
        case AnalysisKind::instrument:
            return analyseInstrument (file, fields);
        }
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (e.what());
    }
    // Reached only by a value outside the enumeration, since each case returns.
    return juce::Result::fail ("unknown analysis");
}

juce::Result FileAnalysers::analyseTempo (const DecodedAudioFile& file, juce::String& fields)
{
    const auto info = file.getInfo();
    // The steps depend on each other: open the file, set the configuration, analyse, check, and
    // only then read rhythm.result.
    auto result = rhythm.openAudioFile (info);
    if (result.failed())
        return result;
    // The tagger's default: preset 0, full phase, no hint.
    rhythm.setSimpleConfig (0);
    result = rhythm.doTempoAnalysis (false, 0);
    if (result.failed())
        return result;
    if (! rhythm.checkAnalysis())
        return juce::Result::fail ("no valid analysis results");

    const auto& groove = rhythm.result;
    if (! groove.isLoop)
    {
        // A one-shot gets the same five fields as a loop, with fixed values, so the columns stay
        // aligned.
        fields = "0.00\tone-shot\tNone\t0.00\t0.000";
        return juce::Result::ok();
    }
    // Swing and density as the tagger stores them: swing in hundredths, density per bar quarter.
    fields = juce::String (groove.bpm, 2) + "\tloop\t" + SvAnalysis::RhythmAnalyser::getGrooveName (groove.grooveType) +
             "\t" + juce::String (groove.swing / 100.0, 2) + "\t" + juce::String (groove.onsetsPerBeat * 0.25, 3);
    return juce::Result::ok();
}

juce::Result FileAnalysers::analyseKey (const DecodedAudioFile& file, juce::String& fields)
{
    const auto result = pitch.analyseFile (file.getInfo(), false);
    if (result.failed())
        return result;
    const auto& key = pitch.getKeyInfo();
    // Without a conclusive key the name is "-" and the second field 0; mode and tuning are still
    // printed.
    fields = (key.isConclusive ? key.getName() : juce::String ("-")) + "\t" + juce::String (key.isConclusive ? 1 : 0) +
             "\t" + juce::String (key.mode) + "\t" + juce::String (key.tuningFrequency, 2);
    return juce::Result::ok();
}

juce::Result FileAnalysers::analyseFeatures (const DecodedAudioFile& file, juce::String& fields)
{
    SvAnalysis::FeatureMap features;
    const auto result = extractor.analyse (file.getInfo(), features, false);
    if (result.failed())
        return result;

    juce::StringArray pairs;
    // Frame data is left out of the line, but the JSON file below is written from the whole map.
    for (const auto& [id, value] : features)
        if (id != SvAnalysis::FeatureType::frameData)
            pairs.add (SvAnalysis::getNameOfFeature (id) + "=" + value.toString());
    fields = pairs.joinIntoString ("\t");

    if (writeFeatureFiles)
        SvAnalysis::writeFeaturesToJSON (juce::File (file.path), features);
    return juce::Result::ok();
}

juce::Result FileAnalysers::analyseInstrument (const DecodedAudioFile& file, juce::String& fields)
{
    if (instrument == nullptr)
        return juce::Result::fail ("no instrument model loaded");
    SvAnalysis::FeatureMap features;
    const auto result = extractor.analyse (file.getInfo(), features, false);
    if (result.failed())
        return result;

    std::vector<float> values;
    instrument->translator.getModelFeatures (features, values);
    const auto results = instrument->model.process (values, true);
    const auto choice = InstrumentTagChoice::choose (results, instrument->labelTags, {});
    if (choice.tags.empty())
    {
        fields = "-";
        return juce::Result::ok();
    }
    juce::StringArray chosen;
    // Walks from each chosen tag back to the first result whose normalised label maps to it. The
    // break gives one field per tag even when several labels share that tag.
    for (const auto& tag : choice.tags)
        for (const auto& labelled : results)
            if (const auto found = instrument->labelTags.find (InstrumentTagChoice::normalise (labelled.label));
                found != instrument->labelTags.end() && found->second == tag)
            {
                chosen.add (labelled.toString());
                break;
            }
    fields = chosen.joinIntoString ("\t");
    return juce::Result::ok();
}
