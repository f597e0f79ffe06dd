#include "InstrumentModelInputs.h"

#include "Augmentation.h"
#include "AudioFileDecoder.h"
#include "Features/FeatureExtractor.h"
#include "ModelBuildCache.h"
#include "OneShotSynthesiser.h"
#include "SoundShaping.h"

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

FeatureCache::FeatureCache (const juce::File& cacheFile, const juce::String& print) : file (cacheFile), fingerprint (print)
{
    // Read whole: line by line from the file would cost a read call a character.
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() == 0)
        return;
    bytes.append ("", 1);
    const char* text = static_cast<const char*> (bytes.getData());
    const auto header = ("fingerprint\t" + fingerprint + "\n").toStdString();
    if (std::strncmp (text, header.c_str(), header.size()) != 0)
        return;
    for (const char* line = text + header.size(); *line != 0;)
    {
        const char* end = std::strchr (line, '\n');
        if (end == nullptr)
            break;
        const char* tab = static_cast<const char*> (std::memchr (line, '\t', (size_t) (end - line)));
        if (tab != nullptr && tab != line)
        {
            std::vector<float> values;
            for (const char* at = tab; at < end && *at == '\t';)
            {
                char* next = nullptr;
                values.push_back ((float) std::strtod (at + 1, &next));
                at = next;
            }
            earlier[juce::String (juce::CharPointer_UTF8 (line), juce::CharPointer_UTF8 (tab))] = std::move (values);
        }
        line = end + 1;
    }
}

bool FeatureCache::find (const juce::String& key, std::vector<float>& values)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = earlier.find (key);
    if (found == earlier.end())
    {
        ++misses;
        return false;
    }
    ++hits;
    values = found->second;
    used[key] = found->second;
    return true;
}

void FeatureCache::store (const juce::String& key, const std::vector<float>& values)
{
    const std::lock_guard<std::mutex> guard (lock);
    used[key] = values;
}

juce::Result FeatureCache::save() const
{
    juce::MemoryOutputStream out;
    out << "fingerprint\t" << fingerprint << "\n";
    char number[32];
    for (const auto& [key, values] : used)
    {
        out << key;
        for (auto value : values)
        {
            std::snprintf (number, sizeof (number), "\t%.9g", (double) value);
            out << number;
        }
        out << "\n";
    }
    return replaceAtomically (file, out.getData(), out.getDataSize());
}

juce::String fingerprintOf (juce::Array<juce::File> files, const juce::File& root)
{
    struct ByPath
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compare (b.getFullPathName());
        }
    } order;
    files.sort (order);
    juce::MemoryOutputStream all;
    for (const auto& file : files)
    {
        all << file.getRelativePathFrom (root) << "\n";
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        all << bytes;
    }
    return juce::MD5 (all.getData(), all.getDataSize()).toHexString();
}

juce::Result makeSound (const OneShot& shot, AudioFileDecoder& decoder, DecodedAudioFile& sound)
{
    if (shot.isSynthesised())
    {
        sound.buffer = OneShotSynthesiser::render (shot.kit, shot.index, 44100.0);
        sound.sampleRate = 44100.0;
        if (sound.buffer.getNumSamples() == 0)
            return juce::Result::fail ("no synthesiser recipe " + shot.kit);
    }
    else if (auto decoded = decoder.decode (shot.file, sound); decoded.failed())
        return decoded;
    else if (shot.variation == 0)
        return juce::Result::ok();

    if (shot.variation > 0)
    {
        auto varied = Augmentation::vary (sound.buffer, sound.sampleRate, shot.describe());
        sound.buffer = std::move (varied.buffer);
        sound.sampleRate = varied.sampleRate;
    }
    sound.wavBytes = SoundShaping::toWav (sound.buffer, sound.sampleRate);
    sound.path = shot.isSynthesised() ? "/synthesised/" + shot.kit + "-" + juce::String (shot.index) + ".wav"
                                      : shot.file.getFullPathName();
    sound.format = "WAV file";
    sound.metadata.clear();
    return sound.wavBytes.getSize() > 0 ? juce::Result::ok() : juce::Result::fail ("cannot encode the sound");
}

std::vector<ExtractedOneShot> extractInputs (const std::vector<OneShot>& shots, const InstrumentModelInputs& inputs,
                                             int threads, FeatureCache* cache, const SoundFingerprints& fingerprints)
{
    std::vector<ExtractedOneShot> results (shots.size());
    std::atomic<size_t> next{0};
    // What the sound is (its description seeds its variations), and what made its audio.
    auto keyOf = [&fingerprints] (const OneShot& shot)
    {
        auto key = shot.describe() + "@" +
                   (shot.isSynthesised() ? fingerprints.synthesiser
                    : shot.contents.isNotEmpty()
                        ? shot.contents
                        : juce::String (shot.file.getSize()) + "@" +
                              juce::String (shot.file.getLastModificationTime().toMilliseconds()));
        if (shot.variation > 0)
            key << "@" << fingerprints.augmentation;
        return key.replaceCharacters ("\t\n", "  ");
    };
    auto work = [&]
    {
        AudioFileDecoder decoder;
        SvAnalysis::FeatureExtractor extractor;
        for (auto i = next++; i < shots.size(); i = next++)
        {
            auto& result = results[i];
            const auto key = cache != nullptr ? keyOf (shots[i]) : juce::String();
            if (cache != nullptr && cache->find (key, result.values))
                continue;
            DecodedAudioFile sound;
            SvAnalysis::FeatureMap features;
            auto outcome = makeSound (shots[i], decoder, sound);
            try
            {
                if (outcome.wasOk())
                    outcome = extractor.analyse (sound.getInfo(), features, false);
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
            else if (cache != nullptr)
                cache->store (key, result.values);
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < std::max (1, std::min (threads, (int) shots.size())); ++t)
        workers.emplace_back (work);
    for (auto& worker : workers)
        worker.join();
    return results;
}
