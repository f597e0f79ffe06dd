// Waveform overviews: the analysis of ten minutes of 48 kHz stereo, the cache's look-up per
// request, a cleanup that brings 52,000 rows down to the cap, and a server batch of 45
// overviews decoded and stored.
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Network/CloudApiInterfaces.h"
#include "SvAttribs.h"
#include "Waveforms/PreviewAudioAnalyser.h"
#include "Waveforms/WaveformClock.h"
#include "Waveforms/WaveformPreviewCacheController.h"
#include "Waveforms/WaveformPreviewQueue.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace
{
juce::File benchHome;

/** Peak resident memory of the process so far, in MiB. */
double peakResidentMiB()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so 204,800 becomes 200 MiB. It is a peak and never falls
    // during the process.
    return (double) usage.ru_maxrss / 1024.0;
}

/** Answers every fingerprint with the same valid overview. */
class AnsweringApi final : public WaveformApiInterface
{
public:
    ServerOutcome getCloudItemWaveformBulk (const juce::StringArray& shas,
                                            std::vector<WaveformResults>& results) override
    {
        // Appends one result per fingerprint in the order asked, so a batch of 45 gets 45 answers.
        for (const auto& sha : shas)
            results.push_back ({sha, overview});
        return ServerOutcome::completed;
    }

    // The encoded text sent for each fingerprint; it has to be set before the first request, which
    // the constructor of Caches does.
    juce::String overview;
};

/** Never waits: the benchmarks drive the queue's steps themselves. */
class InstantClock final : public WaveformClock
{
public:
    juce::uint32 getMillisecondCounter() const override { return juce::Time::getMillisecondCounter(); }
    juce::int64 currentTimeMillis() const override { return juce::Time::currentTimeMillis(); }
    void wait (juce::Thread&, int) override {}
};

WaveformPreviewData patternedOverview()
{
    WaveformPreviewData::Slices slices;
    // The remainders keep the first two values below 64 and the third below 16. Slice 10 becomes
    // 10, 70 % 64 = 6 and 30 % 16 = 14.
    for (size_t i = 0; i < slices.size(); ++i)
        slices[i] = {(uint8_t) (i % 64), (uint8_t) ((i * 7) % 64), (uint8_t) ((i * 3) % 16)};
    return WaveformPreviewData (slices);
}

/** Appends rows with random fingerprints and full 401-byte overviews, as the queue stores them. */
void fillRows (SqliteDB& database, int count)
{
    // The recursive query counts from 1 to the bound number inside SQLite, so thousands of rows
    // take a single statement and a single commit. The first row does not depend on the limit, so
    // a count of 0 would still insert one.
    SqlScopedStatement statement (database,
                                  "with recursive n(i) as (select 1 union all select i + 1 from n where i < ?) "
                                  "insert into cachedata (hash, lastTouched, data) "
                                  "select randomblob(32), 0, randomblob(401) from n");
    statement->bind (1, count);
    statement->step();
}

struct Caches
{
    // The api and the clock are declared before the cache that is given both, so they are
    // destroyed after it.
    AnsweringApi api;
    InstantClock clock;
    std::unique_ptr<WaveformPreviewCacheController> cache;
    std::unique_ptr<LocalSampleDatabase> library;
    CloudItem item;

    Caches()
    {
        api.overview = patternedOverview().outputAsBase64();
        cache = std::make_unique<WaveformPreviewCacheController> (
            api, [] { return true; }, benchHome.getChildFile ("waveformPreviewCache.db"), clock, false);
        if (LocalSampleDatabase::create (library, benchHome.getChildFile ("local.db"), true).failed())
            return;
        const juce::Uuid uuid;
        SqlScopedTransaction transaction (library->getDatabase());
        // The item is inserted under the uuid made above, and the CloudItem then refers to it by
        // that same uuid.
        library->insertItem ("kick.wav", 0, LocalSampleDatabase::rootDirUuid, uuid, false, 0x201);
        item = CloudItem (library.get(), uuid);
    }
};

Caches& caches()
{
    // Built at the first call and not at program start, because the constructor needs benchHome to
    // be set.
    static Caches instance;
    return instance;
}

void BM_GetLevelsTenMinutesStereo (benchmark::State& state)
{
    // 28,800,000 frames; two channels of four-byte floats come to about 220 MiB.
    constexpr int frames = 48000 * 600;
    juce::AudioBuffer<float> buffer (2, frames);
    juce::Random random (1);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (channel, i, random.nextFloat() - 0.5f);
    const PreviewAudioAnalyser analyser (200.0, 3500.0);
    // Taken after the source buffer is filled, so the growth leaves that buffer out but includes
    // the copy. If an earlier benchmark reached a higher peak, the growth reads 0.
    const auto before = peakResidentMiB();
    for (auto _ : state)
    {
        // The queue hands its read buffer over; the copy stands for that buffer.
        state.PauseTiming();
        // getLevels takes its buffer by move, so each iteration needs a new copy, made with the
        // timer stopped.
        auto copy = buffer;
        state.ResumeTiming();
        benchmark::DoNotOptimize (analyser.getLevels (std::move (copy), 48000.0f));
    }
    state.counters["frames"] = frames;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
}
BENCHMARK (BM_GetLevelsTenMinutesStereo)->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_GetDataOrStartLoadHit (benchmark::State& state)
{
    auto& c = caches();
    // This function can be called several times; without the clearing, the filler rows would pile
    // up and the fixed fingerprint would be inserted again.
    c.cache->clearCache();
    fillRows (c.cache->getDatabase(), 50000);
    juce::MemoryBlock hash (32);
    hash.fillWith (0xab);
    juce::MemoryBlock packed;
    patternedOverview().outputBinaryData (packed);
    {
        SqlScopedStatement insert (c.cache->getDatabase(), "insert into cachedata values (?, 0, ?)");
        insert->bind (1, hash);
        insert->bind (2, packed);
        insert->step();
    }
    {
        SqlScopedTransaction transaction (c.library->getDatabase());
        // The look-up starts from the item's attribute, so this hex text must spell the same 32
        // bytes as the row's hash. Group size 0 leaves out spaces, giving 64 digits.
        c.item.setAttribute (SvAttribs::sha256, juce::String::toHexString (hash.getData(), 32, 0));
    }
    for (auto _ : state)
    {
        const auto result = c.cache->getDataOrStartLoad (c.item);
        // Any other outcome would mean that a miss was timed, so the run is marked as an error.
        if (result.outcome != "loaded")
            state.SkipWithError ("not loaded");
        benchmark::DoNotOptimize (result.data.get());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_GetDataOrStartLoadHit);

void BM_CleanupOf52000Rows (benchmark::State& state)
{
    auto& c = caches();
    for (auto _ : state)
    {
        state.PauseTiming();
        // A cleanup shrinks the table, so each iteration starts again from exactly 52,000 rows,
        // untimed.
        c.cache->clearCache();
        fillRows (c.cache->getDatabase(), 52000);
        state.ResumeTiming();
        c.cache->runCleanupNow();
    }
    // Checked once after the loop, so it vouches for the last cleanup only.
    if (c.cache->getCacheSize() != WaveformPreviewCacheController::evictionTarget)
        state.SkipWithError ("not at the target");
}
BENCHMARK (BM_CleanupOf52000Rows)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_StoreServerBatchOf45 (benchmark::State& state)
{
    auto& c = caches();
    auto& queue = c.cache->getQueue();
    // Declared outside the loop, so each round draws new fingerprints.
    juce::Random random (7);
    for (auto _ : state)
    {
        state.PauseTiming();
        c.cache->clearCache();
        for (int i = 0; i < 45; ++i)
        {
            juce::MemoryBlock hash (32);
            random.fillBitsRandomly (hash.getData(), hash.getSize());
            queue.getFromApiAndAdd (hash, {});
        }
        // Done before the timer resumes, so that only processPendingRequests is measured.
        queue.drainWorkQueue (false);
        state.ResumeTiming();
        queue.processPendingRequests();
    }
    // The cache was emptied at the start of the round, so 45 rows means that the last batch was
    // stored in full.
    if (c.cache->getCacheSize() != 45)
        state.SkipWithError ("not stored");
}
BENCHMARK (BM_StoreServerBatchOf45)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-waveform-bench", benchHome,
                                       []
                                       {
                                           auto& c = caches();
                                           // The item was made with a pointer to the library, so
                                           // it is cleared first and the library closed last. The
                                           // static object itself lives until exit, so its
                                           // databases must be closed here.
                                           c.item = {};
                                           c.cache.reset();
                                           c.library.reset();
                                       });
}
