/*
 * Computes the model inputs of a set of one-shot sounds, in the order that the template and its
 * translator fix. InstrumentModelInputs::load has to succeed first; extractInputs then shares the
 * sounds out among threads, and each sound goes from source through variation and feature analysis
 * to translated values. A FeatureCache, when given, is asked before any audio is made and receives
 * each new result, and its save writes the file for the next run. Errors of single sounds are kept
 * in their results, so one bad file does not end the run.
 */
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
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

juce::Result InstrumentModelInputs::load (const juce::File& file)
{
    // Replaced before anything is checked, so after a failed load the object may hold a mix of new
    // and old state and is not to be used.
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
    // Definitions that compare equal keep their order from the template.
    BinnedFeatureSort order;
    binnedFeatures.sort (order, true);

    // Has to follow the sorts: the translator is built over this object, and the input order comes
    // from the lists as they now stand.
    translator.populate();
    if (translator.getExpectedInputs() == 0)
        return juce::Result::fail ("model input template names no inputs");
    // The translator passes over unknown names; here they are refused.
    for (const auto& name : featureNames)
    {
        SvAnalysis::FeatureType id;
        // Besides single features, a name may stand for a group, which is recognised by its
        // beginning alone and without regard to case.
        if (! SvAnalysis::stringToFeature (name, id) && ! name.startsWithIgnoreCase ("MFCCs") &&
            ! name.startsWithIgnoreCase ("Chroma") && ! name.startsWithIgnoreCase ("Energy bands"))
            return juce::Result::fail ("model input template: unknown feature " + name);
    }
    return juce::Result::ok();
}

std::vector<LabelledConfidence> InstrumentModelInputs::process (std::vector<float>&, bool)
{
    // A call here is a programming error, so it throws instead of returning an empty list that
    // could pass for a result.
    throw std::logic_error ("the input template classifies nothing");
}

juce::Result translateFeatures (const InstrumentModelInputs& inputs, const SvAnalysis::FeatureMap& features,
                                std::vector<float>& values)
{
    // The translator reports trouble by throwing. Turning that into a Result matters in the worker
    // threads, where an exception that escapes ends the program.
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
    // The C string functions below need terminated text, which the file's bytes alone do not give.
    bytes.append ("", 1);
    const char* text = static_cast<const char*> (bytes.getData());
    // The line end is part of the comparison, so a stored fingerprint that merely begins with this
    // one does not match.
    const auto header = ("fingerprint\t" + fingerprint + "\n").toStdString();
    if (std::strncmp (text, header.c_str(), header.size()) != 0)
        return;
    for (const char* line = text + header.size(); *line != 0;)
    {
        const char* end = std::strchr (line, '\n');
        // A last line without its line end may be cut short, so it is not used.
        if (end == nullptr)
            break;
        const char* tab = static_cast<const char*> (std::memchr (line, '\t', (size_t) (end - line)));
        if (tab != nullptr && tab != line)
        {
            std::vector<float> values;
            // Each step starts on a tab and strtod leaves off behind the number. For "kick", tab,
            // "0.5", tab, "2" the values are 0.5 and 2, and the loop ends at the line end.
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
    // Only entries read from the file are searched. What store adds goes to the other map, so a
    // key stored in this run still counts as a miss until a later run loads it.
    const auto found = earlier.find (key);
    if (found == earlier.end())
    {
        ++misses;
        return false;
    }
    ++hits;
    values = found->second;
    // Copied over so that save keeps the entry; one that is never asked for is left out of the new
    // file.
    used[key] = found->second;
    return true;
}

void FeatureCache::store (const juce::String& key, const std::vector<float>& values)
{
    const std::lock_guard<std::mutex> guard (lock);
    used[key] = values;
}

// Takes no lock, so it is to be called once the threads using find and store have finished. The
// map is sorted by key, so the same entries give the same file.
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
            // Nine significant digits bring a float back exactly. The longest finite number, such
            // as -1.23456789e-38, takes 15 characters, so tab and terminator fit easily.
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
    // The order of the files affects the hash, so the caller's order must not count; the array is
    // passed by value and can be sorted here.
    files.sort (order);
    juce::MemoryOutputStream all;
    for (const auto& file : files)
    {
        // With the path in the hash, renaming or moving a file within the root changes the
        // fingerprint even if its bytes stay the same.
        all << file.getRelativePathFrom (root) << "\n";
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        all << bytes;
    }
    return juce::MD5 (all.getData(), all.getDataSize()).toHexString();
}

juce::Result makeSource (const OneShot& shot, AudioFileDecoder& decoder, DecodedAudioFile& source)
{
    if (! shot.isSynthesised())
        return decoder.decode (shot.file, source);
    source.buffer = OneShotSynthesiser::render (shot.kit, shot.index, 44100.0);
    source.sampleRate = 44100.0;
    // An empty rendering is how an unknown kit or index shows itself.
    return source.buffer.getNumSamples() > 0 ? juce::Result::ok() : juce::Result::fail ("no synthesiser recipe " + shot.kit);
}

juce::Result makeSound (const OneShot& shot, const DecodedAudioFile& source, DecodedAudioFile& sound)
{
    if (shot.variation > 0)
    {
        // The description includes the variation and seeds it, so the same shot gives the same
        // audio again, which the cache relies on.
        auto varied = Augmentation::vary (source.buffer, source.sampleRate, shot.describe());
        sound.buffer = std::move (varied.buffer);
        sound.sampleRate = varied.sampleRate;
    }
    else
    {
        sound.buffer = source.buffer;
        sound.sampleRate = source.sampleRate;
    }
    // Encoded from the final buffer, so that the bytes and the samples describe the same sound.
    sound.wavBytes = SoundShaping::toWav (sound.buffer, sound.sampleRate);
    // For a rendered sound the path is only a label, such as "/synthesised/kit-3.wav" for index 3;
    // no file is written there. Variations carry the path of their original.
    sound.path = shot.isSynthesised() ? "/synthesised/" + shot.kit + "-" + juce::String (shot.index) + ".wav"
                                      : shot.file.getFullPathName();
    sound.format = "WAV file";
    sound.metadata.clear();
    return sound.wavBytes.getSize() > 0 ? juce::Result::ok() : juce::Result::fail ("cannot encode the sound");
}

juce::Result makeSound (const OneShot& shot, AudioFileDecoder& decoder, DecodedAudioFile& sound)
{
    if (! shot.isSynthesised() && shot.variation == 0)
        return decoder.decode (shot.file, sound);
    DecodedAudioFile source;
    if (auto made = makeSource (shot, decoder, source); made.failed())
        return made;
    return makeSound (shot, source, sound);
}

std::vector<ExtractedOneShot> extractInputs (const std::vector<OneShot>& shots, const InstrumentModelInputs& inputs,
                                             int threads, FeatureCache* cache, const SoundFingerprints& fingerprints)
{
    // Sized in advance and never resized, so threads can write to different elements without a
    // lock.
    std::vector<ExtractedOneShot> results (shots.size());
    std::atomic<size_t> next{0};
    // What the sound is (its description seeds its variations), and what made its audio.
    auto keyOf = [&fingerprints] (const OneShot& shot)
    {
        // A changed synthesiser fingerprint makes only rendered sounds miss, a changed
        // augmentation fingerprint only variations; the cache's own fingerprint covers all
        // entries. A file without a contents value is told apart by size and modification time.
        auto key = shot.describe() + "@" +
                   (shot.isSynthesised() ? fingerprints.synthesiser
                    : shot.contents.isNotEmpty()
                        ? shot.contents
                        : juce::String (shot.file.getSize()) + "@" +
                              juce::String (shot.file.getLastModificationTime().toMilliseconds()));
        if (shot.variation > 0)
            key << "@" << fingerprints.augmentation;
        // Tabs and line ends separate fields and entries in the cache file, so a key must not
        // contain them.
        return key.replaceCharacters ("\t\n", "  ");
    };
    // A sound and its variations are made from one source, so a file is decoded and a recipe
    // rendered once for all of them: the shots in families, each family taken by one thread.
    std::vector<std::vector<size_t>> families;
    {
        std::map<juce::String, size_t> familyOf;
        for (size_t i = 0; i < shots.size(); ++i)
        {
            auto original = shots[i];
            original.variation = 0;
            // families.size() is the index the new family is about to get; emplace ignores it if
            // the key exists. A sound, its first variation and another sound give the families {0,
            // 1} and {2}.
            const auto [found, isNew] =
                familyOf.emplace (original.describe() + "\n" + original.file.getFullPathName(), families.size());
            if (isNew)
                families.emplace_back();
            families[found->second].push_back (i);
        }
    }
    auto work = [&]
    {
        AudioFileDecoder decoder;
        SvAnalysis::FeatureExtractor extractor;
        // The atomic counter hands each index to one thread only; a thread that gets one past the
        // end stops.
        for (auto f = next++; f < families.size(); f = next++)
        {
            DecodedAudioFile source;
            std::optional<juce::Result> sourceMade;
            for (const auto i : families[f])
            {
                const auto& shot = shots[i];
                auto& result = results[i];
                const auto key = cache != nullptr ? keyOf (shot) : juce::String();
                if (cache != nullptr && cache->find (key, result.values))
                    continue;
                // Made only at the first cache miss, so a family found whole in the cache costs no
                // decoding. A failure is remembered as well and given to each remaining shot that
                // misses, without another attempt.
                if (! sourceMade.has_value())
                    sourceMade = makeSource (shot, decoder, source);
                DecodedAudioFile made;
                const bool asItIs = ! shot.isSynthesised() && shot.variation == 0;
                auto outcome = *sourceMade;
                if (outcome.wasOk() && ! asItIs)
                    outcome = makeSound (shot, source, made);
                const auto& sound = asItIs ? source : made;
                SvAnalysis::FeatureMap features;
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
                    // A failed translation may have left some values behind; a result has either
                    // values or an error. Failures are not cached, so the next run tries them
                    // again.
                    result.values.clear();
                    result.error = outcome.getErrorMessage();
                }
                else if (cache != nullptr)
                    cache->store (key, result.values);
            }
        }
    };
    std::vector<std::thread> workers;
    // No more threads than families: 8 threads for 3 families start 3. With no shots or a thread
    // count of 0, one worker still starts.
    for (int t = 0; t < std::max (1, std::min (threads, (int) families.size())); ++t)
        workers.emplace_back (work);
    // The workers use this function's local variables by reference, so they all have to end before
    // it returns.
    for (auto& worker : workers)
        worker.join();
    return results;
}
