#pragma once

#include "Databases/LocalSampleDatabase.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The folder tree the library benchmarks fill: 20 top folders of 10 folders of 9 leaves
    (2,020 folders, 1,800 leaves) below one parent. */
struct BenchFolderTree
{
    static constexpr int topFolders = 20, secondFolders = 10, leafFolders = 9;

    std::vector<juce::Uuid> leaves;
    /** Each leaf's path below the parent, "Top t/Second s/Leaf l". */
    std::vector<juce::String> leafPaths;

    /** Inserts the folders with the flags; the caller holds the transaction. */
    static BenchFolderTree make (LocalSampleDatabase& database, const juce::Uuid& parent, CloudItemFlags flags)
    {
        BenchFolderTree tree;
        for (int t = 0; t < topFolders; ++t)
        {
            const juce::Uuid top;
            const auto topName = "Top " + juce::String (t);
            database.insertItem (topName, 0, parent, top, true, flags);
            for (int s = 0; s < secondFolders; ++s)
            {
                const juce::Uuid second;
                const auto secondName = "Second " + juce::String (s);
                database.insertItem (secondName, 0, top, second, true, flags);
                for (int l = 0; l < leafFolders; ++l)
                {
                    const auto leafName = "Leaf " + juce::String (l);
                    tree.leaves.emplace_back();
                    database.insertItem (leafName, 0, second, tree.leaves.back(), true, flags);
                    tree.leafPaths.push_back (topName + "/" + secondName + "/" + leafName);
                }
            }
        }
        return tree;
    }
};
