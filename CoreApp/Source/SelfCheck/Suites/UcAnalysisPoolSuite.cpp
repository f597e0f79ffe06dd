/*
 * Checks how the analysis pool treats a uuid without a row and an item whose row can't be found by
 * its uuid. Set-up builds a library, an archive and a pool that reports to a recording logger, and
 * the steps read and empty that logger after calling the pool. The steps build on each other: the
 * second writes the damaged row and keeps its uuid in stuckUuid, and the third runs the pool over
 * it until it leaves the pending list.
 */
#include "UcAnalysisPoolSuite.h"

#include "Databases/ArchiveDatabase.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqlStatement.h"
#include "SelfCheck/DbStep.h"
#include "UserContent/Analysis/UcAnalysisPool.h"

namespace
{
// Masks for getItemsWithFlag. userContentToHash shares just the bit 0x100000000 with
// analysisPending, and the second step expects that overlap to be enough for a match.
// analysisError shares no bit with it, so an item that carries only the error flag is no longer
// pending.
constexpr juce::uint64 analysisPending = 0x21fff00000002ull;
constexpr juce::uint64 analysisError = 0x1000000000000ull;
constexpr juce::uint64 userContentToHash = 0x100000100ull;

juce::String joined (const juce::StringArray& texts)
{
    return texts.joinIntoString (" | ");
}
} // namespace

// Debug text is not recorded, so it can't count as a warning in the steps. DBG expands to nothing
// in release builds, which would leave the parameter unused.
void UcAnalysisPoolSuite::RecordingLogger::debug (const juce::String& text)
{
    DBG (text);
    juce::ignoreUnused (text);
}

void UcAnalysisPoolSuite::RecordingLogger::add (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    texts.add (text);
}

// Copies and clears under one lock, so a text added from another thread meanwhile is neither lost
// nor returned twice. Each step thus sees only what was logged since the last call.
juce::StringArray UcAnalysisPoolSuite::RecordingLogger::take()
{
    const std::lock_guard<std::mutex> guard (lock);
    auto taken = texts;
    texts.clear();
    return taken;
}

UcAnalysisPoolSuite::UcAnalysisPoolSuite()
    : UcAnalysisPoolSuite (
          [] (LocalSampleDatabase& library, ArchiveDatabase& archive, SvLogger& logger, user_content::PerfStats& counters)
          {
              return std::make_unique<UcAnalysisPool> (library, archive, logger, counters, nullptr, nullptr,
                                                       nullptr);
          })
{
}

UcAnalysisPoolSuite::UcAnalysisPoolSuite (PoolFactory factory) : makePool (std::move (factory)) {}

UcAnalysisPoolSuite::~UcAnalysisPoolSuite()
{
    tearDownFixture();
}

// The pool comes last because it is handed references to the library, the archive, the logger and
// the counters. Without a library it stays null, and each step then reports that as its failure.
void UcAnalysisPoolSuite::setUpFixture()
{
    tearDownFixture();
    // If the name is taken, JUCE adds a number in brackets, so folders left by other runs are not
    // reused.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("sv_uc_analysis_pool_suite", "", true);
    [[maybe_unused]] const auto created = folder.createDirectory();
    [[maybe_unused]] const auto opened = LocalSampleDatabase::create (library, juce::File(), false);
    archive = std::make_unique<ArchiveDatabase> (folder.getChildFile ("archive.db"));
    if (library != nullptr)
        pool = makePool (*library, *archive, logger, counters);
}

void UcAnalysisPoolSuite::tearDownFixture()
{
    // Reverse order of creation: the pool goes before the databases it refers to, and the archive
    // before the folder that holds its file.
    pool.reset();
    archive.reset();
    library.reset();
    if (folder != juce::File())
        [[maybe_unused]] const auto deleted = folder.deleteRecursively();
    // An empty File marks that there is nothing to delete, so a second tear-down skips the
    // deletion.
    folder = juce::File();
}

TestSuite::Steps UcAnalysisPoolSuite::createSteps()
{
    Steps steps;
    steps.push_back (std::make_unique<DbStep> ("a uuid with no row fails once, with no warning",
                                               [this] { return noRowFailsQuietly(); }));
    steps.push_back (
        std::make_unique<DbStep> ("writes a User Content item flagged for hashing, with its uuid stored as TEXT",
                                  [this] { return writeStuckItem(); }));
    steps.push_back (
        std::make_unique<DbStep> ("the stuck item is unstuck on its second pass, with one warning describing its row",
                                  [this] { return stuckItemIsUnstuckOnSecondPass(); }));
    return steps;
}

// A new juce::Uuid is random, so no row can be expected to match it. The pool has to refuse it and
// log nothing.
juce::String UcAnalysisPoolSuite::noRowFailsQuietly()
{
    if (pool == nullptr)
        return "no library database to run the pool on";
    const SqlScopedConnectionManager connection (library->getDatabase(), false);
    if (pool->analyseAndHash ({juce::Uuid()}))
        return "analyseAndHash accepted a uuid with no row";
    if (const auto texts = logger.take(); ! texts.isEmpty())
        return "expected no warning, got: " + joined (texts);
    return {};
}

// Makes a row that a search by flag finds but a lookup by uuid misses, then proves both halves, so
// the next step can't pass on a healthy item.
juce::String UcAnalysisPoolSuite::writeStuckItem()
{
    if (pool == nullptr)
        return "no library database to run the pool on";
    const SqlScopedConnectionManager connection (library->getDatabase(), false);
    // Declared after the connection, so it is destroyed first and the transaction ends while the
    // connection is still held.
    const SqlScopedTransaction transaction (library->getDatabase());

    stuckUuid = juce::Uuid();
    const auto rowId = library->insertItem ("stuck.wav", 120.0, LocalSampleDatabase::rootDirUuid, stuckUuid, false,
                                            CloudItemFlags (userContentToHash));
    if (rowId < 1)
        return "insertItem failed";

    // SQLite's cast keeps the 16 bytes and changes only their type, and a TEXT value never equals
    // a BLOB, so a lookup that binds the uuid as a BLOB finds nothing. If the statement can't be
    // had, the isValid() check below fails the step.
    if (auto* cast = library->getDatabase().getCachedStatement (
            "UPDATE CLOUDITEMS SET itemuuid = CAST(itemuuid AS TEXT) WHERE rowid = ?"))
    {
        // SQLite refuses to bind to a statement that is still mid-run, so the cached one is reset
        // before use, and again afterwards for its next user.
        cast->reset();
        cast->bind (1, rowId);
        cast->step();
        cast->reset();
    }

    const auto flagged = library->getItemsWithFlag (CloudItemFlags (analysisPending), -1);
    if (flagged.size() != 1 || flagged[0] != stuckUuid)
        return "getItemsWithFlag should return the item, got " + juce::String ((int) flagged.size()) + " uuid(s)";
    if (CloudItem (library.get(), stuckUuid).isValid())
        return "the item still loads by its uuid, so it isn't stuck";
    return {};
}

// Needs the row and stuckUuid from the step before. Pass 1 must be silent, pass 2 must give
// exactly one warning, and pass 3 must be silent again, which shows that the warning isn't
// repeated.
juce::String UcAnalysisPoolSuite::stuckItemIsUnstuckOnSecondPass()
{
    if (pool == nullptr)
        return "no library database to run the pool on";
    const SqlScopedConnectionManager connection (library->getDatabase(), false);

    for (int pass = 1; pass <= 3; ++pass)
    {
        // The pending list is read again for each pass, so an item that the pool has unflagged is
        // not handed to it again.
        pool->analyseAndHash (library->getItemsWithFlag (CloudItemFlags (analysisPending), -1));
        const auto texts = logger.take();
        if (pass == 2)
        {
            if (texts.size() != 1)
                return "expected one warning on pass 2, got " + juce::String (texts.size()) + ": " + joined (texts);
            // The warning has to identify the row by uuid, by how that uuid is stored and by its
            // file name in quotes.
            for (const auto& expected : {stuckUuid.toDashedString(), juce::String ("uuid stored as text of 16 bytes"),
                                         juce::String ("stuck.wav").quoted()})
                if (! texts[0].contains (expected))
                    return "the warning should mention " + expected + ": " + texts[0];
        }
        else if (! texts.isEmpty())
        {
            return "expected no warning on pass " + juce::String (pass) + ", got: " + joined (texts);
        }
    }

    // Silence alone isn't enough: the item must have left the pending list and be the single one
    // marked as an error.
    if (! library->getItemsWithFlag (CloudItemFlags (analysisPending), -1).empty())
        return "the item is still flagged for analysis";
    if (library->getItemsWithFlag (CloudItemFlags (analysisError), -1).size() != 1)
        return "the item should be marked as an analysis error";
    return {};
}
