/*
 * Runs the vector search suite as a whole and checks its step outcomes, its log lines and what it
 * leaves behind. The suite's fixture is an in-memory database shared by name, so a second
 * connection can read or spoil it from a hook that runs between steps. That connection has to
 * close before the suite is torn down, or the database would live on. The later tests write
 * library files of known content instead, point SV_VECTOR_TEST_DB at them and call the recall
 * measurement directly, checking that the source stays untouched and that the private copy has the
 * right permissions.
 */
#include "SelfCheck/Suites/VectorSearchSuite.h"

#include "../SelfCheckTestSupport.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorClusterIndex.h"

#include <sys/stat.h>

namespace
{
using svtest::ScopedEnvironmentVariable;
using svtest::TemporaryFolder;

// The position in this list is also the index into the outcomes, and the list's size tells the
// hooks when the last step is done. A step added or moved in the suite therefore shifts the
// indexes used in the tests below.
const juce::StringArray stepNames{
    "builds a library of 600 rows around eight centroids",
    "probing every cluster reproduces brute force",
    "a partial probe scores the probed clusters exactly and ranks the rest behind them",
    "the exact-wanted count extends probing past nprobe",
    "a small gathered set is scored from the rows, exactly",
    "a narrowed transposition window gates the rotations the exact stage scores",
    "adds rhythm rows to the same items around eight rhythm centroids",
    "rhythm: probing every cluster reproduces brute force",
    "rhythm: a partial probe scores the probed clusters exactly and ranks the rest behind them",
    "recall on a real library, harmony (SV_VECTOR_TEST_DB)",
    "recall on a real library, rhythm (SV_VECTOR_TEST_DB)",
};

/** A second connection to the suite's shared-cache database, closed before the fixture is
    torn down so that the database still vanishes with the suite. */
class SecondConnection
{
public:
    SecondConnection() { EXPECT_TRUE (database->openInMemoryDatabase ("VectorSearchSuite").wasOk()); }

    SqliteDB& operator*() { return *database; }
    // Must be the last use of the object: afterwards operator* has no database to return.
    void close() { database.reset(); }

    /** The 1200 vector rows' row ids, features, digests and data, as one hash. */
    juce::int64 vectorRowsHash (int& rows)
    {
        juce::int64 hash = 0;
        rows = 0;
        // The hash depends on the order of the rows, so the ORDER BY is what makes two runs
        // comparable. hex() turns the blob into text that can be joined to the other columns.
        SqlScopedStatement select (
            *database, "SELECT itemrowid, feature, digest, hex(data) FROM Vectors ORDER BY itemrowid, feature");
        // A failed step ends the loop just as the end of the rows does, which is why callers check
        // the row count as well as the hash.
        while (select->step() && ! select->isDone())
        {
            ++rows;
            const auto row = juce::String (select->getColumnInt64 (0)) + " " + juce::String (select->getColumnInt (1)) +
                             " " + select->getColumnString (2) + " " + select->getColumnString (3);
            hash = hash * 31 + row.hashCode64();
        }
        return hash;
    }

private:
    std::unique_ptr<SqliteDB> database = std::make_unique<SqliteDB> (false);
};

class VectorSearchSuiteTest : public svtest::PrivateTmpdirTest
{
protected:
    // Replaces whatever the machine has in the variable while a test runs, so that a developer's
    // own library is not measured by accident. Tests that need a library put a second override on
    // top.
    ScopedEnvironmentVariable noLibrary{"SV_VECTOR_TEST_DB", ""};
    svtest::RecordingCoreLogger logger;
};

TEST_F (VectorSearchSuiteTest, listsItsStepsInRunOrder)
{
    VectorSearchSuite suite;
    juce::StringArray names;
    for (const auto& step : suite.createSteps())
        names.add (step->name());
    EXPECT_EQ (names, stepNames);
    EXPECT_EQ (suite.name(), "VectorSearchSuite");
    EXPECT_FALSE (suite.isManual());
}

TEST_F (VectorSearchSuiteTest, everyStepPassesOnTheSameLibraryEveryRunAndTheTemporaryFolderIsLeftAlone)
{
    std::vector<juce::int64> hashes;
    for (int run = 0; run < 2; ++run)
    {
        VectorSearchSuite suite;
        SecondConnection second;
        const auto hook = [&] (const std::vector<svtest::StepOutcome>& soFar)
        {
            // Seven outcomes mean that the rhythm rows have just been added: 600 harmony and 600
            // rhythm vectors make the 1200. Earlier, the hash would cover only part of the
            // library.
            if (soFar.size() == 7)
            {
                int rows = 0;
                hashes.push_back (second.vectorRowsHash (rows));
                EXPECT_EQ (rows, 1200);
            }
            // After the last step nothing needs the connection any more. Kept open, it would carry
            // the database and its tables over into the next run.
            if (soFar.size() == (size_t) stepNames.size())
                second.close();
        };
        const auto outcomes = svtest::runSuiteOnRealClock (suite, 120000, hook);
        ASSERT_EQ ((int) outcomes.size(), stepNames.size());
        EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");

        // Taking the lines also empties the logger. Without that, the second run would count the
        // first run's lines again and find 2 where 1 is expected.
        const auto lines = logger.takeLines();
        const auto count = [&lines] (const juce::String& start)
        {
            int n = 0;
            for (const auto& line : lines)
                n += line.startsWith (start) ? 1 : 0;
            return n;
        };
        // Only the start of the line is compared, so the recall figure itself is free to change.
        EXPECT_EQ (count ("INFO VectorSearchSuite: two of eight clusters probed, recall@10 "), 1)
            << lines.joinIntoString ("\n");
        EXPECT_EQ (count ("INFO VectorSearchSuite: rhythm, two of eight clusters probed, recall@10 "), 1);
        EXPECT_EQ (count ("INFO VectorSearchSuite: SV_VECTOR_TEST_DB not set, real-library step skipped"), 2);
    }
    ASSERT_EQ (hashes.size(), 2u);
    EXPECT_EQ (hashes[0], hashes[1]) << "the synthetic library differs from run to run";
    EXPECT_FALSE (temp.getChildFile ("VectorSearchSuite").exists()) << "an unset variable touched the temporary folder";

    SqliteDB afterwards (false);
    // With no connection left, opening the same name gives a new, empty database. Finding the
    // suite's table in it would mean that some connection had survived.
    ASSERT_TRUE (afterwards.openInMemoryDatabase ("VectorSearchSuite").wasOk());
    EXPECT_FALSE (afterwards.tableExists ("CLOUDITEMS")) << "the database outlived the suite";
}

TEST_F (VectorSearchSuiteTest, aChangedPackedRowFailsTheFullProbeNamingThatRow)
{
    VectorSearchSuite suite;
    SecondConnection second;
    juce::int64 changedRow = 0;
    const auto hook = [&] (const std::vector<svtest::StepOutcome>& soFar)
    {
        // One outcome means that the library is built and the full probe comes next, so the change
        // lands just before the step that has to notice it.
        if (soFar.size() == 1)
        {
            // Turn the int8 values of the first packed row of one harmony cluster around.
            SqlScopedStatement select (*second, "SELECT cluster, rowids, data FROM VectorClusters WHERE feature=1 "
                                                "ORDER BY cluster LIMIT 1");
            // A failed ASSERT in the hook leaves only the hook. The suite runs on, and changedRow
            // stays 0.
            ASSERT_TRUE (select->step() && ! select->isDone());
            const auto cluster = select->getColumnInt (0);
            const auto rowids = select->getColumnBytes (1);
            auto data = select->getColumnBytes (2);
            ASSERT_GE (rowids.getSize(), 8u);
            ASSERT_GE (data.getSize(), 4u + 192u);
            // The row ids are packed as 8-byte little-endian integers in the same order as the
            // vectors, so the first id names the vector changed below.
            changedRow = (juce::int64) juce::ByteOrder::littleEndianInt64 (rowids.getData());
            // The first vector's 192 values start after four leading bytes, which stay as they
            // are.
            auto* values = static_cast<juce::int8*> (data.getData()) + 4;
            // Only the packed copy in VectorClusters is negated; the row in Vectors keeps its
            // values. The indexed search and brute force then disagree about this one row.
            for (int j = 0; j < 192; ++j)
                values[j] = (juce::int8) -values[j];
            // Ends the read before the same table is written through the same connection.
            select->reset();
            SqlScopedStatement update (*second, "UPDATE VectorClusters SET data=? WHERE feature=1 AND cluster=?");
            update->bind (1, data);
            update->bind (2, cluster);
            ASSERT_TRUE (update->step() && update->getNumRowsChanged() == 1);
        }
        if (soFar.size() == (size_t) stepNames.size())
            second.close();
    };
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 120000, hook);
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    EXPECT_EQ (outcomes[1].status, TestStep::failed);
    EXPECT_TRUE (outcomes[1].reason.startsWith ("rowid " + juce::String (changedRow) + ": search "))
        << outcomes[1].reason;
    EXPECT_TRUE (outcomes[1].reason.contains (" vs brute ")) << outcomes[1].reason;
}

TEST_F (VectorSearchSuiteTest, aShortFixtureFailsTheLaterStepsWithItsRowCount)
{
    VectorSearchSuite suite;
    SecondConnection second;
    const auto hook = [&] (const std::vector<svtest::StepOutcome>& soFar)
    {
        // An item already in the way of row 300 stops step 1 there.
        if (soFar.empty())
        {
            // With no outcomes yet, the hook runs ahead of step 1, when the table already exists
            // but holds no fixture rows. Item 9300 is the 300th to be inserted, so 299 get in
            // before the clash.
            EXPECT_TRUE (
                (*second).execOnMgmntConnection ("INSERT INTO CLOUDITEMS (rowid, name) VALUES (9300, 'y')").wasOk());
        }
        if (soFar.size() == (size_t) stepNames.size())
            second.close();
    };
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 120000, hook);
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    EXPECT_EQ (outcomes[0].reason, "could not insert item 9300");
    // Index 6, the step that adds the rhythm rows, is left out, so its outcome is not pinned here.
    // Steps 9 and 10 don't use the fixture and are checked separately.
    for (const int step : {1, 2, 3, 4, 5, 7, 8})
    {
        EXPECT_EQ (outcomes[(size_t) step].status, TestStep::failed) << stepNames[step];
        EXPECT_EQ (outcomes[(size_t) step].reason, "the fixture holds only 299 rows") << stepNames[step];
    }
    EXPECT_EQ (outcomes[9].status, TestStep::succeeded);
    EXPECT_EQ (outcomes[10].status, TestStep::succeeded);
}

TEST_F (VectorSearchSuiteTest, aDatabaseThatDidNotOpenFailsEveryFixtureStep)
{
    // SQLite refuses an unknown mode in a database URI, so the open fails. No second connection is
    // needed, as there is no database to share.
    VectorSearchSuite suite ("unopenable?mode=nonsense");
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000);
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ (outcomes[i].reason, "VectorSearchSuite: the fixture database is not open") << stepNames[(int) i];
    EXPECT_EQ (outcomes[9].status, TestStep::succeeded);
    const auto lines = logger.takeLines();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_TRUE (lines[0].startsWith ("WARN VectorSearchSuite: could not open an in-memory database: ")) << lines[0];
}

//==============================================================================
/** A library database written as a file, as the core keeps one: server-engine rows around
    sixteen centroids per feature, sets installed and the index built when asked. */
struct ControlledLibrary
{
    int harmonyRows = 120;
    int rhythmRows = 120;
    // False leaves the database without vectors, sets or index, whatever the row counts say,
    // because writeLibrary() returns before it writes anything.
    bool engineRow = true;
    // False still installs the centroid sets, but none becomes active, and the measurement refuses
    // such a library.
    bool buildIndex = true;
};

// Sixteen centroids give a harmony search two probes, the "nprobe 2" expected in the log line
// below.
constexpr int controlledK = 16;
/** Rows lie around the first eight centroids only, so that each query's ten nearest rows share
    its cluster and the probed search can find them. */
constexpr int populated = 8;

// Writes sets and rows in one transaction and builds the index after it. A failed ASSERT returns
// from this function only, so the calling test goes on with a partly written library.
void writeLibrary (SqliteDB& db, const ControlledLibrary& library)
{
    if (! library.engineRow)
        return;
    VectorsTable vectors (db);
    VectorClusterIndex index (vectors, db);
    const auto engine = vectors.engineId (VectorsTable::serverZezevaru);
    // The fixed seed gives the same noise and rotations on each call, so a library depends only on
    // its settings.
    juce::Random random (7);
    ASSERT_TRUE (db.beginTransaction());
    for (const auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
    {
        CentroidSet set;
        set.engine = VectorsTable::serverZezevaru;
        set.feature = feature;
        set.k = controlledK;
        set.fileVersion = 1;
        for (int c = 0; c < controlledK; ++c)
        {
            const auto centre = feature == VectorFeature::harmony ? VectorSearchSuite::harmonyCentre (c)
                                                                  : VectorSearchSuite::rhythmCentre (c);
            set.centroids.insert (set.centroids.end(), centre.begin(), centre.end());
        }
        ASSERT_NE (vectors.installCentroidSet (set).centroidSet, 0);
    }
    // Runs to the larger count while each feature stops at its own. With 99 harmony and 120 rhythm
    // rows, items 100 to 198 get both vectors and items 199 to 219 only a rhythm one.
    const auto rows = std::max (library.harmonyRows, library.rhythmRows);
    for (int o = 0; o < rows; ++o)
    {
        std::vector<VectorsTable::ServerVector> written;
        if (o < library.harmonyRows)
        {
            auto v = VectorSearchSuite::harmonyCentre (o % populated);
            // Noise from -0.25 up to 0.25 per value keeps a row near its centre without making
            // rows of one cluster identical.
            for (auto& value : v)
                value += random.nextFloat() * 0.5f - 0.25f;
            // The random rotation comes after the noise, so a row is close to its centre only once
            // the search has tried the right transposition.
            written.push_back ({VectorFeature::harmony, VectorsTable::ok, "h" + juce::String (o),
                                HarmonyVectorMaths::rotate (v, random.nextInt (12))});
        }
        if (o < library.rhythmRows)
        {
            auto v = VectorSearchSuite::rhythmCentre (o % populated);
            VectorSearchSuite::addRhythmNoise (v, random);
            written.push_back ({VectorFeature::rhythm, VectorsTable::ok, "r" + juce::String (o), v});
        }
        vectors.writeServerVectors (100 + o, juce::Uuid(), engine, written);
    }
    ASSERT_TRUE (db.endTransaction (false));
    // maintain() works in slices and reports whether work is left. Twenty slices are the limit, so
    // an index that never finishes can't hang the test; with buildIndex false the loop doesn't
    // start.
    for (int slice = 0; library.buildIndex && slice < 20; ++slice)
        if (! index.maintain (engine, {10000, 5000}, [] { return false; }).unfinished)
            break;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // A missing file is reported as a failure here and yields an empty block, so two unreadable
    // files can't pass unnoticed as equal.
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    return bytes;
}

int modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    // lstat() describes a link itself and not its target, so a link left in place can't borrow the
    // mode of the folder behind it. The mask drops the file type, and -1 matches no mode.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

TEST_F (VectorSearchSuiteTest, aControlledLibraryIsMeasuredOrRefusedWithItsReason)
{
    struct Case
    {
        const char* what;
        ControlledLibrary library;
        juce::String harmony, rhythm;
    };
    // The limit is 100 rows, judged for each feature on its own: 99 rows of one refuse that
    // feature while the other is still measured.
    const Case cases[] = {
        {"120 rows of each", {}, "", ""},
        {"exactly 100 rows", {100, 100}, "", ""},
        {"99 harmony rows", {99, 120}, "only 99 harmony rows; not enough to measure", ""},
        {"99 rhythm rows", {120, 99}, "", "only 99 rhythm rows; not enough to measure"},
        {"no engine row",
         {120, 120, false},
         "no server engine row in this database",
         "no server engine row in this database"},
        {"no index built",
         {120, 120, true, false},
         "no active harmony set in this database",
         "no active rhythm set in this database"},
    };
    for (const auto& c : cases)
    {
        // Declared before the library, so it is destroyed after it: the database closes before its
        // folder goes away.
        TemporaryFolder libraryFolder;
        const auto source = libraryFolder.getChildFile ("library.sqlite");
        std::unique_ptr<LocalSampleDatabase> library;
        ASSERT_TRUE (LocalSampleDatabase::create (library, source, true).wasOk()) << c.what;
        // Automatic checkpoints off: the last writes stay in the write-ahead log while the
        // library is open, as they do under a running core.
        ASSERT_TRUE (library->getDatabase().execOnMgmntConnection ("PRAGMA wal_autocheckpoint=0").wasOk());
        writeLibrary (library->getDatabase(), c.library);
        // Read while the library is still open, when the log holds the last writes. A copy of the
        // main file alone would miss them, and opening the source itself could alter the log or
        // its index, which the byte comparison below would show.
        const juce::File companions[] = {source, source.getSiblingFile ("library.sqlite-wal"),
                                         source.getSiblingFile ("library.sqlite-shm")};
        std::vector<juce::MemoryBlock> before;
        for (const auto& file : companions)
            before.push_back (contentOf (file));

        ScopedEnvironmentVariable variable ("SV_VECTOR_TEST_DB", source.getFullPathName());
        EXPECT_EQ (VectorSearchSuite::recallOnRealLibrary (VectorFeature::harmony), c.harmony) << c.what;
        EXPECT_EQ (VectorSearchSuite::recallOnRealLibrary (VectorFeature::rhythm), c.rhythm) << c.what;

        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE (contentOf (companions[i]) == before[i])
                << c.what << ": " << companions[i].getFileName() << " changed";

        const auto work = temp.getChildFile ("VectorSearchSuite");
        // The folder and the copy are checked for refused libraries too, since a refusal comes
        // after the copying. Each case also reuses the folder that the case before it left.
        EXPECT_EQ (modeOf (work), 0700) << c.what;
        // The log and its index went with the copy's last connection; the copy stays.
        EXPECT_EQ (modeOf (work.getChildFile ("local.db")), 0600) << c.what;

        const auto lines = logger.takeLines();
        // Only a case with no harmony reason has a harmony measurement to look for. The expected
        // text stops before the share of rows scanned, which is not pinned.
        if (c.harmony.isEmpty())
        {
            const auto expected =
                "INFO VectorSearchSuite real library, harmony: " + juce::String (c.library.harmonyRows) +
                " rows, k 16, nprobe 2, rows scanned ";
            EXPECT_TRUE (lines.joinIntoString ("\n").contains (expected)) << c.what << "\n"
                                                                          << lines.joinIntoString ("\n");
        }
    }
}

TEST_F (VectorSearchSuiteTest, aLibraryWithoutCompanionsIsCopiedAloneAndAPlantedLinkIsNeverFollowed)
{
    TemporaryFolder libraryFolder;
    const auto source = libraryFolder.getChildFile ("closed.db");
    {
        std::unique_ptr<LocalSampleDatabase> library;
        ASSERT_TRUE (LocalSampleDatabase::create (library, source, true).wasOk());
        // Default settings: 120 rows per feature and a built index, so both measurements below
        // have enough to work on.
        writeLibrary (library->getDatabase(), {});
    }
    // The last connection checkpointed and took its log with it.
    ASSERT_FALSE (source.getSiblingFile ("closed.db-wal").exists());

    // Another user's trap: the work folder's name taken by a link to a folder of theirs.
    TemporaryFolder target;
    const auto work = temp.getChildFile ("VectorSearchSuite");
    // The link is in place before the first call, so the suite meets it when it comes to set up
    // its work folder.
    ASSERT_EQ (::symlink (target.getFolder().getFullPathName().toRawUTF8(), work.getFullPathName().toRawUTF8()), 0);

    ScopedEnvironmentVariable variable ("SV_VECTOR_TEST_DB", source.getFullPathName());
    EXPECT_EQ (VectorSearchSuite::recallOnRealLibrary (VectorFeature::harmony), "");
    // The second call finds the real folder and the copy that the first one made, and must cope
    // with both.
    EXPECT_EQ (VectorSearchSuite::recallOnRealLibrary (VectorFeature::rhythm), "");

    // An empty target shows that nothing was written through the link, and the checks after it
    // that a real, private folder has taken the link's place.
    EXPECT_EQ (target.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_FALSE (work.isSymbolicLink());
    EXPECT_EQ (modeOf (work), 0700);
    EXPECT_EQ (modeOf (work.getChildFile ("local.db")), 0600);

    // Overrides the variable a second time. It is destroyed before the first override, so the
    // values are restored in the right order.
    ScopedEnvironmentVariable missing ("SV_VECTOR_TEST_DB",
                                       libraryFolder.getChildFile ("nothing.db").getFullPathName());
    EXPECT_EQ (VectorSearchSuite::recallOnRealLibrary (VectorFeature::harmony),
               "SV_VECTOR_TEST_DB does not exist: " + libraryFolder.getChildFile ("nothing.db").getFullPathName());
}
} // namespace
