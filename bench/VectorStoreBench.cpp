// The vector store's hot paths over a library file: one page of 100 of the server-vectors
// work query over 100,000 files and 200,000 vector rows (only every 1,000th file still needs
// vectors, so the page reads the whole table), the orphan purge of 10,000 gone items among
// 100,000 vector rows, the write of one fetched page (100 items, harmony and rhythm) in one
// transaction, and the float16 and Base64 codecs over 10^7 floats.
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Vectors/VectorCodec.h"
#include "Vectors/VectorEncoding.h"
#include "Vectors/VectorsTable.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// Seeds library files under the home folder with items and vector rows, then times single store
// calls on them; the codecs run on memory alone. A database benchmark opens its library by name,
// fills CLOUDITEMS first and then writes vector rows that refer to the items by row id and uuid.
// The work query keeps its library in a global across calls, while the purge and the page write
// own theirs as locals. The codec benchmarks share one array of floats.
juce::File home;
std::unique_ptr<LocalSampleDatabase> workQueryLibrary; // built once, closed before the home goes

std::unique_ptr<LocalSampleDatabase> openLibrary (const juce::String& name)
{
    // The name becomes a folder of its own, so the benchmarks' local.db files never collide. A
    // failed create throws, so no benchmark goes on with a null library.
    std::unique_ptr<LocalSampleDatabase> database;
    if (LocalSampleDatabase::create (database, home.getChildFile (name).getChildFile ("local.db"), true).failed())
        throw std::runtime_error ("cannot open the library");
    return database;
}

/** count files; their row ids are 1..count in a fresh library. */
void addFiles (SqliteDB& sql, int count)
{
    // One transaction around the loop: without it SQLite would commit after each insert, which
    // makes seeding 100,000 files very slow.
    SqlScopedTransaction transaction (sql);
    for (int i = 0; i < count; ++i)
    {
        SqlScopedStatement insert (sql,
                                   "INSERT INTO CLOUDITEMS (name, itemuuid, isDirectory, syncFlag) VALUES (?,?,0,0)");
        insert->bind (1, "file " + juce::String (i) + ".wav");
        // A default-constructed juce::Uuid is a new random one, so each file gets its own id;
        // uuidOf reads it back later.
        insert->bind (2, juce::Uuid());
        insert->step();
    }
}

/** A row of each feature for the item, with a small blob: the work queries never read it. */
void addRows (SqliteDB& sql, juce::int64 rowId, const juce::Uuid& uuid, int engine, int status)
{
    // Two features make two rows per item, which is how 100,000 files become 200,000 vector rows.
    for (const int feature : {1, 2})
    {
        // OR REPLACE lets the purge benchmark seed the same live items again in each iteration
        // without stopping at a key conflict.
        SqlScopedStatement insert (sql, "INSERT OR REPLACE INTO Vectors (itemrowid, feature, engine, itemuuid, source, "
                                        "status, digest, data, updatedAt) VALUES (?,?,?,?,1,?,'d',?,1000)");
        insert->bind (1, rowId);
        insert->bind (2, feature);
        insert->bind (3, engine);
        insert->bind (4, uuid);
        insert->bind (5, status);
        insert->bind (6, juce::MemoryBlock (16, true));
        insert->step();
    }
}

// Fetches the random uuid that addFiles stored, so that a vector row carries the same id as its
// item. A row id without an item gives the null uuid.
juce::Uuid uuidOf (SqliteDB& sql, juce::int64 rowId)
{
    SqlScopedStatement select (sql, "SELECT itemuuid FROM CLOUDITEMS WHERE rowid=?");
    select->bind (1, rowId);
    return select->step() ? select->getColumnUuid (0) : juce::Uuid::null();
}

void itemsNeedingServerVectorsPage (benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles on an iteration
    // count, so the costly library is kept between the calls.
    if (workQueryLibrary == nullptr)
        workQueryLibrary = openLibrary ("work-query");
    auto& sql = workQueryLibrary->getDatabase();
    auto& store = *workQueryLibrary->getVectorsTable();
    const int engine = store.engineId (VectorsTable::serverZezevaru);
    // Zero eligible items marks a library that has not been seeded; later calls skip the block.
    if (store.countEligibleItems() == 0)
    {
        addFiles (sql, 100000);
        // Opened after addFiles has returned and ended its own transaction, so the two never nest.
        SqlScopedTransaction transaction (sql);
        // Row ids 1000, 2000 and so on up to 100,000 get status 2, the others 1. That makes 100
        // such files, as many as the page's limit, the last of them at the very end of the table.
        for (juce::int64 rowId = 1; rowId <= 100000; ++rowId)
            addRows (sql, rowId, uuidOf (sql, rowId), engine, rowId % 1000 == 0 ? 2 : 1);
    }

    size_t found = 0;
    for (auto _ : state)
        found = store.itemsNeedingServerVectors (engine, 5000, 0, 100).size();
    state.counters["itemsFound"] = (double) found;
}
BENCHMARK (itemsNeedingServerVectorsPage)->Unit (benchmark::kMillisecond);

void purgeTenThousandOrphans (benchmark::State& state)
{
    auto library = openLibrary ("purge");
    auto& sql = library->getDatabase();
    auto& store = *library->getVectorsTable();
    const int engine = store.engineId (VectorsTable::serverZezevaru);
    addFiles (sql, 45000);

    int purged = 0;
    for (auto _ : state)
    {
        // The purge removes what it measures, so each iteration seeds again with the timer
        // stopped. The inner block ends the transaction before the timer resumes, which keeps the
        // seeding's commit out of the figure.
        state.PauseTiming();
        {
            // 45,000 live items with two rows each and 10,000 gone ones with one (row ids beyond
            // the table).
            SqlScopedTransaction transaction (sql);
            for (juce::int64 rowId = 1; rowId <= 45000; ++rowId)
                addRows (sql, rowId, uuidOf (sql, rowId), engine, 1);
            // Only 45,000 items exist, so these ids match none. With the live rows that makes
            // 45,000 x 2 + 10,000 = 100,000.
            for (juce::int64 rowId = 200001; rowId <= 210000; ++rowId)
            {
                SqlScopedStatement insert (sql, "INSERT OR REPLACE INTO Vectors (itemrowid, feature, engine, itemuuid, "
                                                "source, status, updatedAt) VALUES (?,1,?,?,1,2,1000)");
                insert->bind (1, rowId);
                insert->bind (2, engine);
                insert->bind (3, juce::Uuid());
                insert->step();
            }
        }
        state.ResumeTiming();
        purged = store.purgeOrphans();
    }
    // Holds the last iteration's result; 10,000 means that exactly the gone items' rows went.
    state.counters["purged"] = purged;
}
BENCHMARK (purgeTenThousandOrphans)->Unit (benchmark::kMillisecond)->Iterations (3);

void writeServerVectorsPage (benchmark::State& state)
{
    auto library = openLibrary ("writes");
    auto& sql = library->getDatabase();
    auto& store = *library->getVectorsTable();
    const int engine = store.engineId (VectorsTable::serverZezevaru);
    addFiles (sql, 100);
    // Kept in row id order: uuids[i] belongs to row i + 1, which the write loop relies on.
    std::vector<juce::Uuid> uuids;
    for (juce::int64 rowId = 1; rowId <= 100; ++rowId)
        uuids.push_back (uuidOf (sql, rowId));

    // A fixed seed gives the same vectors in each run, so timings can be compared.
    std::mt19937 random (1);
    std::uniform_real_distribution<float> spread (-1.0f, 1.0f);
    std::vector<float> harmony (192), rhythm (704);
    for (auto& v : harmony)
        v = spread (random);
    for (auto& v : rhythm)
        v = spread (random);

    int generation = 0;
    size_t written = 0;
    for (auto _ : state)
    {
        // A new digest each time, so every vector is rewritten.
        const auto digest = juce::String (++generation);
        // Lives to the end of the loop body, so the commit is part of the measured time.
        SqlScopedTransaction transaction (sql);
        // Set back for each page, so the counter shows one page and not the sum: 100 items x 2
        // features = 200 when both vectors of each item are written.
        written = 0;
        for (size_t i = 0; i < uuids.size(); ++i)
            written += store
                           .writeServerVectors ((juce::int64) i + 1, uuids[i], engine,
                                                {{VectorFeature::harmony, VectorsTable::ok, digest, harmony},
                                                 {VectorFeature::rhythm, VectorsTable::ok, digest, rhythm}})
                           .size();
    }
    state.counters["written"] = (double) written;
    state.SetItemsProcessed (state.iterations() * 100);
}
BENCHMARK (writeServerVectorsPage)->Unit (benchmark::kMillisecond);

// Built by the first caller and then kept until the program exits, about 40 MB at four bytes a
// float. The benchmarks call it ahead of their timed loops, so the generation is not measured.
const std::vector<float>& tenMillionFloats()
{
    static const std::vector<float> values = []
    {
        std::mt19937 random (2);
        std::uniform_real_distribution<float> spread (-8.0f, 8.0f);
        std::vector<float> v (10000000);
        for (auto& x : v)
            x = spread (random);
        return v;
    }();
    return values;
}

void float16Encode (benchmark::State& state)
{
    const auto& values = tenMillionFloats();
    for (auto _ : state)
        benchmark::DoNotOptimize (VectorCodec::encodeFloat16 (values));
    state.SetItemsProcessed (state.iterations() * (int64_t) values.size());
}
BENCHMARK (float16Encode)->Unit (benchmark::kMillisecond);

void float16Decode (benchmark::State& state)
{
    // Encoded once before the loop, so only the decoding is timed.
    const auto bytes = VectorCodec::encodeFloat16 (tenMillionFloats());
    for (auto _ : state)
        benchmark::DoNotOptimize (VectorCodec::decodeFloat16 (bytes.data(), bytes.size()));
    // Two bytes hold one float16, so 20,000,000 bytes count as 10,000,000 values per iteration.
    state.SetItemsProcessed (state.iterations() * (int64_t) bytes.size() / 2);
}
BENCHMARK (float16Decode)->Unit (benchmark::kMillisecond);

void base64Encode (benchmark::State& state)
{
    const auto& values = tenMillionFloats();
    for (auto _ : state)
        benchmark::DoNotOptimize (VectorEncoding::encodeF32Base64 (values));
    state.SetItemsProcessed (state.iterations() * (int64_t) values.size());
}
BENCHMARK (base64Encode)->Unit (benchmark::kMillisecond);

void base64Decode (benchmark::State& state)
{
    const auto text = VectorEncoding::encodeF32Base64 (tenMillionFloats());
    size_t decoded = 0;
    // The size is kept for the item count below, which therefore reports what was really decoded.
    for (auto _ : state)
        decoded = VectorEncoding::decodeF32Base64 (text).size();
    state.SetItemsProcessed (state.iterations() * (int64_t) decoded);
}
BENCHMARK (base64Decode)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // The callback drops the one library that outlives its benchmark function; the other two are
    // locals and already closed by then.
    return runBenchmarksInPrivateHome (argc, argv, "vector_store_bench", home, [] { workQueryLibrary.reset(); });
}
