// The tag tree with 10,000 tags: id look-ups from eight threads, matching typed text,
// loading the cache file, and the tree-order sort with its chain walk per comparison.
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include "Tags/OfflineTagManagerApi.h"

#include <benchmark/benchmark.h>

namespace
{
// These words name the tags of a synthetic tree that each benchmark fills through fillTree.
// Look-ups, text matching and sorting use a Fixture, which joins an offline API, a TagManager and
// the list of ids. The cache benchmark instead has one manager save the tree to a file and a
// second one load it.
const char* const words[] = { "Deep", "House", "Loop", "Bass", "Kick", "Warm", "Dark", "Vinyl", "Tape", "Soul",
                              "Acid", "Dub", "Lo-Fi", "Trap", "Pad", "Lead", "Keys", "Brass", "Vox", "Shaker" };

/** One top-level node, 10 categories, 100 branches each, the rest leaves, about three
    levels deep as the server's tree is; names are pairs of words, so matches are common. */
std::vector<juce::Uuid> fillTree (svsdk::TagManager& tags, int count)
{
    // The fixed seed repeats the names and the shape of the tree from run to run. The ids made by
    // juce::Uuid() are random and differ.
    juce::Random random (7);
    const auto name = [&] { return juce::String (words[random.nextInt (20)]) + " " + words[random.nextInt (20)]; };

    std::vector<juce::Uuid> ids;
    const auto add = [&] (const juce::Uuid& id, const juce::Uuid& parent, const juce::String& tagName)
    {
        tags.addTagToMemoryCache ({ id, parent, tagName, juce::Colours::orange, true }, false);
        ids.push_back (id);
    };

    const juce::Uuid top;
    add (top, CommonTag::rootTagId, "Sounds");
    // Five categories have the fixed ids of CommonTag; a default-constructed Uuid is a new random
    // id, not a null one.
    const juce::Uuid categories[] = { CommonTag::instrumentsTag, CommonTag::genresTag, CommonTag::formatTag,
                                      CommonTag::labelsTag,      CommonTag::contentTypeTag, juce::Uuid(),
                                      juce::Uuid(),              juce::Uuid(),              juce::Uuid(),
                                      juce::Uuid() };
    std::vector<juce::Uuid> branches;
    for (const auto& category : categories)
    {
        add (category, top, name());
        for (int i = 0; i < 100; ++i)
        {
            branches.emplace_back();
            add (branches.back(), category, name());
        }
    }

    // The fixed part has 1 + 10 + 1000 = 1011 tags, so 10,000 leaves 8989 to add here, and a count
    // below 1011 still gives 1011. The running number keeps leaf names distinct.
    while ((int) ids.size() < count)
        add (juce::Uuid(), branches[(size_t) random.nextInt ((int) branches.size())], name() + " " + juce::String (ids.size()));

    return ids;
}

struct Fixture
{
    explicit Fixture (int count) : tags (api, {}, {}) { ids = fillTree (tags, count); }

    // Has to stand before tags, which is constructed from it and destroyed before it.
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags;
    std::vector<juce::Uuid> ids;
};

void lookUpByIdFromEightThreads (benchmark::State& state)
{
    // Shared by all threads of one run. Thread 0 builds it before the loop and frees it
    // afterwards; Google Benchmark holds the threads together at the loop's start and end, so the
    // others may touch it only inside the loop.
    static std::unique_ptr<Fixture> fixture;
    if (state.thread_index() == 0)
        fixture = std::make_unique<Fixture> (10000);

    // A seed for each thread, so that they do not all ask for the same ids in step.
    juce::Random random (state.thread_index());
    for (auto _ : state)
    {
        const auto& ids = fixture->ids;
        benchmark::DoNotOptimize (fixture->tags.getTagWithId (ids[(size_t) random.nextInt ((int) ids.size())]));
    }
    state.SetItemsProcessed (state.iterations());

    if (state.thread_index() == 0)
        fixture.reset();
}

void matchTypedText (benchmark::State& state)
{
    Fixture fixture (10000);
    size_t matches = 0;
    for (auto _ : state)
        matches = fixture.tags.getTagsMatching ("deep house loop").size();
    state.counters["matches"] = (double) matches;
}

void loadCacheFile (benchmark::State& state)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sv-tags-bench.cache");
    {
        // The writing manager lives in its own block and is gone before the reading one is made.
        svtest::OfflineTagManagerApi api;
        svsdk::TagManager writer (api, file, {});
        fillTree (writer, 10000);
        writer.saveDiskCache();
    }

    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags (api, file, {});
    // The same manager loads each time, so passes after the first load over tags it has already
    // read.
    for (auto _ : state)
        benchmark::DoNotOptimize (tags.loadDiskCache());

    state.counters["bytes"] = (double) file.getSize();
    file.deleteFile();
}

void recalculateSortOrders (benchmark::State& state)
{
    Fixture fixture ((int) state.range (0));
    // Switched on after the tree has been filled, so that it is not in effect while the fixture
    // adds its tags.
    fixture.tags.setCalculateSortOrders (true);
    for (auto _ : state)
        fixture.tags.recalculateSortOrder();
}
} // namespace

BENCHMARK (lookUpByIdFromEightThreads)->Threads (1)->Threads (8)->UseRealTime();
BENCHMARK (matchTypedText)->Unit (benchmark::kMicrosecond);
BENCHMARK (loadCacheFile)->Unit (benchmark::kMillisecond);
BENCHMARK (recalculateSortOrders)->Arg (5000)->Unit (benchmark::kMillisecond);
