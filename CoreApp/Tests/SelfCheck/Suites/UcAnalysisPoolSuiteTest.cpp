/*
 * Checks the analysis pool suite from both sides: over the real pool its steps must pass, and over
 * a pool with a known fault the right step must fail with the right text. FaultyPool works on the
 * suite's own database and logger, which reach it through the factory given to the suite's
 * constructor. It counts failed lookups per uuid and acts on the second one, so its faults show up
 * as a wrong warning or a flag left set in that database.
 */
#include "SelfCheck/Suites/UcAnalysisPoolSuite.h"

#include "../SelfCheckTestSupport.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"

namespace
{
/** A pool that only looks items up, with one of three faults in its handling of the ones it
    cannot load. */
class FaultyPool final : public UcAnalysisPoolControl
{
public:
    // Each fault leaves the rest of the handling alone: the first adds an early warning but still
    // clears the flags on the second failure, the second warns without clearing, and the third
    // clears but strips the quotes from the warning.
    enum Fault
    {
        warnsOnFirstFailure,
        neverGivesUp,
        describesTheNameWithoutQuotes
    };

    // The database and the logger are kept as references, so both must outlive the pool.
    FaultyPool (Fault f, LocalSampleDatabase& db, SvLogger& log) : fault (f), database (db), logger (log) {}

    // Passes over items that load. For one that does not, the first failure is silent, the second
    // clears its flags and warns, and later ones are silent again; the fault changes one of these.
    // The count carries over from call to call, so two passes over the same uuid reach the second
    // failure.
    bool analyseAndHash (const std::vector<juce::Uuid>& items) override
    {
        for (const auto& uuid : items)
        {
            if (CloudItem (&database, uuid).isValid())
                continue;
            // A uuid seen for the first time starts at 0 in the map, so its first failure gives 1.
            const auto failures = ++lookupFailures[uuid];
            const auto start = "can't be loaded by its uuid, uuid = " + uuid.toDashedString();
            if (failures == 1 && fault == warnsOnFirstFailure)
                logger.warn ("item removed before it could be analysed, uuid = " + uuid.toDashedString());
            // Testing for exactly 2 keeps the warning to one per uuid; with "less than 2" a third
            // pass would warn again.
            if (failures != 2)
                continue;
            if (fault == neverGivesUp)
            {
                // The text looks like that of a proper clean-up, so the suite can tell this fault
                // only from the flag that is still set.
                logger.warn (start + ", uuid stored as text of 16 bytes, name \"stuck.wav\"");
                continue;
            }
            const SqlScopedTransaction transaction (database.getDatabase());
            // The call that clears the flags also returns the description of the row, so the
            // warning can be built from it afterwards.
            const auto description = database.clearAnalysisFlagsOnUnloadableItem (uuid);
            logger.warn (start + ", " + (fault == describesTheNameWithoutQuotes ? description.removeCharacters ("\"") : description));
        }
        return false;
    }

    // From here on the answers are those of an idle pool: no jobs, nothing running, and removal
    // done at once.
    int getNumJobs() const override { return 0; }
    int getNumThreads() const override { return 1; }
    bool removeAllJobs (bool, int) override { return true; }
    bool isRunningJobs() const override { return false; }
    void setAnalysisSpeed (Speed) override {}
    void analyseAndHashPriorityList (const std::vector<juce::Uuid>&) override {}
    void beginShutdown() override {}
    void performThreadedStartup() override {}
    void resetPerfCounter() override {}
    void addTaggers (svsdk::TagManager&, tkf::AppOptions&, DeepTaggerRules&) override {}
    std::vector<StalledAnalysis> takeNewlyStalledAnalyses (juce::int64) override { return {}; }
    WriteBackStats writeBackToDB (bool) override { return {}; }

private:
    const Fault fault;
    LocalSampleDatabase& database;
    SvLogger& logger;
    std::map<juce::Uuid, int> lookupFailures;
};

class UcAnalysisPoolSuiteTest : public svtest::PrivateTmpdirTest
{
};

TEST_F (UcAnalysisPoolSuiteTest, theRealPoolUnsticksAnUnloadableItemOnItsSecondPassWithOneWarning)
{
    UcAnalysisPoolSuite suite;
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000);
    ASSERT_EQ (outcomes.size(), 3u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    // The suite must forget its folder and leave nothing behind in the test's temp folder.
    EXPECT_EQ (suite.getFolder(), juce::File());
    EXPECT_TRUE (temp.getFolder().findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
}

TEST_F (UcAnalysisPoolSuiteTest, poolsThatMishandleAnUnloadableItemFailWithWhatTheyDid)
{
    struct Case
    {
        FaultyPool::Fault fault;
        const char* step;
        // Only the start is compared, because most of the texts go on with the item's uuid.
        juce::String reasonStart;
    };
    // The early warning appears twice because it breaks two steps: the one for a uuid with no row
    // and pass 1 of the stuck item.
    const Case cases[] = {
        {FaultyPool::warnsOnFirstFailure, "a uuid with no row fails once, with no warning",
         "expected no warning, got: item removed before it could be analysed, uuid = "},
        {FaultyPool::warnsOnFirstFailure, "the stuck item is unstuck on its second pass, with one warning describing its row",
         "expected no warning on pass 1, got: item removed before it could be analysed, uuid = "},
        {FaultyPool::neverGivesUp, "the stuck item is unstuck on its second pass, with one warning describing its row",
         "the item is still flagged for analysis"},
        {FaultyPool::describesTheNameWithoutQuotes,
         "the stuck item is unstuck on its second pass, with one warning describing its row",
         "the warning should mention \"stuck.wav\": can't be loaded by its uuid, uuid = "},
    };
    for (const auto& c : cases)
    {
        UcAnalysisPoolSuite suite ([fault = c.fault] (LocalSampleDatabase& db, ArchiveDatabase&, SvLogger& log,
                                                       user_content::PerfStats&)
                                   { return std::make_unique<FaultyPool> (fault, db, log); });
        // Just the named step is looked at, since a fault may fail other steps as well.
        const auto outcome = svtest::outcomeOf (svtest::runSuiteOnRealClock (suite, 60000), c.step);
        EXPECT_EQ (outcome.status, TestStep::failed) << c.reasonStart;
        EXPECT_TRUE (outcome.reason.startsWith (c.reasonStart)) << outcome.reason;
    }
}
} // namespace
