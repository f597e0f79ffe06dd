// The catalogue's read paths and the collections merge: a title search over 30,000 products
// (target below 20 ms), the active genre list of the same catalogue (below 20 ms) and a merge
// of 5,000 server collections into a fresh index (below 1 s).
#include "Databases/Collections/CollectionsDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int productCount = 30000;
constexpr int collectionCount = 5000;

juce::File home;

// Steps a statement to its end and discards any rows. The loop ends both on completion and on a
// failed step, so the error check after it is what tells the two apart.
void run (const SqliteDB& database, const juce::String& sql)
{
    SqlScopedStatement statement (database, sql);
    while (statement->step() && ! statement->isDone())
    {
    }
    if (statement->hasError())
        throw std::runtime_error (statement->getLastError().toStdString());
}

/** 30,000 products as the product sync writes them: 40 genres, 300 labels, titles of three
    words of which one in 50 holds "bass". */
ProductInformationDatabase& catalogue()
{
    // The lambda runs on the first call only; both read benchmarks then share the one filled
    // catalogue, which stays open until the process ends. That first call must come after main has
    // had the home set, because the database file is placed there.
    static auto* products = []
    {
        const auto file = home.getChildFile ("pid.db");
        auto* database = new ProductInformationDatabase (file);
        auto& db = const_cast<SqliteDB&> (database->getDatabase());
        run (db, "create table products (id INTEGER UNIQUE, title TEXT, techspec TEXT, description TEXT, labelname "
                 "TEXT, maingenre TEXT, coverImageUrl TEXT, bannerImageUrl TEXT, demosong TEXT, enabled INTEGER, "
                 "labelid INTEGER, genres TEXT, contentTypes TEXT, free INTEGER, shortDescription TEXT, releasedAt "
                 "TEXT, coverImageBigUrl TEXT)");
        // One transaction spans all the inserts. Without it SQLite would commit each of the 30,000
        // rows separately, which makes the set-up far slower.
        SqlScopedTransaction transaction (db);
        const juce::StringArray words{"Deep", "Dusty", "Analog", "Vocal", "Modular", "Lofi", "Techno", "Keys"};
        for (int id = 1; id <= productCount; ++id)
        {
            SqlScopedStatement insert (db, "insert into products (id, title, description, labelname, maingenre, "
                                           "enabled, labelid, genres, releasedAt) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            const auto genre = "Genre " + juce::String (id % 40);
            insert->bind (1, id);
            // For id 51 this gives words[3], " Bass " because 51 % 50 is 1, words[6] and the id:
            // "Vocal Bass Techno 51". The id at the end keeps every title distinct, and 600 of the
            // 30,000 titles hold "Bass".
            insert->bind (2, words[id % 8] + (id % 50 == 1 ? " Bass " : " Drums ") + words[(id / 8) % 8] + " " +
                                 juce::String (id));
            insert->bind (3, juce::String::repeatedString ("A description of the pack. ", 8));
            insert->bind (4, "Label " + juce::String (id % 300));
            insert->bind (5, genre);
            // Every tenth product is disabled, 3,000 in all. As 40 is a multiple of 10, the main
            // genres 0, 10, 20 and 30 consist of disabled products alone, which leaves 36 numbered
            // genres with enabled ones.
            insert->bind (6, id % 10 == 0 ? 0 : 1);
            insert->bind (7, id % 300);
            insert->bind (8, "<genres><genre>" + genre + "</genre><genre>House</genre></genres>");
            insert->bind (9, "2021-03-04T05:06:07Z");
            if (! insert->step())
                throw std::runtime_error ("cannot insert a product");
        }
        return database;
    }();
    return *products;
}

void textSearchOver30000Products (benchmark::State& state)
{
    // Fetched before the loop, so that building the catalogue is not part of the measured time.
    auto& products = catalogue();
    size_t found = 0;
    for (auto _ : state)
        found = products.findProducts ("bass", productCount).size();
    // The limit passed to the search equals the whole catalogue, so it cannot cut the count short.
    state.counters["found"] = (double) found;
}

void activeGenresOf30000Products (benchmark::State& state)
{
    auto& products = catalogue();
    int genres = 0;
    for (auto _ : state)
        genres = products.getActiveProductGenres().size();
    state.counters["genres"] = genres;
}

void merge5000CollectionRows (benchmark::State& state)
{
    std::vector<SvCollectionRow> rows;
    for (int i = 0; i < collectionCount; ++i)
    {
        SvCollectionRow row;
        // Each row gets a new random id, so the merge sees 5,000 separate collections and not
        // repeated versions of one.
        row.id = juce::Uuid();
        row.versionNumber = 3;
        row.name = "Collection " + juce::String (i);
        row.description = "Sounds gathered for a track";
        row.author = "alice";
        row.imageUrl = juce::String::repeatedString ("ab", 32);
        row.tags = {juce::Uuid(), juce::Uuid()};
        row.keywords = {"drums", "warm"};
        row.position = i;
        rows.push_back (row);
    }

    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Each round gets its own file name. In an index already filled by an earlier round the
        // same rows would no longer be new, and the merge would have different work to do.
        const auto file = home.getChildFile ("localCollections" + juce::String (round++) + ".db");
        auto index = std::make_unique<CollectionsDatabase> (file, CollectionsDatabase::currentSchemaVersion);
        state.ResumeTiming();

        const auto result = index->writeCollectionIndexFromServer (rows, home.getChildFile ("collectionDbs"));
        // A merge that skipped rows would look faster than it is, so any other count marks the run
        // as failed.
        if (result.changeCount != collectionCount)
            state.SkipWithError ("the merge did not write every row");

        state.PauseTiming();
        // The index is closed before its file is deleted, both with the clock stopped.
        index.reset();
        file.deleteFile();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK (textSearchOver30000Products)->Unit (benchmark::kMillisecond);
BENCHMARK (activeGenresOf30000Products)->Unit (benchmark::kMillisecond);
BENCHMARK (merge5000CollectionRows)->Unit (benchmark::kMillisecond)->Iterations (5);

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-catalogue-bench", home);
}
