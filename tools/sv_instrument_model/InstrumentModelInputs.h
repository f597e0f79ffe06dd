#pragma once

#include "AudioFileDecoder.h"
#include "FeatureClassifier.h"
#include "FeatureTranslator.h"
#include "OneShotCollection.h"

#include <map>
#include <mutex>
#include <vector>

/** The instrument model's inputs as its description template names them ("features" and
    "binnedFeatures"), held in the order a loaded DNN holds them, so that the feature
    translator built over it gives training exactly the input order classification uses.
    Classifies nothing. Read-only after load(); any thread. */
class InstrumentModelInputs : public FeatureClassifier
{
public:
    /** Reads the template; fails for a file that is not a JSON object, a binned-feature
        definition that does not build, or a name that is neither a feature nor a group. */
    juce::Result load (const juce::File& file);

    juce::String getName() const override { return "instrument model inputs"; }
    int getNumInputs() const override { return translator.getExpectedInputs(); }
    int getNumOutputs() const override { return 0; }
    juce::StringArray getFeatureNames() const override { return featureNames; }
    juce::Array<BinnedFeature> getBinnedFeatures() const override { return binnedFeatures; }
    juce::StringArray getLabels() const override { return {}; }
    std::vector<LabelledConfidence> process (std::vector<float>&, bool) override;

    const FeatureTranslator& getTranslator() const noexcept { return translator; }
    /** The template's "features" and "binnedFeatures" as written into the model description. */
    const juce::var& getDescription() const noexcept { return description; }

private:
    juce::var description;
    juce::StringArray featureNames;
    juce::Array<BinnedFeature> binnedFeatures;
    FeatureTranslator translator{this};
};

/** One extracted one-shot: its model inputs, or why it was skipped. */
struct ExtractedOneShot
{
    std::vector<float> values;
    juce::String error;
};

/** The model inputs of earlier runs, kept in a file of the work folder: a sound whose key (what
    it is, and the fingerprint of the code that makes and analyses it) is found there is not
    made and analysed again. Entries that a run does not use are dropped when it saves.
    find() and store() may be called from many threads. */
class FeatureCache
{
public:
    /** Reads the file when its first line holds the fingerprint; otherwise starts empty. */
    FeatureCache (const juce::File& file, const juce::String& fingerprint);

    bool find (const juce::String& key, std::vector<float>& values);
    void store (const juce::String& key, const std::vector<float>& values);
    /** Writes the entries found or stored in this run. */
    juce::Result save() const;

    int getHits() const { return hits; }
    int getMisses() const { return misses; }

private:
    juce::File file;
    juce::String fingerprint;
    std::mutex lock;
    std::map<juce::String, std::vector<float>> earlier, used;
    int hits = 0, misses = 0;
};

/** A fingerprint of files' contents (MD5 over their paths relative to the root and their bytes,
    sorted by path): the same for a copy of the source tree in another folder. */
juce::String fingerprintOf (juce::Array<juce::File> files, const juce::File& root);

/** The fingerprints of the code behind each kind of sound: the analysis and the model inputs
    (every key), the synthesiser and the augmentation. */
struct SoundFingerprints
{
    juce::String synthesiser, augmentation;
};

/** Makes every one-shot's audio (decodes its file as the analysis pool does, or renders it with
    the synthesiser; varies it for a variation) and computes its model inputs with the feature
    extractor and the translator, on the given number of threads (each with its own decoder and
    extractor); a sound the cache holds is taken from it. Results are in the order of the shots. */
std::vector<ExtractedOneShot> extractInputs (const std::vector<OneShot>& shots, const InstrumentModelInputs& inputs,
                                             int threads, FeatureCache* cache = nullptr,
                                             const SoundFingerprints& fingerprints = {});

/** The audio of one shot as the analysis would receive it: WAV bytes, buffer and rate. */
juce::Result makeSound (const OneShot& shot, AudioFileDecoder& decoder, DecodedAudioFile& sound);

/** What a shot and each of its variations are made from: its file decoded, or its recipe
    rendered (buffer and rate only). */
juce::Result makeSource (const OneShot& shot, AudioFileDecoder& decoder, DecodedAudioFile& source);

/** The shot's audio made from the source that makeSource gave for it or for any other variation
    of the same sound; the source is left as it is. A file's sound as it is (variation 0) needs
    no making: the source is that sound. */
juce::Result makeSound (const OneShot& shot, const DecodedAudioFile& source, DecodedAudioFile& sound);

/** The model inputs of one decoded file's feature map; fails with the translator's message. */
juce::Result translateFeatures (const InstrumentModelInputs& inputs, const SvAnalysis::FeatureMap& features,
                                std::vector<float>& values);
