// Steps 10 to 13 of VectorStoreSuite: the shipped centroid-set file, the reader's refusals,
// installing a set, and the nearest centroid over the twelve transpositions.
#include "VectorStoreIndexSteps.h"
#include "VectorStoreSteps.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Vectors/HarmonyVectorMaths.h"

#include <cmath>

namespace VectorStoreSteps
{
const VectorsTable::Engine& testEngine()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid and callers share one engine.
    static const VectorsTable::Engine engine{"clustertest", "1", 192, 704};
    return engine;
}

std::vector<float> centroidVector (int c)
{
    std::vector<float> values (192);
    // The values depend on c and j alone, so a test can rebuild a centroid instead of reading it
    // back. For c = 3 and j = 20, pitch is 4 and pattern 368 % 101 = 65, giving 0.8 + 0.65 = 1.45.
    for (int j = 0; j < 192; ++j)
    {
        const auto pitch = (c + j / 16) % 12;
        const auto pattern = (11 * j + 37 * (c + 1)) % 101;
        values[(size_t) j] = (float) pitch * 0.2f + (float) pattern / 100.0f;
    }
    return values;
}

CentroidSet testCentroidSet (int k)
{
    CentroidSet set;
    set.engine = testEngine();
    set.feature = VectorFeature::harmony;
    set.k = k;
    set.fileVersion = 1;
    // Centroids lie end to end in cluster order, 192 floats each, so a set of k = 4 holds 768
    // values.
    for (int c = 0; c < k; ++c)
    {
        const auto centroid = centroidVector (c);
        set.centroids.insert (set.centroids.end(), centroid.begin(), centroid.end());
    }
    return set;
}

//==============================================================================
juce::String shippedCentroidSet (const juce::File& configDirectory)
{
    const auto file = configDirectory.getChildFile ("harmony.zezevaru-0.0.1.k64.svvc");
    if (! file.existsAsFile())
        return "shipped set not staged at " + file.getFullPathName();
    const auto set = CentroidSetFile::read (file);
    if (! set)
        return "shipped set did not parse";
    // The contents are compared with what the file name promises, so another set staged under this
    // name does not pass.
    if (set->engine.name != "zezevaru" || set->engine.version != "0.0.1" || set->engine.harmonyDimension != 192 ||
        set->engine.rhythmDimension != 704)
        return "engine wrong: " + set->engine.name + " " + set->engine.version;
    // 12288 is 64 centroids of 192 floats.
    if (set->feature != VectorFeature::harmony || set->k != 64 || set->fileVersion <= 0 ||
        set->centroids.size() != 12288)
        return "shape wrong: k " + juce::String (set->k) + ", " + juce::String ((int) set->centroids.size()) +
               " floats";
    // A single NaN here would turn each distance worked out from that centroid into NaN, which no
    // comparison can rank.
    for (const auto value : set->centroids)
        if (! std::isfinite (value))
            return "a centroid value is not finite";
    return {};
}

juce::String malformedCentroidSets (const CentroidParse& parse)
{
    juce::MemoryOutputStream out (256);
    out.write ("SVVC", 4);
    out.writeInt (1);
    out.writeInt (7);
    // Each string is preceded by one byte holding its length. The character count serves as the
    // byte count because both texts are plain ASCII.
    for (const juce::String text : {"zezevaru", "0.0.1"})
    {
        out.writeByte ((char) text.length());
        out.write (text.toRawUTF8(), (size_t) text.length());
    }
    for (const int value : {192, 704, 1, 2})
        out.writeInt (value);
    // Two centroids of 192 floats. Steps of 0.5 are exact in a float, so the check below can
    // compare with !=: value 193, the second of centroid 1, is 96.5.
    for (int i = 0; i < 384; ++i)
        out.writeFloat ((float) i * 0.5f);
    const auto bytes = out.getMemoryBlock();

    const auto whole = parse (bytes.getData(), bytes.getSize());
    // The intact bytes must parse first, or a reader that refuses everything would pass the two
    // refusals below. The size is 43 bytes of header plus 384 x 4 = 1536 of payload, and the test
    // for 194 values guards the read of index 193.
    if (bytes.getSize() != 1579 || ! whole || whole->k != 2 || whole->fileVersion != 7 ||
        whole->centroids.size() < 194 || whole->centroids[193] != 96.5f)
        return "the hand-built set did not parse";
    // Four bytes short of 1579, so exactly the last float is missing.
    if (parse (bytes.getData(), 1575))
        return "a truncated payload parsed";
    // Changes a copy in its first four bytes alone, so the magic is the one thing left to refuse.
    auto badMagic = bytes;
    badMagic.copyFrom ("NOPE", 0, 4);
    if (parse (badMagic.getData(), badMagic.getSize()))
        return "a bad magic parsed";
    return {};
}

juce::String installCentroidSetOnce (SqliteDB* database)
{
    if (auto notOpen = checkOpen (database); notOpen.isNotEmpty())
        return notOpen;
    VectorsTable store (*database);
    CentroidSet set;
    set.engine = VectorsTable::serverZezevaru;
    set.feature = VectorFeature::harmony;
    set.k = 3;
    set.fileVersion = 1;
    // Three centroids of 192 values.
    set.centroids.assign (576, 0.25f);

    VectorsTable::InstalledCentroidSet first, second, third;
    {
        StepTransaction transaction (*database);
        first = store.installCentroidSet (set);
        second = store.installCentroidSet (set);
        // The version is the one field changed before the third install, so a new id can come from
        // nothing else.
        set.fileVersion = 2;
        third = store.installCentroidSet (set);
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    // Installing the same set again must report no insert and yet return the id of the row already
    // there.
    if (! first.inserted || second.inserted || first.centroidSet != second.centroidSet)
        return "a set was not inserted exactly once";
    if (! third.inserted || third.centroidSet == first.centroidSet)
        return "a new file version did not get its own row";

    // Counts the stored rows as well, so a second install that added centroids under the same id
    // would show up as more than 3.
    SqlScopedStatement count (*database, "SELECT count(*) FROM VectorCentroids WHERE centroidSet=?");
    count->bind (1, first.centroidSet);
    if (! count->step() || count->isDone() || count->getColumnInt (0) != 3)
        return "expected 3 centroid rows";
    // Clusters count from 0, so 2 is the last of the three. Its blob must be 192 x 4 = 768 bytes.
    SqlScopedStatement length (*database, "SELECT length(data) FROM VectorCentroids WHERE centroidSet=? AND cluster=2");
    length->bind (1, first.centroidSet);
    if (! length->step() || length->isDone() || length->getColumnInt (0) != 768)
        return "centroid blob is not 192 float32";
    return {};
}

juce::String nearestCentroidOverRotations (IndexStep& step)
{
    auto* database = step.database;
    int set = 0;
    {
        StepTransaction transaction (*database);
        // Kept in the step object because the lookup by engine further down needs it.
        step.engine = step.store->engineId (testEngine());
        set = step.installTestSet (4);
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }

    const int transpositions[] = {0, 3, 7, 11};
    for (int i = 0; i < 4; ++i)
    {
        const auto t = transpositions[i];
        const auto query = HarmonyVectorMaths::rotate (centroidVector (i), t);
        const auto result = step.index->nearestInSet (set, VectorFeature::harmony, query);
        // The expected shift is the turn that undoes t: 3 gives 9, 7 gives 5, 11 gives 1, and the
        // outer % 12 keeps 0 at 0. Writing the distance test as a negated <= makes a NaN fail as
        // well.
        if (! result.found || result.centroidSet != set || result.cluster != i || result.shift != (12 - t) % 12 ||
            ! (result.distance <= 0.001f))
            return "row " + juce::String (i) + " went to cluster " + juce::String (result.cluster) + " shift " +
                   juce::String (result.shift) + " distance " + juce::String (result.distance);
    }
    // nearest looks for the engine's active set, whereas nearestInSet was told which set to use.
    // This one is installed but has no blobs yet, so the lookup must find nothing.
    if (step.index->nearest (step.engine, VectorFeature::harmony, centroidVector (0)).found)
        return "a set with no blobs counted as active";
    // The vector has the right length for rhythm, 704, so the refusal has to come from the feature
    // and not from the size.
    if (step.index->nearestInSet (set, VectorFeature::rhythm, std::vector<float> (704, 0.1f)).found)
        return "rhythm got an assignment from a harmony set";
    if (step.index->nearestInSet (set, VectorFeature::harmony, std::vector<float> (10, 0.1f)).found)
        return "a wrong-length vector got an assignment";
    return {};
}
} // namespace VectorStoreSteps
