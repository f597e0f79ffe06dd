// Selections over a user library: the tag counts of a selection of 10,000 files and 200
// folders (half the files lie in selected folders, half beside them), the pairwise
// ancestor test that those counts avoid (1,000 files x 200 folders, for comparison), and the
// expansion of a 50,000-item tree into its files.
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Tags/TagCountMap.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// 20 x 20 gives 400 sub folders. Selecting every other one yields exactly the 200 of
// selectedFolders, and 10,000 files make 25 in each sub folder.
constexpr int selectionTops = 20, selectionSubs = 20, selectionFiles = 10000, selectedFolders = 200;
// walkItems counts folders as well as files; buildWalkTree works out how many files are left over.
constexpr int walkTops = 10, walkSubs = 10, walkLeaves = 20, walkItems = 50000;
constexpr int distinctTags = 50, batchSize = 500;

juce::File benchHome;
// The items below are created with a pointer to this database, so main clears them before it
// closes the library.
std::unique_ptr<LocalSampleDatabase> library;
std::vector<CloudItem> selection, naiveFiles, naiveFolders;
CloudItem walkTop;

// Returns the new folder's id so that the caller can insert children under it. The callers hold a
// transaction around their whole set of folders.
juce::Uuid insertFolder (const juce::String& name, const juce::Uuid& parent)
{
    const juce::Uuid uuid;
    library->insertItem (name, 0, parent, uuid, true, 0);
    return uuid;
}

/** Files spread round-robin over the folders, two tags each, in transactions of 500. */
std::vector<juce::Uuid> insertFiles (const std::vector<juce::Uuid>& folders, int count)
{
    const std::vector<juce::Uuid> tags (distinctTags);
    std::vector<juce::Uuid> uuids;
    for (int first = 0; first < count; first += batchSize)
    {
        SqlScopedTransaction transaction (library->getDatabase());
        // The upper limit matters when count is not a multiple of 500. For the 47,889 files of the
        // walk tree, the last batch runs from 47,500 to 47,888.
        for (int i = first; i < juce::jmin (count, first + batchSize); ++i)
        {
            // Adds a new random id, which the insert and the tag calls below then read through
            // back().
            uuids.emplace_back();
            const auto rowId = library->insertItem ("file " + juce::String (i) + ".wav", 120,
                                                    folders[(size_t) (i % (int) folders.size())], uuids.back(), false,
                                                    0x300);
            for (int t = 0; t < 2; ++t)
                library->assignTag (rowId, uuids.back(), tags[(size_t) ((i * 7 + t * 13) % distinctTags)], false);
        }
    }
    return uuids;
}

void buildSelectionTree()
{
    std::vector<juce::Uuid> subs;
    {
        // The block ends this transaction before insertFiles opens its own.
        SqlScopedTransaction transaction (library->getDatabase());
        for (int t = 0; t < selectionTops; ++t)
        {
            const auto top = insertFolder ("Top " + juce::String (t), LocalSampleDatabase::rootDirUuid);
            for (int s = 0; s < selectionSubs; ++s)
                subs.push_back (insertFolder ("Sub " + juce::String (s), top));
        }
    }
    const auto files = insertFiles (subs, selectionFiles);

    // Every other sub folder is selected: the files of the others lie beside the selection.
    for (size_t s = 0; s < subs.size() && (int) selection.size() < selectedFolders; s += 2)
        selection.emplace_back (library.get(), subs[s]);
    // Copied at this point, while the selection still holds nothing but folders.
    naiveFolders = selection;
    for (const auto& file : files)
        selection.emplace_back (library.get(), file);
    // Skips the 200 folders at the front and takes the first 1,000 files. File i lies in sub
    // folder i % 400, and the even ones are selected, so half of these files are below a selected
    // folder.
    naiveFiles.assign (selection.begin() + selectedFolders, selection.begin() + selectedFolders + 1000);
}

// Builds a tree four folders deep under the root, with files only in the lowest level, and keeps
// its top as the starting point of the expansion.
void buildWalkTree()
{
    std::vector<juce::Uuid> leaves;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        const auto top = insertFolder ("Walk", LocalSampleDatabase::rootDirUuid);
        walkTop = CloudItem (library.get(), top);
        for (int t = 0; t < walkTops; ++t)
        {
            const auto second = insertFolder ("Second " + juce::String (t), top);
            for (int s = 0; s < walkSubs; ++s)
            {
                const auto third = insertFolder ("Third " + juce::String (s), second);
                for (int l = 0; l < walkLeaves; ++l)
                    leaves.push_back (insertFolder ("Leaf " + juce::String (l), third));
            }
        }
    }
    // 1 + 10 + 100 + 2,000 gives 2,111 folders, which leaves 47,889 files to make up the 50,000
    // items.
    const int folders = 1 + walkTops + walkTops * walkSubs + (int) leaves.size();
    insertFiles (leaves, walkItems - folders);
}

void selectionTagCounts (benchmark::State& state)
{
    int files = 0;
    size_t tags = 0;
    for (auto _ : state)
        tags = CloudItem::createFromFileRecordsSelection (selection, *library, files).size();
    state.counters["files"] = files;
    state.counters["tags"] = (double) tags;
    // The selection reaches 5,000 files twice, once directly and once through their selected
    // folder. The total must still be 10,000.
    if (files != selectionFiles)
        state.SkipWithError ("a file was counted twice or not at all");
}

// Tests each file against each folder, which makes 1,000 x 200 = 200,000 calls per iteration. The
// sum is kept only so that the calls are not optimised away.
void pairwiseAncestorTests (benchmark::State& state)
{
    int below = 0;
    for (auto _ : state)
        for (const auto& file : naiveFiles)
            for (const auto& folder : naiveFolders)
                below += folder.isParentOf (file) ? 1 : 0;
    state.counters["walks"] = (double) (naiveFiles.size() * naiveFolders.size());
    benchmark::DoNotOptimize (below);
}

void expandFiftyThousandItemTree (benchmark::State& state)
{
    size_t files = 0;
    for (auto _ : state)
    {
        // A new vector in each iteration, so results do not pile up and the cost of growing it is
        // part of the time.
        std::vector<CloudItem> result;
        CloudItem::getAllChildrenRecursively (result, {walkTop}, [] { return false; });
        files = result.size();
    }
    state.counters["files"] = (double) files;
    // The size of the tree with its folders, which is 2,111 more than the number of files in it.
    state.counters["items"] = walkItems;
}
} // namespace

BENCHMARK (selectionTagCounts)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (pairwiseAncestorTests)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (expandFiftyThousandItemTree)->Unit (benchmark::kMillisecond)->Iterations (3);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const PrivateBenchmarkHome home ("sv-item-selections-bench");
    benchHome = home.getFolder();

    if (LocalSampleDatabase::create (library, benchHome.getChildFile ("local.db"), true).failed())
        return 1;
    // Both trees are built before the benchmarks start, so no figure includes the inserts.
    buildSelectionTree();
    buildWalkTree();

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The items go before the database they point to. All of these are globals: left alone, they
    // would be destroyed after main returns, when JUCE and the private home, which are locals of
    // main, are already gone.
    selection.clear();
    naiveFiles.clear();
    naiveFolders.clear();
    walkTop = {};
    library.reset();
    return 0;
}
