/*
 * Checks that centroid sets found as .svvc files in a folder go into the vector store once, and
 * that a file which fails is counted and logged without stopping the others. The install tests
 * write a folder of small random sets, call installShipped on a fresh store, then compare its
 * return value, its log lines and the rows left in the two tables. Later calls in a test run on
 * the store the earlier ones left, so their order matters. The last test needs no store and reads
 * the built set files directly.
 */
#include "Vectors/CoreCentroidSets.h"

#include "CentroidSetTestSupport.h"
#include "VectorStoreTestWorld.h"

#include <gtest/gtest.h>

namespace
{
// Two valid sets of 64 centroids each, one per feature, so a full install leaves 2 set rows and
// 128 centroid rows. The seeds 1 and 2 differ, which keeps the two sets from sharing values.
struct ShippedFolder
{
    // Has to stay declared before folder, whose initialiser calls it; members are initialised in
    // declaration order.
    svtest::TemporaryFolder temp;
    juce::File folder = temp.getChildFile ("zaziz");

    ShippedFolder()
    {
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_TRUE (CentroidSetFile::write (svtest::randomCentroidSet (VectorFeature::harmony, 64, 1),
                                             folder.getChildFile ("harmony.zezevaru-0.0.1.k64.svvc"))
                         .wasOk());
        EXPECT_TRUE (CentroidSetFile::write (svtest::randomCentroidSet (VectorFeature::rhythm, 64, 2),
                                             folder.getChildFile ("rhythm.zezevaru-0.0.1.k64.svvc"))
                         .wasOk());
    }
};

// Rebuilds the summary log line so that the tests can search for it whole. The three outcomes add
// up to the file count in the cases below, for example 3 files as 2 installed, 0 present and 1
// unreadable.
juce::String summary (int files, int installed, int present, int unreadable)
{
    return "CoreCentroidSets: " + juce::String (files) + " files in zaziz, " + juce::String (installed) +
           " installed, " + juce::String (present) + " already present, " + juce::String (unreadable) + " unreadable";
}
} // namespace

TEST (CoreCentroidSetsTest, installsTheFolderSetsOnceAndCountsWhatItCouldNotRead)
{
    ShippedFolder shipped;
    // The .svvc ending makes this file a candidate, so it raises the file count to 3 and is then
    // reported as unreadable.
    ASSERT_TRUE (shipped.folder.getChildFile ("corrupt.svvc").replaceWithText ("SVVC but nothing more"));
    // Neither a file of another name nor a set in a subfolder is installed.
    ASSERT_TRUE (CentroidSetFile::write (svtest::randomCentroidSet (VectorFeature::harmony, 8, 3),
                                         shipped.folder.getChildFile ("harmony.k8.bak"))
                     .wasOk());
    ASSERT_TRUE (shipped.folder.getChildFile ("older").createDirectory());
    ASSERT_TRUE (CentroidSetFile::write (svtest::randomCentroidSet (VectorFeature::harmony, 16, 4),
                                         shipped.folder.getChildFile ("older/harmony.k16.svvc"))
                     .wasOk());

    svtest::VectorStoreTestWorld world;
    EXPECT_EQ (CoreCentroidSets::installShipped (*world.library, shipped.folder), 2);
    EXPECT_EQ (world.world.logLinesWith (summary (3, 2, 0, 1)).size(), 1);
    EXPECT_EQ (world.world.logLinesWith ("CoreCentroidSets: could not read corrupt.svvc").size(), 1);
    EXPECT_EQ (world.count ("SELECT count(*) FROM CentroidSets"), 2);
    // 64 harmony rows plus 64 rhythm rows; the sets of 8 and 16 centroids would show up here if
    // they were taken.
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorCentroids"), 128);

    // The return value counts new installs only, so a repeat gives 0 while both sets move to the
    // "already present" figure. The corrupt file is tried and counted again.
    EXPECT_EQ (CoreCentroidSets::installShipped (*world.library, shipped.folder), 0);
    EXPECT_EQ (world.world.logLinesWith (summary (3, 0, 2, 1)).size(), 1);
    EXPECT_EQ (world.count ("SELECT count(*) FROM CentroidSets"), 2);

    // A folder that does not exist gives a summary of zeros and a return of 0, not an error.
    EXPECT_EQ (CoreCentroidSets::installShipped (*world.library, shipped.temp.getChildFile ("absent/zaziz")), 0);
    EXPECT_EQ (world.world.logLinesWith (summary (0, 0, 0, 0)).size(), 1);
}

TEST (CoreCentroidSetsTest, aFileThatCannotBeWrittenLeavesNothingOfItselfAndTheOthersInstalled)
{
    ShippedFolder shipped;
    svtest::VectorStoreTestWorld world;
    // The rhythm set's centroid rows are refused after its set row went in.
    world.exec ("CREATE TEMP TRIGGER refuseRhythm BEFORE INSERT ON VectorCentroids WHEN (SELECT feature FROM "
                "CentroidSets WHERE rowid = NEW.centroidSet) = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ (CoreCentroidSets::installShipped (*world.library, shipped.folder), 1);
    // The last figure also takes in a set that was read but could not be stored: 2 files, 1
    // installed, 0 present, 1 failed.
    EXPECT_EQ (world.world.logLinesWith (summary (2, 1, 0, 1)).size(), 1);
    EXPECT_EQ (world.world.logLinesWith ("CoreCentroidSets: could not install rhythm.zezevaru-0.0.1.k64.svvc").size(), 1);
    EXPECT_EQ (world.count ("SELECT count(*) FROM CentroidSets"), 1);
    // The set row went in before its centroids were refused, so a count of 0 shows that it was
    // taken back with them.
    EXPECT_EQ (world.count ("SELECT count(*) FROM CentroidSets WHERE feature = 2"), 0) << "half a set stayed";
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorCentroids"), 64);

    // With the obstacle gone, the same call repairs the store: harmony counts as present and
    // rhythm alone is installed, which brings the rows from 64 to 128.
    world.exec ("DROP TRIGGER refuseRhythm");
    EXPECT_EQ (CoreCentroidSets::installShipped (*world.library, shipped.folder), 1);
    EXPECT_EQ (world.world.logLinesWith (summary (2, 1, 1, 0)).size(), 1);
    EXPECT_EQ (world.count ("SELECT count(*) FROM VectorCentroids"), 128);
}

TEST (CoreCentroidSetsTest, theSixBuiltSetsHoldTheirKCentroidsOfTheirFeatureUnderTheServersEngine)
{
    for (auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
    {
        for (const int k : {64, 256, 1024})
        {
            const auto file = juce::File (SV_SIGNATURE_CONFIG_DIR)
                                  .getChildFile (toString (feature) + ".zezevaru-0.0.1.k" + juce::String (k) + ".svvc");
            const auto set = CentroidSetFile::read (file);
            ASSERT_TRUE (set.has_value()) << file.getFullPathName();
            EXPECT_EQ (set->feature, feature);
            EXPECT_EQ (set->k, k);
            EXPECT_EQ (set->fileVersion, 1);
            EXPECT_EQ (set->engine.name, VectorsTable::serverZezevaru.name);
            EXPECT_EQ (set->engine.version, VectorsTable::serverZezevaru.version);
            EXPECT_EQ (set->engine.harmonyDimension, 192);
            EXPECT_EQ (set->engine.rhythmDimension, 704);
            // The centroids lie flat in one array. At 192 values a centroid, k = 64 needs 12288
            // floats; at 704 values, k = 1024 needs 720896.
            EXPECT_EQ (set->centroids.size(), (size_t) k * (size_t) set->dimension());
        }
    }
}
