#include "InstrumentModelInputs.h"

#include "AudioFileDecoder.h"
#include "Features/FeatureExtractor.h"

#include <atomic>
#include <stdexcept>
#include <thread>

juce::Result InstrumentModelInputs::load (const juce::File& file)
{
    description = juce::JSON::parse (file.loadFileAsString());
    if (! description.isObject())
        return juce::Result::fail ("model input template is not a JSON object: " + file.getFullPathName());

    featureNames.clear();
    binnedFeatures.clear();
    try
    {
        if (const auto* names = description["features"].getArray())
            for (const auto& name : *names)
                featureNames.add (name.toString());
        if (const auto* definitions = description["binnedFeatures"].getArray())
            for (const auto& definition : *definitions)
                binnedFeatures.add (BinnedFeature (definition));
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (juce::String ("model input template: ") + e.what());
    }
    // The order a loaded network holds them in.
    featureNames.sort (true);
    BinnedFeatureSort order;
    binnedFeatures.sort (order, true);

    translator.populate();
    if (translator.getExpectedInputs() == 0)
        return juce::Result::fail ("model input template names no inputs");
    // The translator passes over unknown names; here they are refused.
    for (const auto& name : featureNames)
    {
        SvAnalysis::FeatureType id;
        if (! SvAnalysis::stringToFeature (name, id) && ! name.startsWithIgnoreCase ("MFCCs") &&
            ! name.startsWithIgnoreCase ("Chroma") && ! name.startsWithIgnoreCase ("Energy bands"))
            return juce::Result::fail ("model input template: unknown feature " + name);
    }
    return juce::Result::ok();
}

std::vector<LabelledConfidence> InstrumentModelInputs::process (std::vector<float>&, bool)
{
    throw std::logic_error ("the input template classifies nothing");
}

juce::Result translateFeatures (const InstrumentModelInputs& inputs, const SvAnalysis::FeatureMap& features,
                                std::vector<float>& values)
{
    try
    {
        inputs.getTranslator().getModelFeatures (features, values);
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (e.what());
    }
    return juce::Result::ok();
}

std::vector<ExtractedOneShot> extractInputs (const std::vector<OneShot>& shots, const InstrumentModelInputs& inputs,
                                             int threads)
{
    std::vector<ExtractedOneShot> results (shots.size());
    std::atomic<size_t> next{0};
    auto work = [&]
    {
        AudioFileDecoder decoder;
        SvAnalysis::FeatureExtractor extractor;
        for (auto i = next++; i < shots.size(); i = next++)
        {
            auto& result = results[i];
            DecodedAudioFile decoded;
            SvAnalysis::FeatureMap features;
            auto outcome = decoder.decode (shots[i].file, decoded);
            try
            {
                if (outcome.wasOk())
                    outcome = extractor.analyse (decoded.getInfo(), features, false);
            }
            catch (const std::exception& e)
            {
                outcome = juce::Result::fail (e.what());
            }
            if (outcome.wasOk())
                outcome = translateFeatures (inputs, features, result.values);
            if (outcome.failed())
            {
                result.values.clear();
                result.error = outcome.getErrorMessage();
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < std::max (1, std::min (threads, (int) shots.size())); ++t)
        workers.emplace_back (work);
    for (auto& worker : workers)
        worker.join();
    return results;
}
