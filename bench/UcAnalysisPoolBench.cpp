// The analysis pool: hashing through its 1 MiB buffer (MB/s over a 1 GiB file), the write-back
// of 1,000 completed results with tags and attributes (time and the longest write-lock hold),
// the pool's own cost per item with an instant decoder and no taggers on all cores
// (items/s), and the vector step with the real sound-signature engine on all cores: 8 s loops
// per second (decoded at once, no taggers).
#include "AnalyseProcess/RecordingLogger.h"
#include "Databases/ArchiveDatabase.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "FastSHA256.h"
#include "SvAttribs.h"
#include "UserContent/Analysis/UcAnalysisPool.h"
#include "UserContent/UserContentUiEvents.h"
#include "Vectors/VectorEngineFactory.h"
#include "Vectors/ZazizLibrary.h"

#include "StyleLoopGenerator.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Four benchmarks share a world built on disk: PoolWorld makes a library, an archive and numbered
// files under benchHome, and each benchmark that needs it builds a fresh one per iteration while
// the clock is paused. The pool is created by the benchmark, not by the world, since its arguments
// differ. Two benchmarks then start the pool, wait until its start-up jobs are gone, hand it the
// items, pump the message loop until no jobs remain and write the results back. The write-back
// benchmark queues finished results directly, and the hashing one needs neither world nor pool.
juce::File benchHome;

// Runs the message loop on the calling thread in 10 ms steps until done() holds, so callbacks
// posted to that thread are delivered while waiting. The condition is tested before the clock, so
// one that already holds returns true at once; false means the time ran out. A wait can end about
// one step after the condition became true.
bool pumpUntil (const std::function<bool()>& done, int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

/** Answers every poll with a tiny WAV at once, or with the WAV it is given. */
struct InstantDecoder final : public SampleLoadControllerInterface
{
    explicit InstantDecoder (juce::MemoryBlock bytes) : wav (std::move (bytes)) {}
    InstantDecoder()
    {
        // The writer takes over the raw stream, so it is not deleted here. Destroying the writer
        // at the end of the constructor completes the WAV header and flushes into wav, which must
        // not be read before then.
        auto* stream = new juce::MemoryOutputStream (wav, false);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, 44100.0, 1, 16, {}, 0));
        // 441 frames at 44,100 Hz are 10 ms of silence, 882 bytes of 16-bit mono samples.
        juce::AudioBuffer<float> buffer (1, 441);
        buffer.clear();
        writer->writeFromAudioSampleBuffer (buffer, 0, 441);
    }
    SampleLoadState requestSample (const juce::File&) override { return SampleLoadState::kRequested; }
    // Reports the sample as loaded on the first call, whatever the path, so the files in the
    // library need not be decodable. The method only reads wav, which nothing here changes after
    // construction.
    SampleLoadOutcome requestSampleAndGetData (const juce::File&) override
    {
        SampleLoadOutcome outcome;
        outcome.status = SampleLoadState::kLoaded;
        outcome.audio = wav;
        outcome.formatName = "WAV file";
        return outcome;
    }
    juce::MemoryBlock wav;
};

/** A library of `count` user-content files (1 KiB each, distinct content) under one root. */
struct PoolWorld
{
    explicit PoolWorld (int count)
    {
        // A constructor that throws gets no destructor call, so an earlier world may have left its
        // folder behind.
        folder = benchHome.getChildFile ("pool-world");
        folder.deleteRecursively();
        folder.getChildFile ("Samples").createDirectory();
        if (LocalSampleDatabase::create (database, folder.getChildFile ("local.db"), true).failed())
            throw std::runtime_error ("cannot create the library");
        // The message loop has to run during this wait; the archive and the inserts follow it.
        pumpUntil ([this] { return database->isReady(); }, 10000);
        archive = std::make_unique<ArchiveDatabase> (folder.getChildFile ("archive.db"));

        SqlScopedTransaction transaction (database->getDatabase());
        // A default-constructed juce::Uuid is a new random id, not a null one.
        const juce::Uuid root;
        const auto samples = folder.getChildFile ("Samples");
        database->insertItem ("Samples", 0, LocalSampleDatabase::rootDirUuid, root, true,
                              CloudItemFlags (CloudItemFlags::newUserContentFolder));
        CloudItem (database.get(), root).setAttribute (SvAttribs::localUserContentRoot, samples.getFullPathName());
        for (int i = 0; i < count; ++i)
        {
            const auto file = samples.getChildFile ("f" + juce::String (i) + ".wav");
            // The text repeats the file's own number, so no two files have the same content or
            // hash.
            file.replaceWithText (juce::String::repeatedString (juce::String (i) + " ", 200).substring (0, 1024));
            const juce::Uuid uuid;
            database->insertItem (file.getFileName(), 0, root, uuid, false,
                                  CloudItemFlags (CloudItemFlags::newUserContentFile));
            items.push_back (uuid);
        }
    }

    ~PoolWorld()
    {
        // The pool was given references to the database, the archive, the logger and the counters,
        // so it goes first. The explicit resets also put the closing of both databases before the
        // deletion of their folder, which automatic member destruction would do too late.
        pool.reset();
        archive.reset();
        database.reset();
        folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<LocalSampleDatabase> database;
    std::unique_ptr<ArchiveDatabase> archive;
    svtest::RecordingLogger logger;
    user_content::PerfStats perf;
    InstantDecoder decoder;
    std::vector<juce::Uuid> items;
    std::unique_ptr<UcAnalysisPool> pool;
};

void BM_HashThroughTheBuffer (benchmark::State& state)
{
    const auto file = benchHome.getChildFile ("one-gib.bin");
    {
        // The inner scope closes the stream, so the whole file is written out before it is read.
        juce::FileOutputStream out (file);
        // juce::FileOutputStream opens an existing file at its end; going back to 0 and truncating
        // keeps the size at 1,024 blocks of 1 MiB, which is 1 GiB.
        out.setPosition (0);
        out.truncate();
        juce::MemoryBlock block (1 << 20);
        // A fixed seed gives the same bytes in each run.
        juce::Random random (1);
        random.fillBitsRandomly (block.getData(), block.getSize());
        for (int i = 0; i < 1024; ++i)
            out.write (block.getData(), block.getSize());
    }
    for (auto _ : state)
    {
        juce::FileInputStream in (file);
        juce::BufferedInputStream buffered (in, 1 << 20);
        // The length of -1 means reading to the end of the stream.
        const tkf::FastSHA256 digest (buffered, -1);
        benchmark::DoNotOptimize (digest);
    }
    state.SetBytesProcessed (state.iterations() * file.getSize());
    file.deleteFile();
}
BENCHMARK (BM_HashThroughTheBuffer)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();

void BM_WriteBackOfAThousandResults (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        PoolWorld world (1000);
        world.pool = std::make_unique<UcAnalysisPool> (*world.database, *world.archive, world.logger, world.perf,
                                                       nullptr, nullptr, &world.decoder, 1);
        const juce::Uuid tagA, tagB;
        for (const auto& uuid : world.items)
        {
            // "ab" 32 times gives 64 characters, the length of a SHA-256 digest in hex. All the
            // records carry this same hash and the same two tags.
            CloudItemArchive record{juce::String::repeatedString ("ab", 32), 2, {tagA, tagB}, {}, {}};
            record.attributes = {{"bpm", 120}, {"mood", "calm"}, {"audio_swing", 12}, {"audio_analysisVersion", 0.21}};
            world.pool->queueResultForWriteBack (AnalysisJobResult::completed (
                CloudItem (world.database.get(), uuid), record,
                CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH))));
        }
        // The callback is installed after the world is built and the results are queued, so
        // earlier lock holds do not count towards the maximum.
        double longestHoldMs = 0.0;
        auto& timings = world.database->getDatabase().getConnection()->getLockTimings();
        timings.setHoldCallback ([&longestHoldMs] (const SqlLockTimings::Hold& hold)
                                 { longestHoldMs = juce::jmax (longestHoldMs, hold.heldMs); });
        state.ResumeTiming();

        const auto stats = world.pool->writeBackToDB (true);

        state.PauseTiming();
        // The callback refers to a local variable, so it is removed before that variable goes out
        // of scope.
        timings.setHoldCallback ({});
        state.counters["applied"] = stats.applied;
        state.counters["longest_hold_ms"] = longestHoldMs;
        state.counters["lock_timing_on"] = timings.isEnabled() ? 1 : 0;
        state.ResumeTiming();
    }
}
BENCHMARK (BM_WriteBackOfAThousandResults)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void BM_PoolOverheadPerItem (benchmark::State& state)
{
    constexpr int count = 2000;
    for (auto _ : state)
    {
        state.PauseTiming();
        PoolWorld world (count);
        world.pool = std::make_unique<UcAnalysisPool> (*world.database, *world.archive, world.logger, world.perf,
                                                       nullptr, nullptr, &world.decoder);
        world.pool->performThreadedStartup();
        // Start-up jobs must be finished before the clock resumes, or they would be charged to the
        // items.
        pumpUntil ([&world] { return world.pool->getNumJobs() == 0; }, 10000);
        state.ResumeTiming();

        world.pool->analyseAndHash (world.items);
        pumpUntil ([&world] { return world.pool->getNumJobs() == 0; }, 600000);
        // The measured time includes this last write-back as well as the jobs.
        const auto stats = world.pool->writeBackToDB (true);

        state.PauseTiming();
        state.counters["applied"] = stats.applied;
        state.counters["threads"] = world.pool->getNumThreads();
        state.ResumeTiming();
    }
    // Three iterations of 2,000 items give 6,000, which the library divides by the elapsed time.
    state.SetItemsProcessed (state.iterations() * count);
}
// Real time is needed because the work is done on the pool's threads, which the main thread's CPU
// time would miss.
BENCHMARK (BM_PoolOverheadPerItem)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void BM_EightSecondLoopVectorsOnAllCores (benchmark::State& state)
{
    constexpr int count = 64;
    SvAnalysisTest::StyleLoopSpec spec;
    spec.bpm = 120.0;
    // At 120 bpm a beat lasts 0.5 s, so four bars of four beats are 16 beats.
    spec.bars = 4; // 8 s
    const auto loop = SvAnalysisTest::renderStyleLoop (spec);
    static const ZazizLibrary library{juce::File (SV_SIGNATURE_LIBRARY)};
    const VectorEngineFactory factory ({}, library, juce::File (SV_SIGNATURE_CONFIG_DIR));
    // The check comes before the loop because a benchmark skipped with an error must not go on to
    // iterate.
    if (! factory.zezevaruUsable)
    {
        state.SkipWithError (("the sound-signature engine is not usable: " + factory.zezevaruUnavailableReason).toRawUTF8());
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        PoolWorld world (count);
        // The stored tempo matches the one the loop was rendered with.
        for (const auto& uuid : world.items)
            CloudItem (world.database.get(), uuid).setAttribute (SvAttribs::bpm, "120");
        // This decoder replaces the world's own, so every item gets the rendered loop instead of
        // 10 ms of silence.
        InstantDecoder decoder (loop->wavBytes);
        world.pool = std::make_unique<UcAnalysisPool> (*world.database, *world.archive, world.logger, world.perf,
                                                       nullptr, const_cast<VectorEngineFactory*> (&factory), &decoder);
        world.pool->performThreadedStartup();
        pumpUntil ([&world] { return world.pool->getNumJobs() == 0; }, 10000);
        state.ResumeTiming();

        world.pool->analyseAndHash (world.items);
        pumpUntil ([&world] { return world.pool->getNumJobs() == 0; }, 600000);
        world.pool->writeBackToDB (true);

        state.PauseTiming();
        // Counts the rows of a single feature, harmony, for one engine, not all the vectors
        // stored.
        state.counters["vector_rows"] = (double) world.database->getVectorsTable()->countOkRows (
            world.database->getVectorsTable()->engineId (VectorsTable::serverZezevaru), VectorFeature::harmony);
        state.counters["threads"] = world.pool->getNumThreads();
        // The local decoder is declared after the world and so is destroyed before it. The pool
        // holds a pointer to that decoder and has to be gone by then.
        world.pool.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * count);
}
BENCHMARK (BM_EightSecondLoopVectorsOnAllCores)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
} // namespace

// benchHome is an empty path until main runs, so nothing that executes during static
// initialisation may build a path from it.
int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-uc-analysis-pool-bench", benchHome);
}
