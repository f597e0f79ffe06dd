#pragma once

#include "../Search/RecordingSearchListener.h"
#include "CentroidSetTestSupport.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Search/SearchRequirements.h"
#include "SvAttribs.h"
#include "SvTestHelpers.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorRankedLibrarySearch.h"

#include <gtest/gtest.h>

namespace svtest
{
/** A user library in a file of its own for ranked searches: files whose rhythm vector is 0
    but for its first value, 0.25 x the file's place (so the distances 0.0625 x place^2 are
    exact in float16), packed under a rhythm set of k 4; a harmony vector where asked. The
    caller owns the logging environment. Message thread. */
struct RankedSearchTestWorld
{
    RankedSearchTestWorld()
    {
        const auto result = LocalSampleDatabase::create (library, folder.getChildFile ("library.db"), true);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    VectorsTable& vectors() const { return *library->getVectorsTable(); }
    int engine() const { return vectors().engineId (VectorsTable::serverZezevaru); }

    /** A folder below the root, with a product id when above 0. */
    juce::Uuid addFolder (const juce::String& name, int productId = 0)
    {
        const juce::Uuid uuid;
        SqlScopedTransaction transaction (library->getDatabase()); // attribute ids are made only inside one
        const auto rowId = library->insertItem (name, 0, LocalSampleDatabase::rootDirUuid, uuid, true, 0x1);
        if (productId > 0)
            CloudItem (library.get(), rowId).setAttribute (SvAttribs::productId, juce::String (productId));
        EXPECT_TRUE (transaction.commit());
        return uuid;
    }

    static std::vector<float> rhythmAt (int place)
    {
        std::vector<float> v (704, 0.0f);
        v[0] = 0.25f * (float) place;
        return v;
    }

    /** A file in the folder with the rhythm vector of its place (and the harmony vector given);
        its row id. Inside a transaction of the caller's when there are many. */
    juce::int64 addFile (const juce::String& name, const juce::Uuid& parent, int place,
                         const std::vector<float>& harmony = {})
    {
        const juce::Uuid uuid;
        const auto rowId = library->insertItem (name, 0, parent, uuid, false, 0x201);
        std::vector<VectorsTable::ServerVector> stored{{VectorFeature::rhythm, VectorsTable::ok, "d", rhythmAt (place)}};
        if (! harmony.empty())
            stored.push_back ({VectorFeature::harmony, VectorsTable::ok, "d", harmony});
        EXPECT_EQ (vectors().writeServerVectors (rowId, uuid, engine(), stored).size(), stored.size());
        return rowId;
    }

    /** Files "<prefix> <i>.wav" at the places first, first + 1 ...; their row ids. */
    std::vector<juce::int64> addFiles (const juce::String& prefix, const juce::Uuid& parent, int first, int count)
    {
        std::vector<juce::int64> rowIds;
        SqlScopedTransaction transaction (library->getDatabase());
        for (int i = 0; i < count; ++i)
            rowIds.push_back (addFile (prefix + " " + juce::String (i) + ".wav", parent, first + i));
        EXPECT_TRUE (transaction.commit());
        return rowIds;
    }

    /** Installs a set of k 4 for each feature and assigns and packs every stored vector. */
    void pack()
    {
        SqlScopedTransaction transaction (library->getDatabase());
        auto& index = *library->getVectorClusterIndex();
        for (const auto feature : {VectorFeature::rhythm, VectorFeature::harmony})
        {
            const auto set = vectors().installCentroidSet (randomCentroidSet (feature, 4, 17)).centroidSet;
            for (auto& row : vectors().rowsNeedingAssignment (engine(), feature, set, 0, 100000))
            {
                const auto nearest = index.nearestInSet (set, feature, row.floats);
                vectors().setAssignment (row.rowId, feature, engine(), set, nearest.cluster, nearest.shift, true);
            }
        }
        index.rebuildDirtyClusters();
        EXPECT_TRUE (transaction.commit());
    }

    std::unique_ptr<VectorRankedLibrarySearch> makeSearch (const VectorRankedLibrarySearch::Reference& reference,
                                                           const juce::String& queryText = "all:yes",
                                                           std::vector<juce::Uuid> folders = {})
    {
        auto requirements = std::make_unique<SearchRequirements> (tags, nullptr);
        requirements->setQueryText (queryText);
        requirements->folders = std::move (folders);
        return std::make_unique<VectorRankedLibrarySearch> (*library, std::move (requirements),
                                                            BackgroundSearchDatabase::HiddenLogic::excludeHidden,
                                                            reference);
    }

    static juce::StringArray names (const std::vector<CloudItem>& items)
    {
        juce::StringArray result;
        for (const auto& item : items)
            result.add (item.getFileName().upToLastOccurrenceOf (".wav", false, false));
        return result;
    }

    TemporaryFolder folder;
    std::unique_ptr<LocalSampleDatabase> library;
    OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
};
} // namespace svtest
