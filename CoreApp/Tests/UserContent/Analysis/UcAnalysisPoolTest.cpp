/*
 * Tests the analysis pool against a real temporary library: a test makes files and items, queues
 * them, waits for the jobs to end, calls writeBackToDB and then reads the item's row again.
 * PoolWorld carries the state they share, namely the library, a scripted decoder, a gate that can
 * hold decodes, and the pool itself. Jobs leave their outcome in the pool, so nothing is expected
 * in the database before a write-back, and an item object must be refreshed to see it. Many tests
 * skip the analysers and hand in a ready-made result with queueResultForWriteBack. Crash recovery
 * is played by writing tracker files and starting a new pool; the last tests use scripted vector
 * engines, and two death tests check how a stuck shutdown ends the process.
 */
#include "UserContent/Analysis/UcAnalysisPool.h"
#include "3rdPartyApi/CoreItemServiceHelpers.h"

#include "AnalysisTestSupport.h"
#include "Databases/Caches/AncestorOnlineCache.h"
#include "Logging/SvStructuredLogger.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SvAttribs.h"
#include "Tags/CommonTag.h"
#include "UserContent/Analysis/ApplyArchiveData.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorEngineFactory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <set>

using Kind = AnalysisJobResult::Kind;

namespace
{
// Turns a flag's number into its mask, so that tables can combine several flags with | before a
// CloudItemFlags is built from the sum.
constexpr juce::uint64 bit (int n)
{
    return CloudItemFlags::bit (n);
}

/** A pool over the world's library with a scripted decoder; analysers exist after start(). */
struct PoolWorld : svtest::AnalysisWorld
{
    // The pool is made in the body, when every member it is given, such as the decoder, already
    // exists. The vector engine factory is passed on as a plain pointer, so a test must declare
    // its factory before the world and let it outlive the pool.
    explicit PoolWorld (int threadCount = 2, VectorEngineFactory* vectorEngines = nullptr) : threads (threadCount)
    {
        pool = std::make_unique<UcAnalysisPool> (*database, archive, logger, perf, nullptr, vectorEngines, &decoder,
                                                 threads);
    }

    /** A new pool over the same library, as the next run of the process makes. */
    void restart()
    {
        // The gate opens first, so that a job parked in a decode can end and the old pool can go.
        // It is closed again before the new pool is made, otherwise a later holdDecodes() would
        // hold nothing. Library, files and trackers stay as they are. The new pool has no vector
        // engines and runs nothing useful until start() is called again.
        release();
        pool.reset();
        gate.reset();
        pool = std::make_unique<UcAnalysisPool> (*database, archive, logger, perf, nullptr, nullptr, &decoder, threads);
    }

    /** A tracker naming the item, as an analyser leaves it when the process ends mid-analysis. */
    static void writeTracker (int index, const CloudItem& item)
    {
        // juce's writeString ends each string with a zero byte, so the record is the 32 hex digits
        // of the id, a zero, a space, a zero, the path and a last zero. The index picks the file:
        // 0 gives analyser0tracker.txt. The next start() is what reads it.
        const auto folder = UcAnalysisPool::getTrackerFolder();
        folder.createDirectory();
        juce::MemoryOutputStream record;
        record.writeString (item.getUuid().toString());
        record.writeString (" ");
        record.writeString (item.getLocalFile());
        folder.getChildFile ("analyser" + juce::String (index) + "tracker.txt")
            .replaceWithData (record.getData(), record.getDataSize());
    }

    /** Queues what still waits, as the worker does, and writes back, until nothing waits. */
    bool analyseUntilNothingWaits (const std::vector<CloudItem>& items)
    {
        // Every round reads the rows again, collects the items that still have a request, offers
        // them to the pool and writes back what has ended. Offering an item whose job or result
        // still exists does no harm, since the pool refuses it. The round repeats because an item
        // can be held back at first, as when files from a crash are tried alone.
        return svtest::pumpMessagesUntil (
            [&]
            {
                std::vector<juce::Uuid> waiting;
                for (auto item : items)
                    if (item.refreshFromDatabase(), item.awaitingAnalysis())
                        waiting.push_back (item.getUuid());
                if (waiting.empty())
                    return true;
                pool->analyseAndHash (waiting);
                juce::Thread::sleep (20);
                pool->writeBackToDB (true);
                return false;
            },
            30000);
    }

    // Kept so that restart() makes a pool of the same size; the number of trackers after a start
    // depends on it.
    const int threads;

    // Opens the gate before the pool goes: a job still parked in a decode would otherwise keep its
    // thread until the wait of 20 seconds runs out.
    ~PoolWorld()
    {
        release();
        pool.reset();
    }

    // setUp is called on this thread, once for each analyser, before the test has queued any work,
    // so it can install taggers without a job of the test running at the same time.
    void start (std::function<void (UcAnalyser&)> setUp = {})
    {
        pool->performThreadedStartup();
        if (setUp)
            for (auto* analyser : pool->getAllAnalysers())
                setUp (*analyser);
    }

    /** Makes every decode wait until release(). */
    void holdDecodes()
    {
        // The wait ends by itself after 20 seconds, so a test that stops early on a failed ASSERT
        // does not hang for ever. Call this before queueing, or the decode may have passed
        // already.
        decoder.onPoll = [this] { gate.wait (20000); };
    }
    void release() { gate.signal(); }

    // Idle means that no job is queued or running. Results may still wait in the pool, so a test
    // that looks at the database calls writeBackToDB after this.
    bool waitUntilIdle() { return svtest::pumpMessagesUntil ([this] { return pool->getNumJobs() == 0; }, 20000); }

    // Asking twice for the same name gives the item of the same file, because a file that exists
    // is used as it is. Tests rely on this to find an item again by name. A name ending in .wav
    // gets audio; others, such as song.mid, get a short text file that starts like a MIDI file and
    // holds no audio.
    CloudItem fileItem (const juce::String& name)
    {
        const auto existing = tree[name];
        const auto file = existing.existsAsFile() ? existing
                          : name.endsWith (".wav") ? tree.audio (name)
                                                   : tree.text (name, "MThd");
        return itemFor (file);
    }

    svtest::ScriptedDecoder decoder;
    // Manual reset: one signal lets all waiting decodes go on and those that come later pass too,
    // until reset() closes it.
    juce::WaitableEvent gate{true};
    // Declared last, so that even without the explicit reset in the destructor it would go before
    // the decoder and the gate that its jobs use.
    std::unique_ptr<UcAnalysisPool> pool;
};
} // namespace

// Follows one file through the whole path. Size and time are compared as strings because
// attributes are read back as text, the time in milliseconds.
TEST (UcAnalysisPoolTest, aNewFileIsHashedDecodedAndWrittenBackWithItsCounters)
{
    PoolWorld world;
    world.start();
    auto item = world.fileItem ("a.wav");
    const auto file = world.tree["a.wav"];
    ASSERT_TRUE (world.pool->analyseAndHash ({item.getUuid()}));
    ASSERT_TRUE (world.waitUntilIdle());

    // The stats cover what happened since the last write-back, whereas the perf counters checked
    // further down belong to the world and keep adding up.
    const auto stats = world.pool->writeBackToDB (true);
    EXPECT_EQ (stats.finished, 1);
    EXPECT_EQ (stats.applied, 1);
    EXPECT_GT (stats.throughput, 0.0);
    item.refreshFromDatabase();
    EXPECT_EQ (item.getAttribute (SvAttribs::sha256), svtest::AnalysisWorld::sha256Of (file));
    EXPECT_EQ (item.getAttribute (SvAttribs::fileSize), juce::String (file.getSize()));
    EXPECT_EQ (item.getAttribute (SvAttribs::lastModifiedDate),
               juce::String (file.getLastModificationTime().toMilliseconds()));
    // A written result must take the requests off the item; one left behind would make the item
    // look as if it still awaited analysis.
    EXPECT_FALSE (item.getFlags().anyOf (CloudItemFlags::analysisAndUnloadableFlags));
    EXPECT_EQ (world.perf.filesAnalysed.load(), 1);
    EXPECT_EQ (world.perf.bytesHashed.load(), file.getSize());
    EXPECT_EQ (world.perf.bytesDeepTagged.load(), (juce::int64) svtest::makeWavBytes().getSize());
    EXPECT_TRUE (world.logger.hasLineStartingWith ("debug: Analysis completed for a.wav"));

    // Counters start again at 0, also when nothing is written.
    const auto again = world.pool->writeBackToDB (true);
    EXPECT_EQ (again.finished + again.applied + again.failed + again.deferred + again.removed, 0);
}

// An id counts as taken from the moment it is queued until its result is in the database, not just
// until the job ends. Without the second half, a file whose result waits could be analysed again,
// since its row still shows the request.
TEST (UcAnalysisPoolTest, anItemIsQueuedOnceWhileItsJobOrResultExists)
{
    PoolWorld world;
    world.start();
    auto item = world.fileItem ("a.wav");
    // Held before queueing, so the second call surely meets a job that has not ended, and not a
    // result that already waits.
    world.holdDecodes();
    ASSERT_TRUE (world.pool->analyseAndHash (item.getUuid(), false));
    EXPECT_FALSE (world.pool->analyseAndHash (item.getUuid(), false));
    EXPECT_TRUE (world.pool->hasJobWithUuid (item.getUuid()));

    world.release();
    ASSERT_TRUE (world.waitUntilIdle());
    EXPECT_TRUE (world.pool->hasJobWithUuid (item.getUuid())); // its result waits
    EXPECT_FALSE (world.pool->analyseAndHash (item.getUuid(), false));
    world.pool->writeBackToDB (true);
    EXPECT_FALSE (world.pool->hasJobWithUuid (item.getUuid()));
}

// The pool is not started here: whether an item is accepted, marked and logged is settled inside
// the call to analyseAndHash. An item that is refused is marked unloadable and warned about.
TEST (UcAnalysisPoolTest, onlyUserContentAndAwaitedUploadsAreAccepted)
{
    struct Row
    {
        const char* name;
        juce::uint64 flags;
        bool reanalyseStore;
        bool accepted;
    };
    const auto hash = bit (CloudItemFlags::ANALYSE_HASH);
    // Cloud storage alone is not enough: with the hash request, CLOUD_STORAGE is refused, and
    // CLOUD_STORAGE with AWAITING_UPLOAD is accepted. An item with neither USER_CONTENT nor an
    // upload to wait for gets in only while the setting for store content is on.
    const Row rows[] = {
        {"user content", bit (CloudItemFlags::USER_CONTENT) | hash, false, true},
        {"store item, setting on", hash, true, true},
        {"awaited upload", bit (CloudItemFlags::CLOUD_STORAGE) | bit (CloudItemFlags::AWAITING_UPLOAD) | hash, false, true},
        {"uploaded cloud item", bit (CloudItemFlags::CLOUD_STORAGE) | hash, false, false},
        {"store item", hash, false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PoolWorld world;
        auto item = world.fileItem ("a.wav");
        // Replaces all the flags the new item came with, so that a row without USER_CONTENT really
        // lacks it.
        item.setFlags (CloudItemFlags (row.flags));
        world.settings().setOption (Sv::optionCanReanalyseStoreContent, row.reanalyseStore);
        EXPECT_EQ (world.pool->analyseAndHash (item.getUuid(), false), row.accepted);
        world.settings().setOption (Sv::optionCanReanalyseStoreContent, false);
        item.refreshFromDatabase();
        EXPECT_EQ (item.isFlagSet (CloudItemFlags::UNLOADABLE), ! row.accepted);
        EXPECT_EQ (world.logger.hasLineStartingWith (
                       "warn: Invalid item found with hash flag set that is not user content nor cloud storage "
                       "waiting storage.  a.wav"),
                   ! row.accepted);
        world.waitUntilIdle();
    }
}

// The three calls must differ: the first logs a debug line, as the item may just have been
// removed; the second warns and clears the flags; the third says nothing. This keeps an id that is
// offered again and again from filling the log.
TEST (UcAnalysisPoolTest, anIdWithoutAnItemIsLoggedThenClearedThenIgnored)
{
    PoolWorld world;
    // A default-made juce::Uuid is a new random id, not an empty one, so no row matches it.
    const juce::Uuid gone;
    EXPECT_FALSE (world.pool->analyseAndHash (gone, false));
    EXPECT_EQ (world.logger.getLines().size(), 1);
    EXPECT_TRUE (world.logger.hasLineStartingWith (
        "debug: UcAnalysisPool::analyseAndHash: item removed before it could be analysed, uuid = " +
        gone.toDashedString()));
    EXPECT_FALSE (world.pool->analyseAndHash (gone, false));
    EXPECT_TRUE (world.logger.hasLineStartingWith (
        "warn: UcAnalysisPool::analyseAndHash: item flagged for analysis can't be loaded by its uuid, analysis flags "
        "cleared. uuid = " +
        gone.toDashedString() + ", no row matches its bytes"));
    EXPECT_FALSE (world.pool->analyseAndHash (gone, false));
    // Still two lines after three calls: the third was silent.
    EXPECT_EQ (world.logger.getLines().size(), 2);
}

// The list is put at the front of the queue one id after another, so it comes out backwards: a, b,
// c runs as c, b, a. It also overtakes late.wav, which was queued before it.
TEST (UcAnalysisPoolTest, aPriorityListRunsItsLastIdFirst)
{
    // One thread, so the order of decode requests is the order in which the jobs were taken.
    PoolWorld world (1);
    world.start();
    auto first = world.fileItem ("first.wav");
    const std::vector<juce::Uuid> list{world.fileItem ("a.wav").getUuid(), world.fileItem ("b.wav").getUuid(),
                                       world.fileItem ("c.wav").getUuid()};
    world.holdDecodes();
    ASSERT_TRUE (world.pool->analyseAndHash (first.getUuid(), false));
    // The only thread must be busy with first.wav before the others are queued; otherwise it could
    // take one of them first and the order would vary.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.decoder.getRequests() == 1; }, 10000));
    world.pool->analyseAndHash (std::vector<juce::Uuid>{world.fileItem ("late.wav").getUuid()});
    world.pool->analyseAndHashPriorityList (list);
    world.release();
    ASSERT_TRUE (world.waitUntilIdle());
    EXPECT_EQ (world.decoder.getRequestedNames(),
               (std::vector<juce::String>{"first.wav", "c.wav", "b.wav", "a.wav", "late.wav"}));
}

// Checks the limit as a plain calculation, then the callback that asks for work when a job has
// ended and there is room for more.
TEST (UcAnalysisPoolTest, theJobLimitFollowsTheSpeedAndTheMachine)
{
    using Speed = UcAnalysisPoolControl::Speed;
    // At full speed the limit is twice the number of CPUs, so 4 gives 8 and 16 gives 32. At slow
    // speed it is a quarter, but at least one: 8 gives 2, and 2, whose quarter rounds down to 0,
    // gives 1.
    const std::tuple<Speed, int, int> rows[] = {{Speed::full, 4, 8},  {Speed::slow, 4, 1},  {Speed::full, 1, 2},
                                                {Speed::slow, 2, 1},  {Speed::slow, 8, 2},  {Speed::slow, 16, 4},
                                                {Speed::full, 16, 32}};
    for (const auto& [speed, cpus, limit] : rows)
        EXPECT_EQ (UcAnalysisPool::getJobLimit (speed, cpus, cpus), limit) << cpus << " CPUs, speed " << (int) speed;

    // Below the limit, a finished job asks its owner for more.
    PoolWorld world;
    world.start();
    // Atomic, as the callback may come from another thread than the one that reads the count.
    std::atomic<int> asked{0};
    world.pool->needMoreWork = [&asked] { ++asked; };
    world.pool->analyseAndHash (world.fileItem ("a.wav").getUuid(), false);
    ASSERT_TRUE (world.waitUntilIdle());
    EXPECT_EQ (asked.load(), 1);
    // The callback refers to a local that is declared after the world and so dies before it; it
    // must be gone before the pool is.
    world.pool->needMoreWork = nullptr;
}

// Jobs that have not begun can be dropped without loss, as their requests stay in the database.
// The running one is left to end, and its result is still written.
TEST (UcAnalysisPoolTest, switchingToSlowDropsQueuedJobsButNotTheRunningOne)
{
    PoolWorld world (1);
    world.start();
    auto running = world.fileItem ("running.wav");
    world.holdDecodes();
    world.pool->analyseAndHash (running.getUuid(), false);
    // Without this wait, the job might still be in the queue when the speed changes and would be
    // dropped with the rest.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.decoder.getRequests() == 1; }, 10000));
    for (const auto* name : {"a.wav", "b.wav", "c.wav"})
        world.pool->analyseAndHash (world.fileItem (name).getUuid(), false);
    // One running and three queued; after the switch only the running one is left.
    EXPECT_EQ (world.pool->getNumJobs(), 4);

    world.pool->setAnalysisSpeed (UcAnalysisPoolControl::slow);
    EXPECT_EQ (world.pool->getNumJobs(), 1);
    // A dropped item must also lose its place in the list of known ids, or the pool would refuse
    // it when it is offered again.
    EXPECT_FALSE (world.pool->hasJobWithUuid (world.fileItem ("a.wav").getUuid()));
    world.release();
    ASSERT_TRUE (world.waitUntilIdle());
    EXPECT_EQ (world.pool->writeBackToDB (true).finished, 1);
}

// While an analyser is lent out the pool counts as busy and saves up results for one larger
// transaction; once none is lent, they are written at once. Force skips the rule.
TEST (UcAnalysisPoolTest, withoutForceTheWriteBackWaitsForMoreThan50ResultsWhileAnalysersAreLent)
{
    PoolWorld world;
    world.start();
    auto item = world.fileItem ("a.wav");
    // Borrowed by hand, which makes the pool look busy without running a job.
    auto lent = world.pool->getPoolProcessor();
    ASSERT_NE (lent, nullptr);
    // Exactly 50 results, the largest number that still waits. The same item can be used for all
    // of them, because results put in this way are not checked for duplicates.
    for (int i = 0; i < 50; ++i)
        world.pool->queueResultForWriteBack (AnalysisJobResult::deferred (item));
    world.pool->writeBackToDB (false);
    // The perf counter rises when a deferred result is written back, not when it is queued, so it
    // shows whether the write happened. It keeps its total: 0, then 51, 52 and 53.
    EXPECT_EQ (world.perf.itemsDeferred.load(), 0);
    world.pool->queueResultForWriteBack (AnalysisJobResult::deferred (item));
    world.pool->writeBackToDB (false);
    EXPECT_EQ (world.perf.itemsDeferred.load(), 51);

    world.pool->queueResultForWriteBack (AnalysisJobResult::deferred (item));
    world.pool->writeBackToDB (true);
    EXPECT_EQ (world.perf.itemsDeferred.load(), 52);
    world.pool->returnPoolProcessor (std::move (lent));
    world.pool->queueResultForWriteBack (AnalysisJobResult::deferred (item));
    world.pool->writeBackToDB (false); // idle: written at once
    EXPECT_EQ (world.perf.itemsDeferred.load(), 53);
}

// Results are put in by hand, so each rule of the write-back is tested without an analyser having
// to produce that outcome. A row gives the expected counters first and then the expected state of
// the item.
TEST (UcAnalysisPoolTest, eachKindOfResultIsWrittenBackByItsRule)
{
    const auto pitch = bit (CloudItemFlags::ANALYSE_PITCH);
    const auto hashBit = bit (CloudItemFlags::ANALYSE_HASH);
    // "ab" 32 times makes 64 characters, the length of a SHA-256 in hex.
    const juce::String hash (juce::String::repeatedString ("ab", 32));
    const CloudItemArchive record{hash, 2, {}, {{"mood", "calm"}}, {}};

    struct Row
    {
        const char* name;
        std::function<AnalysisJobResult (const CloudItem&)> make;
        // Flags set on the item besides the hash request, as if someone had asked for more while
        // the analysis ran.
        juce::uint64 extraItemFlags = 0;
        // An analyser that is returned to the pool raises finished; a result put in by hand passes
        // none, so most rows expect 0. The row with the re-run expects -1: the item has to go
        // round again and one is taken off the count.
        int finished = 0, applied = 0, failed = 0, deferred = 0, removed = 0;
        bool unloadable = false;
        bool hashed = false;     // "fingerprint" now the record's
        bool stillPending = false;
        bool reRun = false;
    };
    // The deferred row expects stats.deferred to be 0, although the perf counter does count such
    // results: the stat is for items the write-back itself puts off, such as a missing file whose
    // parents exist. The flags given to completed() are the requests the analysis has met. In the
    // row with the pitch flag, hash is met and pitch is not, so the data is written, pitch stays
    // pending and the item is queued again.
    const Row rows[] = {
        {"deferred", [] (const CloudItem& i) { return AnalysisJobResult::deferred (i); }, 0, 0, 0, 0, 0, 0, false, false, true},
        {"cancelled", [] (const CloudItem& i) { return AnalysisJobResult::cancelled (i); }, 0, 0, 0, 0, 0, 0, false, false, true},
        {"invalid", [] (const CloudItem&) { return AnalysisJobResult(); }, 0, 0, 0, 0, 0, 0, false, false, true},
        {"read error with archive", [&] (const CloudItem& i) { return AnalysisJobResult::fileReadError (i, record); },
         0, 0, 0, 1, 0, 0, true, true},
        {"read error without archive", [] (const CloudItem& i) { return AnalysisJobResult::fileReadError (i, CloudItemArchive::nullItem); },
         0, 0, 0, 1, 0, 0, true, false},
        {"file not found", [] (const CloudItem& i) { return AnalysisJobResult::fileNotFound (i); }, 0, 0, 0, 0, 1, 0},
        {"restored", [&] (const CloudItem& i) { return AnalysisJobResult::restoredFromArchive (i, record); },
         0, 0, 1, 0, 0, 0, false, true},
        {"completed", [&] (const CloudItem& i) { return AnalysisJobResult::completed (i, record, CloudItemFlags (hashBit)); },
         0, 0, 1, 0, 0, 0, false, true},
        {"completed, a request arrived meanwhile",
         [&] (const CloudItem& i) { return AnalysisJobResult::completed (i, record, CloudItemFlags (hashBit)); }, pitch, -1,
         0, 0, 0, 0, false, true, true, true},
        {"completed without archive",
         [] (const CloudItem& i) { return AnalysisJobResult::completed (i, CloudItemArchive::nullItem, CloudItemFlags (hashBit)); },
         0, 0, 0, 1, 0, 0, false, false, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PoolWorld world;
        world.start();
        world.holdDecodes();
        auto item = world.fileItem ("a.wav");
        // Each item starts with a hash request, so stillPending shows whether the write-back took
        // it off.
        item.setFlags (CloudItemFlags (bit (CloudItemFlags::USER_CONTENT) | hashBit | row.extraItemFlags));
        world.pool->queueResultForWriteBack (row.make (item));
        // Cleared after queueing, so that the lines checked below come from the write-back.
        world.logger.clear();
        world.release();
        const auto stats = world.pool->writeBackToDB (true);

        EXPECT_EQ (stats.finished, row.finished);
        EXPECT_EQ (stats.applied, row.applied);
        EXPECT_EQ (stats.failed, row.failed);
        EXPECT_EQ (stats.deferred, row.deferred);
        EXPECT_EQ (stats.removed, row.removed);
        item.refreshFromDatabase();
        EXPECT_EQ (item.isFlagSet (CloudItemFlags::UNLOADABLE), row.unloadable);
        // In a row that is not hashed the attribute must differ from the record's hash; mood goes
        // with it, since both are written from the same record or not at all.
        EXPECT_EQ (item.getAttribute (SvAttribs::sha256) == hash, row.hashed);
        EXPECT_EQ (item.getAttribute ("mood") == "calm", row.hashed);
        EXPECT_EQ (item.awaitingAnalysis(), row.stillPending);
        EXPECT_EQ (world.logger.hasLineStartingWith ("report: Re-running analysis for a.wav"), row.reRun);
        if (row.reRun)
        {
            EXPECT_TRUE (item.isFlagSet (CloudItemFlags::ANALYSE_PITCH));
            EXPECT_FALSE (item.isFlagSet (CloudItemFlags::ANALYSE_HASH));
            // Holds whether the new job is still running or has ended, as its result then waits
            // for a write-back that this row does not make before the check.
            EXPECT_TRUE (world.pool->hasJobWithUuid (item.getUuid()));
        }
        if (row.hashed)
        {
            EXPECT_EQ (item.getAttribute (SvAttribs::fileSize), juce::String (world.tree["a.wav"].getSize()));
        }
        // The row's maker is called once more just to learn the kind and its word, such as
        // "completed" in "Analysis completed for a.wav".
        const auto kindWord = AnalysisJobResult::getKindName (row.make (item).kind);
        // Invalid and cancelled results are left out: the line is not expected of them.
        if (row.make (item).kind != Kind::invalid && row.make (item).kind != Kind::cancelled)
        {
            EXPECT_TRUE (world.logger.hasLineStartingWith ("debug: Analysis " + kindWord + " for a.wav"));
        }
        world.waitUntilIdle();
    }
}

// A write-back whose writes fail for lack of space (the library may not grow: SQLite answers
// as for a full disk) leaves nothing half written; its results wait for the next write-back,
// which writes them once there is room.
TEST (UcAnalysisPoolTest, resultsThatCouldNotBeWrittenWaitForTheNextWriteBack)
{
    PoolWorld world;
    auto item = world.fileItem ("a.wav");
    const auto hashBit = bit (CloudItemFlags::ANALYSE_HASH);
    item.setFlags (CloudItemFlags (bit (CloudItemFlags::USER_CONTENT) | hashBit));
    const juce::String hash (juce::String::repeatedString ("cd", 32));
    // Eleven characters 20000 times make 220000, far more than could fit in the free space of
    // pages the library already has.
    const auto notes = juce::String::repeatedString ("long notes ", 20000); // needs pages of its own
    world.pool->queueResultForWriteBack (
        AnalysisJobResult::completed (item, {hash, 2, {}, {{"mood", "calm"}, {"notes", notes}}, {}}, CloudItemFlags (hashBit)));

    // The page limit belongs to one connection and is not kept in the file, so it must be set on
    // the library's own connection; a second one would leave the library free to grow.
    auto* handle = world.database->getDatabase().getConnection()->getHandle();
    const auto limitPages = [handle] (const juce::String& pages)
    { return sqlite3_exec (handle, ("PRAGMA max_page_count=" + pages).toRawUTF8(), nullptr, nullptr, nullptr); };
    ASSERT_EQ (limitPages ("1"), SQLITE_OK); // answered with the current count: no page more
    const auto refused = world.pool->writeBackToDB (true);
    EXPECT_EQ (refused.unwritten, 1);
    EXPECT_EQ (refused.applied, 0);
    // The pool must keep the result itself: the analysis is not run again, and the next write-back
    // has nothing else to write from.
    EXPECT_TRUE (world.pool->hasJobWithUuid (item.getUuid())) << "the result waits";
    item.refreshFromDatabase();
    EXPECT_TRUE (item.awaitingAnalysis());
    // The short mood value might have fitted by itself. That it is missing shows that the whole
    // transaction was rolled back, not just the part that needed space.
    EXPECT_TRUE (item.getAttribute ("mood").isEmpty()) << "nothing of it was written";
    EXPECT_TRUE (item.getAttribute (SvAttribs::sha256).isEmpty());

    // Room again. The result that waited is now written without being queued a second time.
    ASSERT_EQ (limitPages ("1000000"), SQLITE_OK);
    const auto written = world.pool->writeBackToDB (true);
    EXPECT_EQ (written.unwritten, 0);
    EXPECT_EQ (written.applied, 1);
    item.refreshFromDatabase();
    EXPECT_FALSE (item.awaitingAnalysis());
    EXPECT_EQ (item.getAttribute ("mood"), "calm");
    EXPECT_EQ (item.getAttribute ("notes"), notes);
    EXPECT_EQ (item.getAttribute (SvAttribs::sha256), hash);
    // The library remembers that writes fail for lack of space; a write that succeeds must take
    // that back.
    EXPECT_FALSE (world.database->getDatabase().isWriteFailingForLackOfSpace());
}

// An item can go from the library between the end of its analysis and the write-back. The result
// is then counted as removed and dropped, with nothing written for it.
TEST (UcAnalysisPoolTest, aResultForARemovedItemIsSkipped)
{
    PoolWorld world;
    auto item = world.fileItem ("a.wav");
    world.pool->queueResultForWriteBack (AnalysisJobResult::completed (item, {"x", 2, {}, {}, {}}, {}));
    // Removed after the result was queued, so the result holds an item whose row no longer exists.
    item.removeFromLibrary();
    const auto stats = world.pool->writeBackToDB (true);
    EXPECT_EQ (stats.removed, 1);
    EXPECT_TRUE (world.logger.hasLineStartingWith (
        "debug: UcAnalysisPool::writeBackToDB Analysis item removed prior to writing results back to DB."));
}

// One kind of result with three outcomes, chosen by the item and what is above it: a cloud item or
// one with a broken chain of parents is removed, while one with all its parents is kept for later,
// since its drive may just be away.
TEST (UcAnalysisPoolTest, aMissingFileIsDeferredRemovedOrMarksItsRootOffline)
{
    // A Cloud Storage item goes from the library.
    {
        PoolWorld world;
        auto item = world.fileItem ("a.wav");
        // Adds the flag to those the item has, as setFlags replaces them all.
        item.setFlags (item.getFlags() | CloudItemFlags (bit (CloudItemFlags::CLOUD_STORAGE)));
        world.pool->queueResultForWriteBack (AnalysisJobResult::fileNotFound (item));
        world.pool->writeBackToDB (true);
        EXPECT_FALSE (CloudItem (world.database.get(), item.getUuid()).isValid());
        EXPECT_EQ (world.coreLogLinesWith ("Removed item prior to upload.").size(), 1);
    }
    // An orphan chain: the folder above the file has no row any more.
    {
        PoolWorld world;
        auto item = world.itemFor (world.tree.audio ("Sub/a.wav"));
        // Takes away the folder's row and leaves the file's, so the chain from the file up to its
        // root is broken.
        world.itemOf (world.tree["Sub"]).removeFromLibrary();
        world.pool->queueResultForWriteBack (AnalysisJobResult::fileNotFound (item));
        const auto stats = world.pool->writeBackToDB (true);
        EXPECT_EQ (stats.removed, 1);
        EXPECT_EQ (stats.deferred, 0);
        EXPECT_FALSE (CloudItem (world.database.get(), item.getUuid()).isValid());
    }
    // Parents all there: deferred; with the root folder gone from disk the root is also offline.
    for (const bool rootGone : {false, true})
    {
        SCOPED_TRACE (rootGone ? "root gone" : "root there");
        PoolWorld world;
        auto item = world.itemFor (world.tree.audio ("Sub/a.wav"));
        const auto root = world.root;
        // Entered as online first, so the check further down shows a change made by the write-back
        // and not just a starting value.
        world.database->getAncestorOnlineCache().addUserContentRoot (root, true);
        if (rootGone)
            world.tree.getBase().deleteRecursively();
        // The result claims that the file is missing even when it is still on disk, as in the
        // first round. What decides about the root is whether its folder exists at that moment.
        world.pool->queueResultForWriteBack (AnalysisJobResult::fileNotFound (item));
        const auto stats = world.pool->writeBackToDB (true);
        EXPECT_EQ (stats.deferred, 1);
        item.refreshFromDatabase();
        EXPECT_TRUE (item.isAnalysisAndHashDeferred());
        EXPECT_EQ (world.database->getAncestorOnlineCache().isOnline (root), ! rootGone);
        EXPECT_EQ (world.perf.itemsDeferred.load(), 1);
    }
}

// A record may come from another machine or an earlier time. What describes the place and the
// moment an item was added must not be copied from it, and tags the item already has must not be
// lost.
TEST (UcAnalysisPoolTest, archiveDataGoesOntoTheItemWithoutItsMachineStampsAndOnlyAddsTags)
{
    PoolWorld world;
    auto item = world.fileItem ("a.wav");
    SqlScopedTransaction transaction (world.database->getDatabase()); // as the write-back holds one
    const juce::Uuid kept, added;
    item.setTag (kept);
    CloudItemArchive record{"h", 1, {added}, {}, {}};
    // The names to be dropped are written in mixed upper and lower case, since they must be
    // recognised either way. audio_swing belongs to a known audio value and goes there;
    // audio_bogus has the prefix but no such value and is dropped; mood is an ordinary attribute.
    record.attributes = {{"FINGERPRINT", "nope"},       {"Oc_Added_Timestamp", "1"}, {"localusercontentroot", "x"},
                         {"oc_added_machine_name", "m"}, {"OC_ADDED_MACHINE_ID", "2"}, {"audio_swing", 12},
                         {"audio_bogus", 3},             {"mood", "calm"}};
    user_content::applyArchiveDataToCloudItem (item, record);

    const auto attributes = item.getAllAttributes();
    EXPECT_EQ (item.getAttribute ("mood"), "calm");
    EXPECT_TRUE (item.getAttribute (SvAttribs::sha256).isEmpty());
    for (const auto* name : {"FINGERPRINT", "Oc_Added_Timestamp", "localusercontentroot", "oc_added_machine_name",
                             "OC_ADDED_MACHINE_ID", "audio_bogus"})
        EXPECT_EQ (attributes.count (name), 0u) << name;
    EXPECT_EQ (item.getAudioAttributes()[svsdk::AudioAttributeId::swing], 12.0);
    const auto tags = item.getSelectedTagIds();
    // Compared as sets, because the order of the tag ids does not matter here.
    EXPECT_EQ (std::set<juce::Uuid> (tags.begin(), tags.end()), (std::set<juce::Uuid>{kept, added}));
}

// The analysis measures no bass or treble proportion: those stay unmeasured (NULL in the table,
// absent from what a plug-in reads) instead of being stored as a measured 0, and a later analysis
// that again measures other values leaves them so; the item's attribute map still lists all 22.
TEST (UcAnalysisPoolTest, audioValuesTheAnalysisDidNotMeasureStayUnmeasured)
{
    PoolWorld world;
    auto item = world.fileItem ("a.wav");
    SqlScopedTransaction transaction (world.database->getDatabase());
    // In SQLite "is null" gives 1 or 0, so the sum counts the empty columns among the three. With
    // bass and treble unmeasured and the peak level known it is 2. If there is no row the answer
    // is -1, which cannot be mistaken for a count.
    const auto nullColumns = [&]
    {
        SqlScopedStatement select (world.database->getDatabase(),
                                   "select (bassProportion is null) + (trebleProportion is null) + (peakLevel is null) "
                                   "from audio_attributes where item_row_id = ?");
        select->bind (1, item.getRowId());
        return select->step() && ! select->isDone() ? select->getColumnInt (0) : -1;
    };
    // The order matters: the first record sets the peak level, the second does not mention it. The
    // peak level must read -3.0 both times, so a value missing from a later record leaves the
    // earlier one alone.
    for (const auto& measured : {std::map<juce::String, juce::var>{{"audio_analysisVersion", 21}, {"audio_peakLevel", -3.0}},
                                 std::map<juce::String, juce::var>{{"audio_swing", 0.25}}})
    {
        CloudItemArchive record{"h", 1, {}, {}, {}};
        record.attributes = measured;
        user_content::applyArchiveDataToCloudItem (item, record);

        EXPECT_EQ (nullColumns(), 2);
        const auto audio = item.getAudioAttributes();
        EXPECT_FALSE (audio.measured[(size_t) svsdk::AudioAttributeId::bassProportion]);
        EXPECT_FALSE (audio.measured[(size_t) svsdk::AudioAttributeId::trebleProportion]);
        EXPECT_EQ (audio[svsdk::AudioAttributeId::peakLevel], -3.0);
        const auto plugin = CoreItemServiceHelpers::getAttributes (item);
        // The empty string is what value() returns when the key is missing, so a missing peak
        // level fails here too.
        EXPECT_EQ (plugin.value ("audio_peakLevel", ""), "-3.0");
        EXPECT_FALSE (plugin.contains ("audio_bassProportion")) << plugin.dump();
        EXPECT_FALSE (plugin.contains ("audio_trebleProportion")) << plugin.dump();
        EXPECT_EQ (item.getAllAttributes().count ("audio_bassProportion"), 1u);
    }
}

// A drum loop saved over by a kick: what the loop's analysis found (its tempo, format, measured
// values, tags) goes before the kick's analysis is applied; the tags the user set stay.
TEST (UcAnalysisPoolTest, anAnalysisOfChangedContentReplacesWhatTheOldAnalysisFoundAndKeepsTheUsersTags)
{
    PoolWorld world;
    auto item = world.fileItem ("loop.wav");
    const juce::Uuid usersTag, drums, kick;
    {
        SqlScopedTransaction transaction (world.database->getDatabase());
        item.setTag (usersTag);
    }
    // The loop's analysis also finds the tag the user had set before. It must still count as the
    // user's and survive when the analysis's own tags are removed.
    CloudItemArchive loop{"aaaa", 2, {CommonTag::loopTag, drums, usersTag}, {}, {}};
    loop.attributes = {{"bpm", 120.0}, {"format", "WAV 16 bit"}, {"audio_swing", 0.3}};
    const auto flags = CloudItemFlags (bit (CloudItemFlags::ANALYSE_FEATURES));
    world.pool->queueResultForWriteBack (AnalysisJobResult::completed (item, loop, flags));
    world.pool->writeBackToDB (true);

    // Unchanged comes first: the new tags join the old ones and the tempo stays 120. The changed
    // round starts from that state and must clear loop, drums, tempo, format and swing before it
    // applies the one-shot's data.
    for (const bool changed : {false, true})
    {
        SCOPED_TRACE (changed ? "other content" : "the same content analysed again");
        CloudItemArchive oneShot{"bbbb", 2, {CommonTag::oneShotTag, kick}, {{"audio_spectralCentroid", 500.0}}, {}};
        world.pool->queueResultForWriteBack (
            AnalysisJobResult::completed (item, oneShot, flags).withContentChanged (changed));
        world.pool->writeBackToDB (true);

        item.refreshFromDatabase();
        const auto ids = item.getSelectedTagIds();
        const std::set<juce::Uuid> tags (ids.begin(), ids.end());
        const auto audio = item.getAudioAttributes();
        using Id = svsdk::AudioAttributeId;
        EXPECT_EQ (tags.count (usersTag), 1u);
        // Present in both rounds. In the second they are also left over from the round before, so
        // they must be there after the clearing as well.
        EXPECT_EQ (tags.count (CommonTag::oneShotTag) + tags.count (kick), 2u);
        EXPECT_EQ (tags.count (CommonTag::loopTag) + tags.count (drums), changed ? 0u : 2u);
        // A tempo that is gone reads as 0.
        EXPECT_EQ (item.getDoubleAttribute (SvAttribs::bpm), changed ? 0.0 : 120.0);
        EXPECT_EQ (item.hasAttribute (SvAttribs::format), ! changed);
        EXPECT_EQ (audio[Id::swing] == 0.3, ! changed);
        EXPECT_EQ (audio[Id::spectralCentroid], 500.0);
    }
}

// A write-back that cannot get the write lock must give up without losing its results. The
// purposes of the lock holds are recorded to check that the write-back gives its hold a name.
TEST (UcAnalysisPoolTest, theWriteBackHoldIsLabelledAndABusyLibraryKeepsTheResults)
{
    PoolWorld world;
    auto item = world.fileItem ("a.wav");
    juce::StringArray purposes;
    auto& timings = world.database->getDatabase().getConnection()->getLockTimings();
    timings.setHoldCallback ([&purposes] (const SqlLockTimings::Hold& hold) { purposes.add (hold.purpose); });

    // Another connection holds the write lock and this thread gives up at once.
    sqlite3* other = nullptr;
    // A second connection to the same file, opened directly with SQLite, stands for another
    // process that uses the library.
    ASSERT_EQ (sqlite3_open (world.temp.getChildFile ("local.db").getFullPathName().toRawUTF8(), &other), SQLITE_OK);
    sqlite3_busy_timeout (other, 10000);
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write
    // and block nobody.
    ASSERT_EQ (sqlite3_exec (other, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr), SQLITE_OK);
    // With no waiting time the write-back fails immediately, and this thread, which is also the
    // one that has to release the lock, does not wait for itself.
    world.database->getDatabase().getConnection()->setBusyTimeoutMs (0);
    world.pool->queueResultForWriteBack (AnalysisJobResult::fileReadError (item, CloudItemArchive::nullItem));
    world.pool->writeBackToDB (true);
    EXPECT_TRUE (world.pool->hasJobWithUuid (item.getUuid()));
    EXPECT_EQ (world.coreLogLinesWith ("analysis results wait for the next write-back").size(), 1);
    sqlite3_exec (other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close (other);

    // Nothing was queued again: this writes the result that was kept from the refused attempt.
    const auto stats = world.pool->writeBackToDB (true);
    EXPECT_EQ (stats.failed, 1);
    EXPECT_FALSE (world.pool->hasJobWithUuid (item.getUuid()));
    item.refreshFromDatabase();
    EXPECT_TRUE (item.isFlagSet (CloudItemFlags::UNLOADABLE));
    // The timings can be switched off, and then no hold is reported.
    if (timings.isEnabled())
    {
        EXPECT_TRUE (purposes.contains ("analysis-write-back"));
    }
    // The callback refers to purposes, which dies before the world does.
    timings.setHoldCallback ({});
}

// Covers the states in which a tracker may be found at start-up: naming an item, cleared, empty,
// and a file that is no tracker at all.
TEST (UcAnalysisPoolTest, startUpClearsItemsNamedByTrackersAndLeavesOnlyFreshTrackers)
{
    PoolWorld world;
    auto crashed = world.fileItem ("crashed.wav");
    auto other = world.fileItem ("other.wav");
    const auto folder = UcAnalysisPool::getTrackerFolder();
    folder.createDirectory();
    const auto write = [&folder] (const juce::String& name, const juce::MemoryBlock& bytes)
    { folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()); };
    // The same layout that writeTracker produces.
    juce::MemoryOutputStream naming;
    naming.writeString (crashed.getUuid().toString());
    naming.writeString (" ");
    naming.writeString ("/x/crashed.wav");
    write ("analyser0tracker.txt", naming.getMemoryBlock());
    // A tracker that begins with zero bytes counts as cleared, even if the rest of an id follows.
    // The item named behind them was not in flight and must be left alone.
    juce::MemoryBlock cleared (16, true);
    cleared.append (other.getUuid().toString().toRawUTF8(), 32);
    write ("analyser1tracker.txt", cleared);
    write ("analyser2tracker.txt", {});
    write ("stray.txt", juce::MemoryBlock ("not a uuid at all", 17));

    world.start();

    // The item the tracker names is tried again (its requests stay) before it is condemned.
    crashed.refreshFromDatabase();
    other.refreshFromDatabase();
    EXPECT_FALSE (crashed.isFlagSet (CloudItemFlags::UNLOADABLE));
    EXPECT_TRUE (crashed.awaitingAnalysis());
    EXPECT_FALSE (other.isFlagSet (CloudItemFlags::UNLOADABLE));
    EXPECT_TRUE (other.awaitingAnalysis());
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        names.add (file.getFileName());
        // A fresh tracker is empty: no analyser has taken an item yet.
        EXPECT_EQ (file.getSize(), 0);
    }
    names.sort (false);
    // Two threads, so two trackers. The third one and the stray file are gone.
    EXPECT_EQ (names, (juce::StringArray{"analyser0tracker.txt", "analyser1tracker.txt"}));
}

// The process died with files in flight: at the next start each is analysed again, alone and
// before anything else, so that one that kills the process again is known; none is condemned.
TEST (UcAnalysisPoolTest, filesInFlightAtACrashAreAnalysedAgainOneAtATimeBeforeAnyOther)
{
    PoolWorld world (4);
    std::vector<CloudItem> items;
    for (const auto* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav", "g.wav", "h.wav"})
        items.push_back (world.fileItem (name));
    PoolWorld::writeTracker (0, items[0]);
    // Number 2 leaves a gap after 0: trackers are found whichever analysers were at work.
    PoolWorld::writeTracker (2, items[1]);

    world.start();
    // Without this, the first jobs of the threads could be counted among those seen during the
    // retries below.
    ASSERT_TRUE (world.waitUntilIdle()); // the jobs that name the threads
    std::atomic<int> mostJobsWhileRetrying{0};
    // Called from within the decodes. While no more than two names have been requested, the files
    // from the crash are being tried, and the highest number of jobs seen then must be 1.
    world.decoder.onPoll = [&]
    {
        if (world.decoder.getRequestedNames().size() <= 2)
            mostJobsWhileRetrying = juce::jmax (mostJobsWhileRetrying.load(), world.pool->getNumJobs());
    };
    ASSERT_TRUE (world.analyseUntilNothingWaits (items));

    const auto requested = world.decoder.getRequestedNames();
    // Also guards the two index accesses that follow.
    ASSERT_GE (requested.size(), items.size());
    // A set, since either of the two may be tried first.
    EXPECT_EQ ((std::set<juce::String>{requested[0], requested[1]}), (std::set<juce::String>{"a.wav", "b.wav"}));
    EXPECT_EQ (mostJobsWhileRetrying.load(), 1) << "a file in flight at the crash is tried alone";
    for (auto item : items)
    {
        item.refreshFromDatabase();
        EXPECT_FALSE (item.isFlagSet (CloudItemFlags::UNLOADABLE)) << item.getFileName();
    }

    // Tried once: the next start has nothing to try again.
    world.restart();
    world.start();
    // The callback refers to a local that dies before the world; it must not be called after that.
    world.decoder.onPoll = {};
    items[0].refreshFromDatabase();
    EXPECT_FALSE (items[0].isFlagSet (CloudItemFlags::UNLOADABLE));
}

// A file in flight at two crashes in a row (the second while it was tried alone) is set aside as
// not loadable with a warning that names it; the others are still tried, so no crash repeats for ever.
TEST (UcAnalysisPoolTest, aFileInFlightAtTwoCrashesInARowIsSetAsideWithAWarningNamingIt)
{
    PoolWorld world;
    auto crasher = world.fileItem ("crasher.wav");
    auto innocent = world.fileItem ("innocent.wav");
    PoolWorld::writeTracker (0, crasher);
    PoolWorld::writeTracker (1, innocent);
    // Reads both trackers: each file has now been in flight at one crash and is due to be tried
    // alone.
    world.start();

    // It kills the process again while it is tried alone.
    world.restart();
    // Only the crasher is named this time, so it has two crashes in a row and the innocent file
    // has one.
    PoolWorld::writeTracker (0, crasher);
    // Drops what the first start logged, so the single line expected below must come from the
    // second.
    world.logger.clear();
    world.start();

    crasher.refreshFromDatabase();
    innocent.refreshFromDatabase();
    EXPECT_TRUE (crasher.isFlagSet (CloudItemFlags::UNLOADABLE));
    EXPECT_FALSE (crasher.awaitingAnalysis());
    juce::StringArray naming;
    for (const auto& line : world.logger.getLines())
        if (line.contains (crasher.getLocalFile()))
            naming.add (line);
    // Exactly one line may name the file: the warning. On failure the whole log is printed.
    ASSERT_EQ (naming.size(), 1) << world.logger.getLines().joinIntoString ("\n");
    EXPECT_TRUE (naming[0].startsWith ("warn: ")) << naming[0];
    EXPECT_FALSE (innocent.isFlagSet (CloudItemFlags::UNLOADABLE));
    EXPECT_TRUE (innocent.awaitingAnalysis());

    // A start after a clean end condemns nothing more; the innocent file is tried and analysed,
    // and the set-aside one gets one more try, alone (both ends may have come from outside).
    world.restart();
    world.start();
    // Both items are awaited, since the clean start has given the set-aside file its request back.
    ASSERT_TRUE (world.analyseUntilNothingWaits ({innocent, crasher}));
    innocent.refreshFromDatabase();
    EXPECT_FALSE (innocent.isFlagSet (CloudItemFlags::UNLOADABLE));
    const auto requested = world.decoder.getRequestedNames();
    EXPECT_EQ (std::set<juce::String> (requested.begin(), requested.end()),
               (std::set<juce::String>{"crasher.wav", "innocent.wav"}));
    crasher.refreshFromDatabase();
    EXPECT_FALSE (crasher.isFlagSet (CloudItemFlags::UNLOADABLE));
    // The list of files set aside lies next to the tracker folder. Once its last file has been
    // analysed the list must be gone, or the file could be held back again at a later start.
    EXPECT_FALSE (UcAnalysisPool::getTrackerFolder().getSiblingFile ("analysis_set_aside.txt").exists());
}

// A file set aside after two ends in a row that ends the process again on its one later try
// stays set aside, through any number of clean starts.
TEST (UcAnalysisPoolTest, aSetAsideFileThatEndsTheProcessOnItsLaterTryStaysSetAside)
{
    PoolWorld world;
    auto crasher = world.fileItem ("crasher.wav");
    // One end of the process: the tracker names the crasher, and a new pool takes the place of the
    // old one. The start() that follows draws the conclusion.
    const auto endWhileAnalysing = [&]
    {
        PoolWorld::writeTracker (0, crasher);
        world.restart();
    };
    world.start();
    endWhileAnalysing();
    world.start();
    endWhileAnalysing();
    world.start(); // set aside
    world.restart();
    world.start(); // a clean end: tried once more
    crasher.refreshFromDatabase();
    // The one later try is granted: the file waits for analysis again, although it was set aside
    // at the start before.
    EXPECT_TRUE (crasher.awaitingAnalysis());
    endWhileAnalysing();
    world.start(); // set aside again, for good
    // One clean start was enough to bring the file back earlier; now two in a row must not.
    for (int run = 0; run < 2; ++run)
    {
        world.restart();
        world.start();
        crasher.refreshFromDatabase();
        EXPECT_TRUE (crasher.isFlagSet (CloudItemFlags::UNLOADABLE));
        EXPECT_FALSE (crasher.awaitingAnalysis());
    }
}

// The folder cannot be made while a file has its name. The file is renamed, not deleted, as it may
// belong to someone.
TEST (UcAnalysisPoolTest, aPlainFileWhereTheTrackerFolderBelongsIsMovedAside)
{
    PoolWorld world;
    const auto folder = UcAnalysisPool::getTrackerFolder();
    folder.replaceWithText ("in the way");
    world.start();
    EXPECT_TRUE (folder.isDirectory());
    // Looks for files only, so the new folder with the same beginning is not counted: the one hit
    // is the file moved aside, which keeps the name as its prefix.
    EXPECT_EQ (folder.getParentDirectory().findChildFiles (juce::File::findFiles, false, "analysis_decode_trackers*").size(), 1);
}

// A throwing job must neither end the process nor lose its item: the exception becomes a failed
// result, and the log tells what the job was doing at that moment.
TEST (UcAnalysisPoolTest, aJobThatThrowsIsReportedAndItsItemMarkedUnloadable)
{
    for (const bool standard : {true, false})
    {
        SCOPED_TRACE (standard ? "std::exception" : "other");
        PoolWorld world;
        std::vector<juce::String> ran;
        // The tagger is installed in both rounds, but in the first the decoder throws earlier and
        // the tagger is not reached.
        world.start ([&] (UcAnalyser& analyser)
                     {
                         analyser.installTagger (
                             [&]
                             {
                                 return std::make_unique<svtest::FakeTagger> ("thrower", ran,
                                                                              svtest::FakeTagger::Ending::throwOther);
                             });
                     });
        // Thrown from inside the decoder's poll, that is, while the job waits for its audio.
        if (standard)
            world.decoder.onPoll = [] { throw std::runtime_error ("decoder broke"); };
        auto item = world.fileItem ("a.wav");
        world.pool->analyseAndHash (item.getUuid(), false);
        ASSERT_TRUE (world.waitUntilIdle());
        const auto stats = world.pool->writeBackToDB (true);
        EXPECT_EQ (stats.failed, 1);
        item.refreshFromDatabase();
        EXPECT_TRUE (item.isFlagSet (CloudItemFlags::UNLOADABLE));
        const auto lines = world.coreLogLinesWith (
            standard ? "User Content analysis threw: decoder broke"
                     : "User Content analysis threw: an exception not derived from std::exception");
        ASSERT_EQ (lines.size(), 1);
        // The text names the step and the time spent in it. The two rounds throw in different
        // steps, so this also shows that the description follows the job. A time of 0 s means
        // under one second.
        EXPECT_TRUE (lines[0].contains (standard ? "additional_data=waiting for the decoded audio for 0 s: a.wav"
                                                 : "additional_data=tagging for 0 s: a.wav"));
    }
}

// Two analysers are returned straight after the counter is reset, so the time that has passed may
// be measured as 0 when the throughput is worked out.
TEST (UcAnalysisPoolTest, throughputNeverDividesByZero)
{
    PoolWorld world;
    world.start();
    world.pool->resetPerfCounter();
    auto a = world.pool->getPoolProcessor();
    auto b = world.pool->getPoolProcessor();
    world.pool->returnPoolProcessor (std::move (a));
    world.pool->returnPoolProcessor (std::move (b));
    const auto stats = world.pool->writeBackToDB (true);
    // Each return counts as one finished, even though no file was analysed.
    EXPECT_EQ (stats.finished, 2);
    EXPECT_TRUE (std::isfinite (stats.throughput));
}

// There is no wait between queueing and shutdown, so jobs may be queued or running when it begins.
// When the call returns none may be left, since the objects they use are about to go.
TEST (UcAnalysisPoolTest, shutdownReturnsOnceQuickJobsHaveEnded)
{
    PoolWorld world;
    world.start();
    for (const auto* name : {"a.wav", "b.wav", "c.wav"})
        world.pool->analyseAndHash (world.fileItem (name).getUuid(), false);
    world.pool->beginShutdown();
    EXPECT_EQ (world.pool->getNumJobs(), 0);
}

// A thread that will not stop cannot be ended from outside, so after the waiting time the pool
// ends the whole process and leaves a message about what was running.
TEST (UcAnalysisPoolDeathTest, aTaggerThatNeverReturnsEndsTheProcessWithAFailureStatus)
{
    // The child runs this test again in a process of its own; it links its log file to the
    // place the parent names, since its home is a temporary folder of its own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    svtest::TemporaryFolder parentFolder;
    constexpr const char* linkVariable = "SV_ANALYSIS_POOL_DEATH_LOG";
    // The child inherits the parent's environment and finds the variable already set, so it keeps
    // the parent's path and does not put in its own temporary folder, which it has just made by
    // running the same lines.
    if (std::getenv (linkVariable) == nullptr)
        ::setenv (linkVariable, parentFolder.getChildFile ("core.log").getFullPathName().toRawUTF8(), 1);
    const juce::File link (std::getenv (linkVariable));

    // The child waits until the job is really in its tagger, then shuts down with a limit of 300
    // ms. Status 1 must come from the pool. If beginShutdown returned, the child would reach _Exit
    // (0) and the test would fail.
    EXPECT_EXIT (
        {
            PoolWorld world (1);
            auto item = world.fileItem ("a.wav");
            world.start ([] (UcAnalyser& analyser)
                         {
                             // Static, so that the inner function can use it without a capture and
                             // after this one has returned.
                             static std::vector<juce::String> ran;
                             analyser.installTagger (
                                 []
                                 {
                                     auto stuck = std::make_unique<svtest::FakeTagger> ("stuck", ran);
                                     // Never returns, which no request to stop can change.
                                     stuck->action = [] (const SvAnalysis::DeepTaggerFileInfo&)
                                     {
                                         for (;;)
                                             juce::Thread::sleep (1000);
                                     };
                                     return stuck;
                                 });
                         });
            world.environment.getStructuredLogger()->getLogFile().createSymbolicLink (link, true);
            world.pool->setShutdownWaitMs (300);
            world.pool->analyseAndHash (item.getUuid(), false);
            while (world.pool->describeRunningWork().joinIntoString ("").indexOf ("tagging") < 0)
                juce::Thread::sleep (10);
            world.pool->beginShutdown();
            std::_Exit (0);
        },
        testing::ExitedWithCode (1), "");

    // Read through the link after the child has ended; the real file is in the child's own folder.
    const auto log = link.loadFileAsString();
    EXPECT_TRUE (log.contains ("Serious problem: failed to clean out the UC analysis threads. Please restart stemvault."));
    EXPECT_TRUE (log.contains ("additional_data=tagging for"));
    // The child ended without running destructors, so its log is still there and is deleted here.
    // The link goes with the parent's folder.
    link.getLinkedTarget().deleteFile();
}

//==============================================================================
namespace
{
/** An engine giving vectors of the right lengths, or waiting inside its call until released. */
class ScriptedVectorEngine final : public VectorEngine
{
public:
    // A null gate means that calls never wait. The gate is shared, so one release lets go the
    // engines of all analysers.
    explicit ScriptedVectorEngine (std::shared_ptr<std::atomic<bool>> gateToUse) : gate (std::move (gateToUse)) {}
    juce::String getName() const override { return "zezevaru"; }
    juce::String getVersion() const override { return "1"; }
    bool supports (VectorFeature) const override { return true; }
    VectorResult analyse (const juce::AudioBuffer<float>&, double, double, VectorFeature feature) override
    {
        while (gate != nullptr && ! gate->load())
            juce::Thread::sleep (2);
        VectorResult result;
        result.feature = feature;
        // The lengths matter to the sizes stored in the database, which a test below checks: 192
        // values for harmony and 704 for the others.
        result.vector.assign (feature == VectorFeature::harmony ? 192 : 704, 0.25f);
        return result;
    }

private:
    std::shared_ptr<std::atomic<bool>> gate;
};

/** A factory whose sound-signature engine is scripted; no library is probed. */
class ScriptedEngineFactory final : public VectorEngineFactory
{
public:
    explicit ScriptedEngineFactory (bool makesEngines = true, bool blocking = false)
        : VectorEngineFactory (juce::StringArray{"zezevaru", "sound-match", "tonal-stems"}), makes (makesEngines)
    {
        // What a look for the library would have found is set by hand. The version is also what
        // gets stored beside each vector as its digest.
        zezevaruUsable = makesEngines;
        zezevaruVersion = makesEngines ? "9.9/1" : "";
        if (blocking)
            gate = std::make_shared<std::atomic<bool>> (false);
    }
    // Counts the attempt before it is known whether an engine comes of it, so a factory that makes
    // none can still be seen to have been asked.
    std::unique_ptr<VectorEngine> create (Engine) const override
    {
        ++created;
        return makes ? std::make_unique<ScriptedVectorEngine> (gate) : nullptr;
    }
    void release() const
    {
        if (gate != nullptr)
            *gate = true;
    }

    bool makes;
    // Null unless blocking was asked for. Shared with the engines, which may still be looking at
    // it from their threads.
    std::shared_ptr<std::atomic<bool>> gate;
    // Mutable because create() is const, and atomic because it may be called from several threads.
    mutable std::atomic<int> created{0};
};

/** A vector store that notes, at each local write, whether the index had been told of new rows. */
class FlagWatchingStore final : public VectorsTable
{
public:
    using VectorsTable::VectorsTable;
    // Notes the flag before the rows are written, then does the real write. A true here would mean
    // that the index had been told of rows before the transaction was complete.
    std::vector<WrittenVector> writeLocalVectors (juce::int64 rowId, const juce::Uuid& item, int engine,
                                                  const juce::String& digest,
                                                  const std::vector<LocalVector>& vectors) override
    {
        flagAtWrite.push_back (index != nullptr && index->newRowsWritten.load());
        return VectorsTable::writeLocalVectors (rowId, item, engine, digest, vectors);
    }
    // Set after construction, because the index is itself built on the store.
    VectorClusterIndex* index = nullptr;
    std::vector<bool> flagAtWrite;
};

// Returns the first column of the first row, or -1 when the query fails or has no row, so a
// failure cannot pass for a count of 0.
juce::int64 countOf (PoolWorld& world, const juce::String& query)
{
    SqlScopedStatement select (world.database->getDatabase(), query);
    return select->step() && ! select->isDone() ? select->getColumnInt64 (0) : -1;
}

// The tempo is what makes the pool treat the file as a loop and compute its vectors.
CloudItem loopItem (PoolWorld& world, const juce::String& name)
{
    auto item = world.fileItem (name);
    item.setAttribute (SvAttribs::bpm, "120");
    return item;
}
} // namespace

// With three threads the factory is asked three times. One that can make nothing is also asked
// three times, and the analysers then work without an engine.
TEST (UcAnalysisPoolVectorsTest, eachAnalyserGetsItsOwnEngineFromTheFactory)
{
    struct Case
    {
        const char* name;
        bool factory, makes;
        int engines;
    };
    for (const auto& c : std::vector<Case>{{"no factory", false, false, 0},
                                           {"a factory", true, true, 3},
                                           {"a factory that cannot make the engine", true, false, 0}})
    {
        SCOPED_TRACE (c.name);
        // Declared before the world, since the pool keeps a pointer to it.
        ScriptedEngineFactory factory (c.makes);
        PoolWorld world (3, c.factory ? &factory : nullptr);
        world.start();
        int withEngine = 0;
        for (auto* analyser : world.pool->getAllAnalysers())
            withEngine += analyser->getVectorAnalyser().hasEngine() ? 1 : 0;
        EXPECT_EQ (withEngine, c.engines);
        EXPECT_EQ (factory.created.load(), c.factory ? 3 : 0);
    }
}

// The index may look for new rows as soon as it is told of them. Told before the commit, it could
// find nothing, or rows that are rolled back later.
TEST (UcAnalysisPoolVectorsTest, aLoopsVectorsAreStoredLocallyAndTheIndexIsToldOnlyAfterTheCommit)
{
    ScriptedEngineFactory factory;
    PoolWorld world (2, &factory);
    auto store = std::make_unique<FlagWatchingStore> (world.database->getDatabase());
    auto index = std::make_unique<VectorClusterIndex> (*store, world.database->getDatabase());
    // Plain pointers are kept because ownership of both objects passes to the database below,
    // where they live on for as long as this test needs them.
    auto* watching = store.get();
    auto* cluster = index.get();
    watching->index = cluster;
    world.database->useVectorStoreForTesting (std::move (store), std::move (index));
    world.start();

    const auto a = loopItem (world, "a.wav");
    const auto b = loopItem (world, "b.wav");
    const auto oneShotLength = world.fileItem ("c.wav"); // no tempo: no vectors
    ASSERT_TRUE (world.pool->analyseAndHash ({a.getUuid(), b.getUuid(), oneShotLength.getUuid()}));
    ASSERT_TRUE (world.waitUntilIdle());
    world.pool->writeBackToDB (true);

    // One entry for each loop, as both features of an item go in with one call. If the flag were
    // raised item by item, the second entry would be true.
    EXPECT_EQ (watching->flagAtWrite, (std::vector<bool>{false, false})) << "both written before the flag went up";
    EXPECT_TRUE (cluster->newRowsWritten.load());
    const int engine = watching->engineId (VectorsTable::serverZezevaru);
    // The harmony vector takes 768 bytes, 4 for each of its 192 values; the rhythm vector takes
    // 1408, 2 for each of its 704.
    for (const auto& item : {a, b})
        for (const auto& [feature, bytes] : {std::pair{VectorFeature::harmony, 768}, std::pair{VectorFeature::rhythm, 1408}})
        {
            SqlScopedStatement select (world.database->getDatabase(), "SELECT source, status, digest, length(data) FROM "
                                                                      "Vectors WHERE itemrowid=? AND feature=? AND "
                                                                      "engine=?");
            select->bind (1, item.getRowId());
            select->bind (2, (int) feature);
            select->bind (3, engine);
            ASSERT_TRUE (select->step() && ! select->isDone()) << item.getFileName();
            EXPECT_EQ (select->getColumnInt (0), VectorsTable::local);
            EXPECT_EQ (select->getColumnInt (1), VectorsTable::ok);
            EXPECT_EQ (select->getColumnString (2), "9.9/1");
            EXPECT_EQ (select->getColumnInt (3), bytes);
        }
    EXPECT_EQ (countOf (world, "SELECT count(*) FROM Vectors WHERE itemrowid=" + juce::String (oneShotLength.getRowId())),
               0);
    EXPECT_EQ (countOf (world, "SELECT count(*) FROM VectorAssignments"), 0) << "the maintenance places them";
}

// A record from the archive may lack vectors. The write-back then asks for them itself, provided
// that the file is audio, an engine is usable and the sound is not a one-shot.
TEST (UcAnalysisPoolVectorsTest, aRestoredSoundIsQueuedAgainForVectorsOnlyWhenTheyCanBeMade)
{
    struct Case
    {
        const char* name;
        const char* file;
        bool usable;
        bool hasTempo;
        bool oneShot;
        juce::uint64 added;
    };
    const auto vectors = bit (CloudItemFlags::ANALYSE_VECTORS);
    const auto wideTempo = bit (CloudItemFlags::ANALYSE_BPM_WIDE);
    // A sound without a tempo needs one before its vectors can be made, so the wider tempo search
    // is requested as well. A one-shot needs neither, and without an engine or audio the request
    // could never be met.
    const std::vector<Case> cases{
        {"a loop", "loop.wav", true, true, false, vectors},
        {"a sound without a tempo", "sound.wav", true, false, false, vectors | wideTempo},
        {"a one-shot", "hit.wav", true, false, true, 0},
        {"no usable engine", "loop.wav", false, true, false, 0},
        {"no audio", "song.mid", true, true, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedEngineFactory factory (c.usable);
        PoolWorld world (1, &factory);
        world.start();
        world.holdDecodes(); // the job queued again waits, so its requests can be read
        auto item = world.fileItem (c.file);
        CloudItemArchive record{"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1, {}, {}, {}};
        if (c.hasTempo)
            record.attributes["bpm"] = 120.0;
        if (c.oneShot)
            record.tags.insert (CommonTag::oneShotTag);
        // Takes off the requests a new item carries, so the bits read below must come from the
        // write-back.
        item.updateFlags ({}, CloudItemFlags (CloudItemFlags::analysisFlags));
        world.pool->queueResultForWriteBack (AnalysisJobResult::restoredFromArchive (item, record));
        world.pool->writeBackToDB (true);

        item.refreshFromDatabase();
        EXPECT_EQ (item.getFlags().toUInt64() & (vectors | wideTempo), c.added);
        const bool requeued = world.pool->hasJobWithUuid (item.getUuid());
        EXPECT_EQ (requeued, c.added != 0);
        bool logged = false;
        // The line is searched for its middle part, whatever stands before it, and must appear
        // exactly when the item was queued again.
        for (const auto& line : world.logger.getLines())
            logged = logged || line.contains ("Re-running analysis for " + juce::String (c.file));
        EXPECT_EQ (logged, c.added != 0);
        world.release();
        ASSERT_TRUE (world.waitUntilIdle());
    }
}

// Two questions are asked of the pool: which analyses have newly been too long in an engine call,
// and whether everything that runs is inside such a call.
TEST (UcAnalysisPoolVectorsTest, analysesStuckInTheEngineAreReportedOnceAndFoundWhenNothingElseRuns)
{
    ScriptedEngineFactory factory (true, true);
    PoolWorld world (2, &factory);
    world.start();
    const auto a = loopItem (world, "a.wav");
    const auto b = loopItem (world, "b.wav");

    // One job inside the engine, the other still waiting for its audio.
    std::atomic<int> polls{0};
    // The first poll passes, so a.wav gets its audio and goes on into the engine, where the
    // factory's gate holds it. Later polls wait at the world's gate, so b.wav stays in its decode.
    world.decoder.onPoll = [&]
    {
        if (++polls > 1)
            world.gate.wait (20000);
    };
    ASSERT_TRUE (world.pool->analyseAndHash (a.getUuid(), false));
    // The times of both analysers are added up, as it is not known which of them took the job.
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return world.pool->getAllAnalysers()[0]->getVectorAnalyser().millisecondsInEngineCall() +
                     world.pool->getAllAnalysers()[1]->getVectorAnalyser().millisecondsInEngineCall() > 0; },
        20000));
    ASSERT_TRUE (world.pool->analyseAndHash (b.getUuid(), false));
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return polls.load() > 1; }, 20000));
    EXPECT_TRUE (world.pool->filesOnlyInsideVectorEngineCalls().isEmpty()) << "the other job does other work";

    // Longer than the limit of 20 ms used next, so the call is sure to count as stalled.
    juce::Thread::sleep (30);
    auto stalled = world.pool->takeNewlyStalledAnalyses (20);
    ASSERT_EQ (stalled.size(), 1u);
    EXPECT_EQ (stalled[0].text, a.getUuid().toString());
    EXPECT_GE (stalled[0].milliseconds, 20);
    EXPECT_EQ (stalled[0].numStalled, 1);
    EXPECT_EQ (stalled[0].numThreads, 2);
    EXPECT_TRUE (world.pool->takeNewlyStalledAnalyses (20).empty()) << "reported once";

    // Once the second job is inside the engine too, every running job is.
    world.release();
    // b.wav now has its audio and enters the engine as well, which is still held by the factory's
    // own gate.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return world.pool->filesOnlyInsideVectorEngineCalls().size() == 2; },
                                            20000));
    const auto files = world.pool->filesOnlyInsideVectorEngineCalls();
    EXPECT_TRUE (files.contains (a.getUuid().toString()) && files.contains (b.getUuid().toString()));
    juce::Thread::sleep (30);
    stalled = world.pool->takeNewlyStalledAnalyses (20);
    ASSERT_EQ (stalled.size(), 1u) << "only the analyser not reported before";
    EXPECT_EQ (stalled[0].text, b.getUuid().toString());
    // The number counts all stalled analyses, including the one reported earlier, although only
    // the new one is returned.
    EXPECT_EQ (stalled[0].numStalled, 2);

    // The engines must be let go before the wait, and before the world's destructor, which opens
    // only the decode gate.
    factory.release();
    ASSERT_TRUE (world.waitUntilIdle());
}

// Here the cause is known to be the vector library, so the process ends with the same status but
// with a warning of its own instead of the general message about threads.
TEST (UcAnalysisPoolDeathTest, aShutdownWithEveryJobStuckInTheVectorEngineQuitsAndNamesTheFiles)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    svtest::TemporaryFolder parentFolder;
    // A name different from that of the other death test: the variable stays set for the rest of
    // the process, and a shared name would lead here to the other test's folder.
    constexpr const char* linkVariable = "SV_ANALYSIS_POOL_VECTOR_DEATH_LOG";
    if (std::getenv (linkVariable) == nullptr)
        ::setenv (linkVariable, parentFolder.getChildFile ("core.log").getFullPathName().toRawUTF8(), 1);
    const juce::File link (std::getenv (linkVariable));

    // The factory's gate is never opened, so the one job stays in the engine for good. The child
    // shuts down only after the pool has said that nothing but engine calls is running.
    EXPECT_EXIT (
        {
            ScriptedEngineFactory factory (true, true);
            PoolWorld world (1, &factory);
            world.start();
            const auto item = loopItem (world, "a.wav");
            world.environment.getStructuredLogger()->getLogFile().createSymbolicLink (link, true);
            world.pool->setShutdownWaitMs (300);
            world.pool->analyseAndHash (item.getUuid(), false);
            while (world.pool->filesOnlyInsideVectorEngineCalls().isEmpty())
                juce::Thread::sleep (10);
            world.pool->beginShutdown();
            std::_Exit (0);
        },
        testing::ExitedWithCode (1), "");

    const auto log = link.loadFileAsString();
    EXPECT_TRUE (log.contains ("Quitting with a vector analysis still running in the library")) << log;
    EXPECT_FALSE (log.contains ("Serious problem: failed to clean out")) << "the vector case has its own warning";
    link.getLinkedTarget().deleteFile();
}
