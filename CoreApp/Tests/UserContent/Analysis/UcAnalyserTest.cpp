/*
 * Drives UcAnalyser through a temporary library, archive and logger, with scripted decoders and
 * fake taggers in place of the real ones. A typical test makes a file, scans it into an item,
 * installs taggers, calls analyseAndHash and then checks the result's kind, flags and archive
 * together with the recorded stages, sleeps and log lines. Some tests call
 * analyzeTagsAndAttributes directly, to reach the tagging step without hashing or decoding. The
 * analyser is built on first use and gets its seams at that moment, so replacements for them must
 * be in place beforehand. Stops are tested from a pool job and from a separate thread, because
 * each is signalled differently.
 */
#include "UserContent/Analysis/UcAnalyser.h"

#include "AnalysisTestSupport.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SvAttribs.h"

#include "Files/FifoGuard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using Kind = AnalysisJobResult::Kind;
using Stage = UcAnalyser::Progress::Stage;

namespace
{
constexpr juce::uint64 bit (int n)
{
    return CloudItemFlags::bit (n);
}
// The requests every row's item starts with. A completed result is expected to carry them again
// beside whatever the analyser added.
constexpr juce::uint64 itemRequests = bit (CloudItemFlags::ANALYSE_FEATURES);
// Expected on top of the item's own requests when the content counts as new: the stored hash is
// absent or unusable, or differs from the file's, and the archive has no record.
constexpr juce::uint64 fullAnalysis = juce::uint64{0xf43} << 32;
// Expected instead of fullAnalysis when the archive has a record of an older version. It is not a
// subset: 0x221 sets bit 37 after the shift, which 0xf43 leaves clear.
constexpr juce::uint64 refresh = juce::uint64{0x221} << 32;

/** An analyser over the world's library and archive, with recorded stages and sleeps. */
struct AnalyserWorld : svtest::AnalysisWorld
{
    // Both recorders capture this, so the world has to stay where it was built. The sleep seam
    // only notes the milliseconds and returns at once, so tests of the decode wait take no real
    // time.
    AnalyserWorld()
    {
        seams.onStage = [this] (Stage stage) { stages.push_back (stage); };
        seams.sleep = [this] (int ms) { sleeps.push_back (ms); };
    }

    // Built on the first call, and addTagger makes that call too. A test that replaces a seam does
    // so before either, or resets made first to get an analyser with the new seam.
    UcAnalyser& analyser()
    {
        if (made == nullptr)
            made = std::make_unique<UcAnalyser> (archive, logger, trackerFile(), seams);
        return *made;
    }

    juce::File trackerFile() const { return temp.getChildFile ("tracker.txt"); }

    // Read from the recorded stages, so it holds only while seams.onStage is still the recorder
    // set in the constructor.
    bool consultedArchive() const
    {
        return std::find (stages.begin(), stages.end(), Stage::lookingUpArchive) != stages.end();
    }

    void addTagger (std::unique_ptr<svtest::FakeTagger> tagger)
    {
        // The factory refers to the local parameter and moves out of it, so it has to be called
        // during installTagger and can hand the tagger over only once.
        analyser().installTagger ([&tagger] { return std::move (tagger); });
    }

    UcAnalyser::Seams seams;
    std::vector<Stage> stages;
    std::vector<int> sleeps;
    std::vector<juce::String> ran;
    // Declared last so that it is destroyed first, while the vectors its callbacks write to still
    // exist.
    std::unique_ptr<UcAnalyser> made;
};

/** Runs the function on a thread of its own and waits for it. */
template <typename Function>
void runOnThread (Function&& function, std::function<void (juce::Thread&)> setUp = {})
{
    struct Runner final : juce::Thread
    {
        explicit Runner (Function& f) : juce::Thread ("analysis test"), body (f) {}
        void run() override { body(); }
        // A reference, not a copy: the caller's function has to live until the thread has ended.
        Function& body;
    } runner (function);
    // Runs before the thread starts, so a test can store the thread's address where the body will
    // look for it.
    if (setUp)
        setUp (runner);
    runner.startThread();
    // Returns when the body has ended, or after 20 seconds at the latest.
    runner.waitForThreadToExit (20000);
}

// One case of the table test: first the item, archive and decoder to set up, then the expected
// outcome. Rows are filled by position, so a new field in the middle shifts every row, while one
// at the end with a default leaves them valid.
struct HashRow
{
    const char* name;
    const char* fileName = "a.wav";
    const char* storedHash = nullptr; // nullptr: none; "real": the file's own hash
    bool hashRequested = false;
    double archivedVersion = -1.0;    // below 0: nothing archived
    bool openFails = false;
    // The decoder's answers in order. Once they run out the sound counts as loaded, so an empty
    // script is a decode that succeeds at once.
    std::deque<SampleLoadState> script = {};
    Kind kind = Kind::completed;
    juce::uint64 flags = 0;           // expected working flags of a completed result
    // Expected: false where the analysis ends before the decode, as with an unopenable file or a
    // record restored from the archive.
    bool decoderAsked = true;
    bool archiveAsked = false;
    bool contentChanged = false;      // the stored hash is valid and not the file's
};
} // namespace

TEST (UcAnalyserTest, analyseAndHashFollowsItsStepsForEveryKindOfItem)
{
    using S = SampleLoadState;
    // The rows follow the order of the steps: hash, archive, decode, tag. A usable hash that was
    // not requested skips the archive, and so does a requested one that matches the file. With
    // 0.21 as the current version, a WAV archived at 0.2 is analysed again, while a MIDI file at
    // 0.2 is still restored. The status rows store the real hash, so that only the decoder's
    // answer decides them.
    const HashRow rows[] = {
        {"no stored hash",
         "a.wav",
         nullptr,
         true,
         -1,
         false,
         {},
         Kind::completed,
         itemRequests | fullAnalysis,
         true,
         true},
        {"empty hash", "a.wav", "", false, -1, false, {}, Kind::completed, itemRequests | fullAnalysis, true, true},
        {"NULL HASH",
         "a.wav",
         "NULL HASH",
         false,
         -1,
         false,
         {},
         Kind::completed,
         itemRequests | fullAnalysis,
         true,
         true},
        {"null hash in mixed case",
         "a.wav",
         "nUlL hAsH",
         false,
         -1,
         false,
         {},
         Kind::completed,
         itemRequests | fullAnalysis,
         true,
         true},
        {"valid hash, not requested",
         "a.wav",
         "real",
         false,
         -1,
         false,
         {},
         Kind::completed,
         itemRequests,
         true,
         false},
        {"valid hash of other content, requested",
         "a.wav",
         "0123456789abcdef",
         true,
         -1,
         false,
         {},
         Kind::completed,
         itemRequests | fullAnalysis,
         true,
         true,
         true},
        {"valid hash of the same content, requested",
         "a.wav",
         "real",
         true,
         -1,
         false,
         {},
         Kind::completed,
         itemRequests | bit (CloudItemFlags::ANALYSE_HASH),
         true,
         false},
        {"cannot open", "a.wav", "abc", true, -1, true, {}, Kind::fileReadError, 0, false, false},
        {"archived at the current version",
         "a.wav",
         nullptr,
         true,
         0.21,
         false,
         {},
         Kind::restoredFromArchive,
         bit (CloudItemFlags::ANALYSE_HASH),
         false,
         true},
        {"archived at an older version",
         "a.wav",
         nullptr,
         true,
         0.2,
         false,
         {},
         Kind::completed,
         itemRequests | bit (CloudItemFlags::ANALYSE_HASH) | refresh,
         true,
         true},
        {"older archive of a MIDI file",
         "a.mid",
         nullptr,
         true,
         0.2,
         false,
         {},
         Kind::restoredFromArchive,
         bit (CloudItemFlags::ANALYSE_HASH),
         false,
         true},
        {"status 0 then loaded", "a.wav", "real", false, -1, false, {S::kNotRequested}, Kind::completed, itemRequests},
        {"status 1 twice then loaded",
         "a.wav",
         "real",
         false,
         -1,
         false,
         {S::kRequested, S::kRequested},
         Kind::completed,
         itemRequests},
        {"status 2", "a.wav", "real", false, -1, false, {S::kLoaded}, Kind::completed, itemRequests},
        {"status 3", "a.wav", "real", false, -1, false, {S::kFailed}, Kind::fileReadError, 0},
        {"status 4", "a.wav", "real", false, -1, false, {S::kTooLarge}, Kind::fileReadError, 0},
        {"status 5", "a.wav", "real", false, -1, false, {S::kUnreadable}, Kind::fileReadError, 0},
        {"status 6", "a.wav", "real", false, -1, false, {S::kBlacklisted}, Kind::fileReadError, 0},
        {"status 7", "a.wav", "real", false, -1, false, {S::kRetry}, Kind::deferred, 0},
        {"status 8", "a.wav", "real", false, -1, false, {S::kNoDecoder}, Kind::completed, itemRequests},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        AnalyserWorld world;
        // Only .wav rows need real audio; the MIDI row gets a text file that starts with the MIDI
        // header tag.
        const auto file = juce::String (row.fileName).endsWith (".wav") ? world.tree.audio (row.fileName)
                                                                          : world.tree.text (row.fileName, "MThd");
        auto item = world.itemFor (file);
        ASSERT_TRUE (item.isValid());
        const auto ownHash = svtest::AnalysisWorld::sha256Of (file);
        SqlScopedTransaction transaction (world.database->getDatabase()); // a new attribute name needs one
        item.setFlags (CloudItemFlags (bit (CloudItemFlags::USER_CONTENT) | itemRequests |
                                       (row.hashRequested ? bit (CloudItemFlags::ANALYSE_HASH) : 0)));
        // The word real cannot be a literal hash in the table, because the file's hash is known
        // only once the file exists. It is replaced here.
        if (row.storedHash != nullptr)
            item.setAttribute (SvAttribs::sha256, juce::String (row.storedHash) == "real" ? ownHash : row.storedHash);
        transaction.commit();
        if (row.archivedVersion >= 0.0)
        {
            // Stored under the file's own hash, which is the key the analyser will look up. The
            // mood attribute is a marker: no tagger here writes it, so finding it in a result
            // proves that the record was used.
            CloudItemArchive record{ownHash, 1, {}, {{"audio_analysisVersion", row.archivedVersion}, {"mood", "calm"}}, {}};
            ASSERT_TRUE (world.archive.putArchiveRecords ({record}, 1));
        }
        // A null stream plays a file that cannot be opened. It has to be set before addTagger
        // below, which builds the analyser.
        if (row.openFails)
            world.seams.openForHashing = [] (const juce::File&) { return std::unique_ptr<juce::InputStream>(); };
        std::vector<juce::String> ran;
        world.addTagger (std::make_unique<svtest::FakeTagger> ("tagger", ran));
        svtest::ScriptedDecoder decoder (row.script);

        const auto result = world.analyser().analyseAndHash (item, decoder);

        EXPECT_EQ (result.kind, row.kind);
        EXPECT_EQ (result.contentChanged, row.contentChanged);
        EXPECT_EQ (decoder.wasAsked(), row.decoderAsked);
        EXPECT_EQ (world.consultedArchive(), row.archiveAsked);
        if (row.kind == Kind::completed)
        {
            EXPECT_EQ (result.flags.toUInt64(), row.flags);
            EXPECT_EQ (result.archive.hash, ownHash);
            // Completed does not imply tagged. With kNoDecoder the result is completed but the
            // chain did not run, so the tagger's attribute has to be absent.
            const bool tagged = row.script.empty() || row.script.back() == SampleLoadState::kLoaded ||
                                row.script.back() == SampleLoadState::kRequested ||
                                row.script.back() == SampleLoadState::kNotRequested;
            EXPECT_EQ (result.archive.attributes.count ("tagger") == 1, tagged);
        }
        if (row.archivedVersion >= 0.0 && row.kind == Kind::completed)
        {
            EXPECT_EQ (result.archive.attributes.at ("mood").toString(), "calm"); // merged in
        }
        if (row.kind == Kind::restoredFromArchive)
        {
            EXPECT_EQ (result.archive.hash, ownHash);
        }
        if (row.kind == Kind::fileReadError)
        {
            // A read error reports the hash the item came with: abc for the row that cannot be
            // opened, the file's own for the failed decodes.
            EXPECT_EQ (result.archive.hash, juce::String (row.storedHash) == "real" ? ownHash : row.storedHash);
        }
        // Restored and deferred results have source 1; completed ones and read errors have 2.
        EXPECT_EQ (result.archive.source, row.kind == Kind::restoredFromArchive ? 1 : (row.kind == Kind::deferred ? 1 : 2));
    }
}

// A sound that no decoder reads, that the decoder failed on or found too long, or one that
// crashed or hung the decoder before, is not reported as analysed: it is a read error (the
// write-back marks it not loadable) with its hash and one warning naming it.
TEST (UcAnalyserTest, aSoundTheDecoderCannotReadIsAReadErrorWithOneWarningNamingIt)
{
    // Each state gets a world of its own, since the warnings are counted over the whole log.
    for (const auto state : {SampleLoadState::kFailed, SampleLoadState::kTooLarge, SampleLoadState::kUnreadable,
                             SampleLoadState::kBlacklisted})
    {
        SCOPED_TRACE ((int) state);
        AnalyserWorld world;
        const auto file = world.tree.text ("Broken.wav", "RIFF garbage that no format reads");
        const auto item = world.itemFor (file);
        std::vector<juce::String> ran;
        world.addTagger (std::make_unique<svtest::FakeTagger> ("tagger", ran));
        svtest::ScriptedDecoder decoder ({state});

        const auto result = world.analyser().analyseAndHash (item, decoder);

        EXPECT_EQ (result.kind, Kind::fileReadError);
        EXPECT_EQ (result.archive.hash, svtest::AnalysisWorld::sha256Of (file));
        EXPECT_TRUE (ran.empty());
        juce::StringArray warnings;
        // Both the level and the full path are matched, so a second warning about the same file
        // would fail the count, while unrelated lines do not.
        for (const auto& line : world.logger.getLines())
            if (line.startsWith ("warn: ") && line.contains (file.getFullPathName()))
                warnings.add (line);
        EXPECT_EQ (warnings.size(), 1) << world.logger.getLines().joinIntoString ("\n");
    }
}

// A decode that fails because the file went away says nothing of the file: it is not found,
// not condemned.
TEST (UcAnalyserTest, aFileThatGoesWhileItIsDecodedIsNotFoundRatherThanNotLoadable)
{
    struct VanishingDecoder final : SampleLoadControllerInterface
    {
        explicit VanishingDecoder (juce::File f) : file (std::move (f)) {}
        SampleLoadState requestSample (const juce::File&) override { return SampleLoadState::kRequested; }
        SampleLoadOutcome requestSampleAndGetData (const juce::File&) override
        {
            // The file goes only when its data is asked for, so it is still there for the checks
            // and the hashing before. The status alone would mean a read error, as in the test
            // above; the missing file has to take precedence.
            file.deleteFile();
            SampleLoadOutcome outcome;
            outcome.status = SampleLoadState::kFailed;
            return outcome;
        }
        const juce::File file;
    };
    AnalyserWorld world;
    const auto file = world.tree.audio ("going.wav");
    VanishingDecoder decoder (file);
    EXPECT_EQ (world.analyser().analyseAndHash (world.itemFor (file), decoder).kind, Kind::fileNotFound);
}

TEST (UcAnalyserTest, nullAndMissingItemsEndBeforeAnyWork)
{
    AnalyserWorld world;
    svtest::ScriptedDecoder decoder;
    EXPECT_EQ (world.analyser().analyseAndHash (CloudItem(), decoder).kind, Kind::invalid);

    const auto file = world.tree.audio ("gone.wav");
    auto item = world.itemFor (file);
    // Deleted after the scan: the item stays valid but its path leads nowhere, which separates
    // this case from the null item above.
    file.deleteFile();
    const auto result = world.analyser().analyseAndHash (item, decoder);
    EXPECT_EQ (result.kind, Kind::fileNotFound);
    EXPECT_FALSE (decoder.wasAsked());
    // Covers both calls, since they share one world: neither the null item nor the missing file
    // reached a stage.
    EXPECT_TRUE (world.stages.empty());
}

// A FIFO named like a sound is never opened: opening a FIFO waits for a writer
// for ever and would hold the analysis thread. It ends unloadable, with a warning.
TEST (UcAnalyserTest, aFifoNamedLikeASoundIsUnloadableWithoutBeingOpened)
{
    // Without a stored hash the hashing would be first to open the file; with one, hashing is
    // skipped and the decoder would be first. The check for a regular file has to come before
    // both.
    for (const bool hashStored : {false, true})
    {
        SCOPED_TRACE (hashStored ? "hash stored" : "no hash");
        AnalyserWorld world;
        const auto file = world.tree.audio ("x.wav");
        auto item = world.itemFor (file);
        if (hashStored)
        {
            SqlScopedTransaction transaction (world.database->getDatabase());
            item.setAttribute (SvAttribs::sha256, svtest::AnalysisWorld::sha256Of (file));
        }
        // mkfifo fails on a path that exists, so the sound used for the scan has to go first.
        ASSERT_TRUE (file.deleteFile());
        ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        svtest::ScriptedDecoder decoder;

        const auto analysed =
            svtest::callWithoutHangingOn (file, [&] { return world.analyser().analyseAndHash (item, decoder); });
        // Without an answer there is no result to look into, so the checks below are skipped for
        // this round.
        if (! analysed)
            continue;
        const auto& result = *analysed;
        EXPECT_EQ (result.kind, Kind::fileReadError);
        // Unlike other read errors, this one reports no hash even when the item has one stored.
        EXPECT_EQ (result.archive, CloudItemArchive::nullItem);
        EXPECT_FALSE (decoder.wasAsked());
        EXPECT_TRUE (world.stages.empty());
        EXPECT_EQ (world.loggerLinesStartingWith ("warn: analyseAndHash: not a regular file, marked unloadable: " +
                                                  file.getFullPathName())
                       .size(),
                   1);
    }
}

TEST (UcAnalyserTest, theDecodeWaitSleepsLongerEachTimeUpTo300Ms)
{
    AnalyserWorld world;
    auto item = world.itemFor (world.tree.audio ("a.wav"));
    item.setAttribute (SvAttribs::sha256, svtest::AnalysisWorld::sha256Of (world.tree["a.wav"]));
    // Nineteen answers of kRequested make nineteen sleeps before the sound counts as loaded.
    svtest::ScriptedDecoder decoder (std::deque<SampleLoadState> (19, SampleLoadState::kRequested));

    EXPECT_EQ (world.analyser().analyseAndHash (item, decoder).kind, Kind::completed);
    // The nth sleep is n squared, held between 4 and 300 ms: the first gives 1 and is raised to 4,
    // the 17th gives 289, and the 18th would give 324 and is cut to 300.
    const std::vector<int> expected{4, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225, 256, 289, 300, 300};
    EXPECT_EQ (world.sleeps, expected);
}

TEST (UcAnalyserTest, aReplyMarkedNotRequestedIsWarnedAboutAndAskedForAgain)
{
    AnalyserWorld world;
    auto item = world.itemFor (world.tree.audio ("a.wav"));
    svtest::ScriptedDecoder decoder ({SampleLoadState::kNotRequested});

    EXPECT_EQ (world.analyser().analyseAndHash (item, decoder).kind, Kind::completed);
    // One request answered with kNotRequested and a second that gets the sound.
    EXPECT_EQ (decoder.getRequests(), 2);
    EXPECT_EQ (world.coreLogLinesWith ("sample marked not requested during analysis").size(), 1);
}

TEST (UcAnalyserTest, aStopWhileWaitingGivesInvalidForAJobAndCancelledForAnExitingThread)
{
    AnalyserWorld world;
    auto item = world.itemFor (world.tree.audio ("a.wav"));
    auto& analyser = world.analyser();

    // A pool job told to stop during a poll: invalid.
    {
        // More waiting answers than will be used, so the analysis is still polling when the stop
        // arrives.
        svtest::ScriptedDecoder decoder (std::deque<SampleLoadState> (5, SampleLoadState::kRequested));
        AnalysisJobResult result;
        struct Job final : juce::ThreadPoolJob
        {
            Job (std::function<void (Job&)> b) : juce::ThreadPoolJob ("stop test"), body (std::move (b)) {}
            JobStatus runJob() override
            {
                body (*this);
                return jobHasFinished;
            }
            std::function<void (Job&)> body;
        };
        juce::ThreadPool pool (1);
        auto* job = new Job ([&] (Job& self)
                             {
                                 // The signal is given inside the poll, so the job is already
                                 // marked to stop when the analyser looks at the decoder's answer.
                                 decoder.onPoll = [&self] { self.signalJobShouldExit(); };
                                 result = analyser.analyseAndHash (item, decoder);
                             });
        // Passing true makes the pool delete the job when it is done, so the raw pointer must not
        // be used after this.
        pool.addJob (job, true);
        ASSERT_TRUE (pool.removeAllJobs (false, 20000));
        EXPECT_EQ (result.kind, Kind::invalid);
        EXPECT_FALSE (result.item.isValid());
    }

    // A thread told to exit while it sleeps between polls: cancelled.
    {
        svtest::ScriptedDecoder decoder (std::deque<SampleLoadState> (5, SampleLoadState::kRequested));
        AnalysisJobResult result;
        juce::Thread* running = nullptr;
        // The sleep seam below has to reach a newly built analyser. The reference named analyser
        // is dangling from here on; use fresh.
        world.made.reset();
        // Replaces the recorder, so world.sleeps stays empty in this part. The pointer is filled
        // in by setUp before the thread starts, hence before any sleep.
        world.seams.sleep = [&running] (int) { running->signalThreadShouldExit(); };
        auto& fresh = world.analyser();
        auto body = [&] { result = fresh.analyseAndHash (item, decoder); };
        runOnThread (body, [&running] (juce::Thread& t) { running = &t; });
        EXPECT_EQ (result.kind, Kind::cancelled);
        // The exit is noticed right after the first sleep; a second poll would mean the loop asked
        // the decoder again before checking.
        EXPECT_EQ (decoder.getPolls(), 1);
    }
}

TEST (UcAnalyserTest, theChainRunsInOrderAndStopsAtAFailureKeepingEarlierAdditions)
{
    using Ending = svtest::FakeTagger::Ending;
    // A tagger that reports failure and one that throws have to end the chain in the same way.
    for (const auto ending : {Ending::fail, Ending::throwStd})
    {
        AnalyserWorld world;
        auto item = world.itemFor (world.tree.audio ("a.wav"));
        std::vector<juce::String> ran;
        auto skipped = std::make_unique<svtest::FakeTagger> ("skipped", ran);
        skipped->runs = false;
        world.addTagger (std::make_unique<svtest::FakeTagger> ("first", ran));
        world.addTagger (std::move (skipped));
        world.addTagger (std::make_unique<svtest::FakeTagger> ("second", ran, ending));
        world.addTagger (std::make_unique<svtest::FakeTagger> ("third", ran));
        svtest::ScriptedDecoder decoder;

        const auto result = world.analyser().analyseAndHash (item, decoder);

        // A tagger that declines to run is passed over without ending the chain, whereas the
        // failure of the second keeps the third from starting.
        EXPECT_EQ (ran, (std::vector<juce::String>{"first", "second"}));
        EXPECT_EQ (result.kind, Kind::fileReadError);
        EXPECT_EQ ((int) result.archive.attributes.at ("first"), 4410);
        // What the failing tagger itself had added before it failed is kept too.
        EXPECT_EQ (result.archive.attributes.count ("second"), 1u);
        EXPECT_TRUE (world.logger.hasLineStartingWith ("debug: Analysis of " + world.tree["a.wav"].getFullPathName() +
                                                       " failed, second "));
    }
}

TEST (UcAnalyserTest, aStopDuringTheChainEndsItCancelled)
{
    AnalyserWorld world;
    auto item = world.itemFor (world.tree.audio ("a.wav"));
    std::vector<juce::String> ran;
    auto stopper = std::make_unique<svtest::FakeTagger> ("first", ran);
    // getCurrentThread gives null on a thread that JUCE did not start, so this tagger may run only
    // inside runOnThread.
    stopper->action = [] (const SvAnalysis::DeepTaggerFileInfo&)
    { juce::Thread::getCurrentThread()->signalThreadShouldExit(); };
    world.addTagger (std::move (stopper));
    world.addTagger (std::make_unique<svtest::FakeTagger> ("second", ran));
    auto& analyser = world.analyser();
    juce::MemoryBlock wav = svtest::makeWavBytes();
    AnalysisJobResult result;
    CloudItemArchive archive{"h", 2, {}, {}, {}};
    auto body = [&]
    {
        // Called directly with the wav bytes, so the path need not exist. The bytes are moved in,
        // which means the body can run only once.
        result = analyser.analyzeTagsAndAttributes (item, "/x/a.wav", archive, {}, std::move (wav), "WAV");
    };
    runOnThread (body);
    EXPECT_EQ (ran, std::vector<juce::String>{"first"});
    EXPECT_EQ (result.kind, Kind::cancelled);
    EXPECT_TRUE (world.logger.hasLineStartingWith ("debug: Analysis of /x/a.wav cancelled."));
}

TEST (UcAnalyserTest, aTaggerWhoseConstructionThrowsIsLeftOut)
{
    AnalyserWorld world;
    std::vector<juce::String> ran;
    world.addTagger (std::make_unique<svtest::FakeTagger> ("kept", ran));
    // The return type has to be spelled out: a lambda that only throws would be deduced to return
    // void and would not fit the factory.
    world.analyser().installTagger ([]() -> std::unique_ptr<DeepTagger> { throw std::runtime_error ("no model"); });
    // The tagger installed earlier stays, and the failed one leaves no empty place in the chain.
    EXPECT_EQ (world.analyser().getNumTaggers(), 1);
    EXPECT_EQ (world.coreLogLinesWith ("Error initialising analyser: no model").size(), 1);
}

TEST (UcAnalyserTest, unreadableWavBytesGiveAReadErrorWithTheirWarningAndKeepTheTrackerRecord)
{
    auto truncated = svtest::makeWavBytes (44100);
    // Cut after the header was written, so the header still promises twice the audio that is
    // there: a reader can be made, but reading fails.
    truncated.setSize (truncated.getSize() / 2);
    // Three stages of failure: no header to read, a valid header with no samples, and a header
    // that promises more than follows. Each has its own warning.
    const std::pair<juce::MemoryBlock, const char*> cases[] = {
        {juce::MemoryBlock ("garbage bytes, no RIFF header here", 34), " failed to create reader for file that was loaded by remote process"},
        {svtest::makeWavBytes (0), " has no audio in the wav loaded by remote process"},
        {truncated, " failed to read wav data for file that was loaded by remote process"},
    };
    for (const auto& [bytes, warning] : cases)
    {
        SCOPED_TRACE (warning);
        AnalyserWorld world;
        auto item = world.itemFor (world.tree.audio ("a.wav"));
        std::vector<juce::String> ran;
        world.addTagger (std::make_unique<svtest::FakeTagger> ("tagger", ran));
        CloudItemArchive archive{"h", 2, {}, {{"kept", 1}}, {}};
        // The call takes the bytes by move, and those in the table are const.
        auto copy = bytes;
        const auto result =
            world.analyser().analyzeTagsAndAttributes (item, "/x/a.wav", archive, {}, std::move (copy), "WAV");
        EXPECT_EQ (result.kind, Kind::fileReadError);
        EXPECT_EQ (result.archive, archive);
        EXPECT_TRUE (ran.empty());
        EXPECT_EQ (world.coreLogLinesWith ("UcAnalyser::analyzeTagsAndAttributes /x/a.wav" + juce::String (warning)).size(), 1);
        // A completed run blanks the start of the tracker; after unreadable bytes the item's id
        // has to remain there.
        EXPECT_TRUE (world.trackerFile().loadFileAsString().startsWith (item.getUuid().toString()));
    }
}

// A MIDI file has nothing to decode: its taggers (tempo and key from the name) get the path alone.
// Presets, kit files and other files that are not sounds end without the chain, as a refused
// decode would end them: the rules' instrument tags are for sounds.
TEST (UcAnalyserTest, filesWithoutAudioAreNotDecodedAndOnlyMidiFilesRunTheChain)
{
    const struct
    {
        const char* name;
        bool runsTheChain;
    } cases[] = {{"groove.mid", true}, {"Groove.MIDI", true},  {"lead.fxp", false},
                 {"Hat_o.ds", false},  {"drumkit.xml", false}, {"kick notes.txt", false}};
    // The name alone decides here, since every file has the same text as its content. Groove.MIDI
    // shows that the case of the extension does not matter.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AnalyserWorld world;
        const auto file = world.tree.text (c.name, "not audio");
        auto item = world.itemFor (file);
        ASSERT_TRUE (item.isValid());
        std::vector<juce::String> ran;
        auto tagger = std::make_unique<svtest::FakeTagger> ("tagger", ran);
        SvAnalysis::DeepTaggerFileInfo seen;
        tagger->action = [&seen] (const SvAnalysis::DeepTaggerFileInfo& info) { seen = info; };
        world.addTagger (std::move (tagger));
        svtest::ScriptedDecoder decoder;

        const auto result = world.analyser().analyseAndHash (item, decoder);

        EXPECT_EQ (result.kind, Kind::completed);
        EXPECT_FALSE (decoder.wasAsked());
        // A SHA-256 written in hexadecimal has 64 digits.
        EXPECT_EQ (result.archive.hash.length(), 64) << "hashed all the same";
        EXPECT_TRUE (result.flags.test (CloudItemFlags::ANALYSE_INSTRUMENT)) << "the request is answered";
        EXPECT_EQ (ran.size(), c.runsTheChain ? 1u : 0u);
        if (! c.runsTheChain)
            continue;
        EXPECT_EQ (seen.fileData, nullptr);
        EXPECT_EQ (seen.buffer, nullptr);
        EXPECT_EQ (seen.path, file.getFullPathName());
        EXPECT_TRUE (seen.format.isEmpty());
        EXPECT_EQ (world.stages.back(), Stage::tagging);
    }
}

TEST (UcAnalyserTest, theTrackerNamesTheItemWhileTaggingAndIsClearedInPlaceAfterwards)
{
    AnalyserWorld world;
    // An older, longer record from a previous item.
    world.trackerFile().replaceWithText (juce::String::repeatedString ("z", 300));
    auto item = world.itemFor (world.tree.audio ("a.wav"));
    std::vector<juce::String> ran;
    juce::MemoryBlock duringTagging;
    auto tagger = std::make_unique<svtest::FakeTagger> ("tagger", ran);
    // Read from inside the chain, because the record is wiped once the analysis completes.
    tagger->action = [&] (const SvAnalysis::DeepTaggerFileInfo&) { world.trackerFile().loadFileAsData (duringTagging); };
    world.addTagger (std::move (tagger));
    svtest::ScriptedDecoder decoder;

    ASSERT_EQ (world.analyser().analyseAndHash (item, decoder).kind, Kind::completed);

    juce::MemoryOutputStream expected;
    // writeString ends each string with a zero byte, so the record is the id, a space and the
    // path, each with its own terminator. Writing them as one string would not match.
    expected.writeString (item.getUuid().toString());
    expected.writeString (" ");
    expected.writeString (world.tree["a.wav"].getFullPathName());
    // The file may be longer than the record, because the rest of the older one still follows it.
    // Only the leading bytes are compared.
    ASSERT_GE (duringTagging.getSize(), expected.getDataSize());
    EXPECT_EQ (memcmp (duringTagging.getData(), expected.getData(), expected.getDataSize()), 0);

    juce::MemoryBlock after;
    world.trackerFile().loadFileAsData (after);
    ASSERT_EQ (after.getSize(), 300u); // never truncated
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ (after[i], 0);
    // The last byte of the older record survives, which shows that the clearing touches only part
    // of the file. This needs a temporary path short enough for the new record to end before byte
    // 299.
    EXPECT_EQ (after[299], 'z');
}

TEST (UcAnalyserTest, progressDescribesTheStageWithWholeSecondsAndMegabytes)
{
    // The clock is a plain variable that the test moves forward, so the seconds are exact and
    // nothing waits.
    juce::uint32 now = 1000;
    UcAnalyser::Progress progress ([&now] { return now; });
    EXPECT_TRUE (progress.describe().isEmpty());

    svtest::TemporaryFolder temp;
    const auto file = temp.getChildFile ("big.wav");
    {
        // 3500000 bytes come to 3.5 million or about 3.3 binary megabytes; with the fraction
        // dropped, both read 3 MB.
        juce::MemoryBlock bytes (3500000, true);
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }
    progress.start (file);
    EXPECT_EQ (progress.describe(), "starting for 0 s: big.wav, 3 MB");
    const std::pair<Stage, const char*> stages[] = {{Stage::hashing, "hashing"},
                                                    {Stage::lookingUpArchive, "looking up the archive"},
                                                    {Stage::waitingForAudio, "waiting for the decoded audio"},
                                                    {Stage::tagging, "tagging"},
                                                    {Stage::vectorAnalysis, "vector analysis"}};
    for (const auto& [stage, name] : stages)
    {
        // Each stage restarts the count: 2500 ms later it reads 2 s, rounded down. Were time
        // counted from start, the second stage would already read 5 s.
        progress.setStage (stage);
        now += 2500;
        EXPECT_EQ (progress.describe(), juce::String (name) + " for 2 s: big.wav, 3 MB");
    }
    // A value outside the named stages gets a fallback text.
    EXPECT_EQ (UcAnalyser::Progress::getStageName ((Stage) 9), "unknown");
    // After finish the description is empty again, as it was before start.
    progress.finish();
    EXPECT_TRUE (progress.describe().isEmpty());
}
