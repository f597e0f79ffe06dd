// sv_make_vector_library: makes a library database with real sound-signature vectors, for
// measuring the vector search on something like a user's library (SV_VECTOR_TEST_DB).
//
//   sv_make_vector_library OUT_FOLDER SAMPLE_FOLDER... [--every-nth-loop N] [--library FILE] [--config FOLDER]
//
// Writes OUT_FOLDER/local.db (which must not exist yet): one user-content item per audio file
// of the sample folders (searched recursively) and per loop the tool synthesises into
// OUT_FOLDER/loops (seeded chord progressions and drum patterns at several tempi; with
// --every-nth-loop N only every N-th of them). Each file's harmony and rhythm vectors come from
// the sound-signature engine at the file's tempo (a synthesised loop knows its own, any other
// file counts as 120 beats a minute) and are stored as local vectors of the server engine; the
// engine's staged centroid sets are installed and the cluster index is built until it is at
// rest. Files the engine refuses are counted and get no vector. Prints its counts.
#include "TrainingClips.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Vectors/AudioFileLoader.h"
#include "Vectors/CoreCentroidSets.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorEngineFactory.h"
#include "Vectors/VectorsTable.h"
#include "Vectors/ZazizLibrary.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <iostream>
#include <thread>

namespace
{
struct Arguments
{
    juce::StringArray positional;
    int everyNthLoop = 1;
    juce::File library{SV_DEFAULT_SIGNATURE_LIBRARY}, config{SV_DEFAULT_SIGNATURE_CONFIG};
};

juce::File fromWorkingDirectory (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

Arguments parseArguments (int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const juce::String next = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        if (arg == "--every-nth-loop")
            arguments.everyNthLoop = next.getIntValue(), ++i;
        else if (arg == "--library")
            arguments.library = fromWorkingDirectory (next), ++i;
        else if (arg == "--config")
            arguments.config = fromWorkingDirectory (next), ++i;
        else
            arguments.positional.add (arg);
    }
    return arguments;
}

int fail (const juce::String& message)
{
    std::cerr << "sv_make_vector_library: " << message << std::endl;
    return 1;
}

/** One audio file of the library and its tempo. */
struct SourceFile
{
    juce::File file;
    double bpm = 120.0;
};

/** Renders the generator's loops (every n-th) into the folder as 16-bit WAV files named with
    their tempo; the files written, or nothing when one could not be written. */
std::optional<std::vector<SourceFile>> writeLoops (const juce::File& folder, int everyNth, juce::String& error)
{
    if (! folder.createDirectory())
    {
        error = "could not create " + folder.getFullPathName();
        return std::nullopt;
    }
    std::vector<SourceFile> loops;
    int index = 0;
    forEachRenderedClip (
        false,
        [&] (const juce::AudioBuffer<float>& clip, double rate, double bpm)
        {
            if (index++ % everyNth != 0 || error.isNotEmpty())
                return;
            const auto file = folder.getChildFile ("loop_" + juce::String (index).paddedLeft ('0', 3) + "_" +
                                                   juce::String ((int) bpm) + "bpm.wav");
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                new juce::FileOutputStream (file), rate, (unsigned int) clip.getNumChannels(), 16, {}, 0));
            if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (clip, 0, clip.getNumSamples()))
                error = "could not write " + file.getFullPathName();
            loops.push_back ({file, bpm});
        });
    if (error.isNotEmpty())
        return std::nullopt;
    return loops;
}

std::vector<SourceFile> samplesIn (const juce::StringArray& folders)
{
    std::vector<SourceFile> samples;
    for (const auto& folder : folders)
    {
        auto files = fromWorkingDirectory (folder).findChildFiles (juce::File::findFiles, true,
                                                                   "*.wav;*.flac;*.aif;*.aiff;*.ogg;*.mp3");
        files.sort();
        for (const auto& file : files)
            samples.push_back ({file, 120.0});
    }
    return samples;
}

/** What the engine made of one file: empty vectors where it refused, an error where the file
    could not be decoded. */
struct FileVectors
{
    juce::String decodeError;
    std::vector<float> harmony, rhythm;
};

/** Decodes the files and computes their vectors on one thread per core, each with an engine of
    its own. */
std::vector<FileVectors> computeVectors (const VectorEngineFactory& factory, const std::vector<SourceFile>& files)
{
    std::vector<FileVectors> results (files.size());
    std::atomic<size_t> next{0};
    const auto work = [&]
    {
        const auto engine = factory.create (VectorEngineFactory::Engine::zezevaru);
        AudioFileLoader loader;
        for (auto i = next++; i < files.size(); i = next++)
        {
            auto loaded = loader.load (files[i].file);
            if (! loaded.ok || engine == nullptr)
            {
                results[i].decodeError = loaded.ok ? juce::String ("no engine") : loaded.error;
                continue;
            }
            results[i].harmony =
                clipVector (*engine, loaded.buffer, loaded.sampleRate, files[i].bpm, VectorFeature::harmony);
            results[i].rhythm =
                clipVector (*engine, loaded.buffer, loaded.sampleRate, files[i].bpm, VectorFeature::rhythm);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < juce::jlimit (1, 8, juce::SystemStats::getNumCpus()); ++t)
        threads.emplace_back (work);
    for (auto& thread : threads)
        thread.join();
    return results;
}

/** The counts the tool prints. */
struct Counts
{
    int items = 0, undecodable = 0, harmony = 0, rhythm = 0, harmonyRefused = 0, rhythmRefused = 0;
};

juce::String storeItems (LocalSampleDatabase& library, const std::vector<SourceFile>& files,
                         const std::vector<FileVectors>& vectors, const juce::String& digest, Counts& counts)
{
    auto& db = library.getDatabase();
    VectorsTable table (db);
    const auto engine = table.engineId (VectorsTable::serverZezevaru);
    const SqlScopedTransaction transaction (db);
    for (size_t i = 0; i < files.size(); ++i)
    {
        const juce::Uuid uuid;
        const auto rowId =
            library.insertItem (files[i].file.getFileName(), files[i].bpm, LocalSampleDatabase::rootDirUuid, uuid,
                                false, CloudItemFlags (1ull << CloudItemFlags::USER_CONTENT));
        if (rowId < 1)
            return "could not add an item for " + files[i].file.getFullPathName();
        ++counts.items;
        const auto& computed = vectors[i];
        if (computed.decodeError.isNotEmpty())
        {
            ++counts.undecodable;
            continue;
        }
        std::vector<VectorsTable::LocalVector> local;
        if (computed.harmony.empty())
            ++counts.harmonyRefused;
        else
            local.push_back ({VectorFeature::harmony, computed.harmony});
        if (computed.rhythm.empty())
            ++counts.rhythmRefused;
        else
            local.push_back ({VectorFeature::rhythm, computed.rhythm});
        const auto written = table.writeLocalVectors (rowId, uuid, engine, digest, local);
        for (const auto& row : written)
            ++(row.feature == VectorFeature::harmony ? counts.harmony : counts.rhythm);
    }
    return {};
}

/** Maintenance slices until one finds nothing left to do; the index's audit. */
juce::String buildIndex (LocalSampleDatabase& library, int& slices)
{
    auto& db = library.getDatabase();
    VectorsTable table (db);
    VectorClusterIndex index (table, db);
    const auto engine = table.engineId (VectorsTable::serverZezevaru);
    for (slices = 1; slices <= 1000; ++slices)
    {
        const auto progress = index.maintain (engine, {10000, 5000}, [] { return false; });
        if (! progress.unfinished && progress.toppedUp == 0 && progress.assigned == 0 && ! progress.moved)
            return index.check().describe();
    }
    return "the index did not come to rest";
}

int make (const Arguments& arguments)
{
    if (arguments.positional.size() < 2 || arguments.everyNthLoop < 1)
        return fail ("usage: sv_make_vector_library OUT_FOLDER SAMPLE_FOLDER... [--every-nth-loop N] "
                     "[--library FILE] [--config FOLDER]");
    const auto out = fromWorkingDirectory (arguments.positional[0]);
    const auto databaseFile = out.getChildFile ("local.db");
    if (databaseFile.exists())
        return fail (databaseFile.getFullPathName() + " exists already");
    for (int i = 1; i < arguments.positional.size(); ++i)
        if (! fromWorkingDirectory (arguments.positional[i]).isDirectory())
            return fail ("no sample folder " + arguments.positional[i]);

    const ZazizLibrary signatures (arguments.library);
    const VectorEngineFactory factory ({"sound-match"}, signatures, arguments.config);
    if (! factory.zezevaruUsable)
        return fail ("the sound-signature engine cannot run: " + factory.zezevaruUnavailableReason);

    juce::String error;
    auto files = writeLoops (out.getChildFile ("loops"), arguments.everyNthLoop, error);
    if (! files)
        return fail (error);
    const auto loops = files->size();
    auto samples = samplesIn (juce::StringArray (arguments.positional.begin() + 1, arguments.positional.size() - 1));
    files->insert (files->end(), samples.begin(), samples.end());
    const auto vectors = computeVectors (factory, *files);

    std::unique_ptr<LocalSampleDatabase> library;
    if (const auto created = LocalSampleDatabase::create (library, databaseFile, true); created.failed())
        return fail ("could not create " + databaseFile.getFullPathName() + ": " + created.getErrorMessage());
    Counts counts;
    if (auto failed = storeItems (*library, *files, vectors, factory.zezevaruVersion, counts); failed.isNotEmpty())
        return fail (failed);
    const auto sets = CoreCentroidSets::installShipped (*library, arguments.config);
    int slices = 0;
    const auto index = buildIndex (*library, slices);

    std::cout << databaseFile.getFullPathName() << ": " << counts.items << " items (" << loops << " synthesised loops, "
              << samples.size() << " samples), " << counts.undecodable << " not decodable; harmony " << counts.harmony
              << " rows, " << counts.harmonyRefused << " refused; rhythm " << counts.rhythm << " rows, "
              << counts.rhythmRefused << " refused; " << sets << " centroid sets installed; index after " << slices
              << " slices: " << index << std::endl;
    return index.startsWith ("the index did not") ? 1 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    return make (parseArguments (argc, argv));
}
