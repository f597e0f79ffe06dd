/*
 * Tests the broker that asks the analysis process for samples and keeps its replies until they are
 * fetched. A list of recorded requests takes the place of the pipe, and two variables take the
 * place of the clocks, so hours pass without waiting. A typical test asks for a file, hands in the
 * reply through handleSampleLoaded() as if the child had sent it, and asks again to see the
 * outcome; the number of recorded requests tells whether anything was sent. Dropping `instance`
 * and calling broker() again acts as a restart of the core, after which only the blacklist file
 * remains.
 */
#include "AnalyseProcess/sampleLoading/MainProcessSampleLoadController.h"

#include "../RecordingLogger.h"
#include "SharedTestEnvironment.h"
#include "Files/SvFileStatus.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
/** The bytes unchanged, as the framework keeps a path it read from the disk; constructing a
    text from a std::string would re-encode invalid sequences. */
juce::String bytesAsText (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

/** Stands in for the pipe: keeps every request the broker sends. Any thread. */
class RecordingCommands : public AppToProcessCommands
{
public:
    void requestSampleLoad (const SampleLoadRequestVO& request) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        requests.push_back (request);
    }

    int count() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return (int) requests.size();
    }

    SampleLoadRequestVO last() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        // back() must not be called on an empty vector, so an empty request is returned when
        // nothing was sent.
        return requests.empty() ? SampleLoadRequestVO() : requests.back();
    }

private:
    mutable std::mutex lock;
    std::vector<SampleLoadRequestVO> requests;
};

class MainProcessSampleLoadControllerTest : public ::testing::Test
{
protected:
    static constexpr juce::int64 startMs = 1'700'000'000'000;

    MainProcessSampleLoadControllerTest() { env.startLogging(); }

    // Made at the first call, so a test can change `options` before that. After instance.reset()
    // the next call makes a new broker with the same options, while `commands` and `log` keep what
    // they hold.
    MainProcessSampleLoadController& broker()
    {
        if (instance == nullptr)
        {
            // The clocks are read through the lambdas at each use, so a test moves time by
            // assigning to the variables, even after the broker is made.
            options.clock = [this] { return clockMs.load(); };
            options.wallClock = [this] { return wallClockMs.load(); };
            options.logger = &log;
            instance = std::make_unique<MainProcessSampleLoadController> (commands, options);
        }
        return *instance;
    }

    /** A file that exists, named by raw bytes (which need not be UTF-8). */
    juce::File sample (const std::string& name)
    {
        const auto file = env.getTemporaryFolder().getChildFile (bytesAsText (name));
        EXPECT_TRUE (file.replaceWithText ("not really audio"));
        return file;
    }

    // Builds the reply from a new request with nothing but its file set, not from the one the
    // broker sent. The audio is zeros; the tests look only at its size.
    static SampleLoadedVO replyFor (const juce::File& file, SampleLoadState state, size_t audioBytes = 0)
    {
        SampleLoadRequestVO request;
        request.sampleFile = file;
        auto reply = SampleLoadedVO::fromRequest (request);
        reply.loadState = state;
        reply.originalSampleFormat = "WAV file";
        reply.audio = juce::MemoryBlock (audioBytes, true);
        return reply;
    }

    juce::File blacklistFile() const { return env.getFilesFolder().getChildFile ("fileBlacklist.txt"); }

    juce::String coreLog() const { return env.readCoreLog().joinIntoString ("\n"); }

    svtest::SharedTestEnvironment env;
    svtest::RecordingLogger log;
    RecordingCommands commands;
    std::atomic<juce::int64> clockMs{startMs};
    std::atomic<juce::int64> wallClockMs{startMs};
    MainProcessSampleLoadController::Options options;
    // Declared last and so destroyed first, while the commands, log and clocks it refers to still
    // exist.
    std::unique_ptr<MainProcessSampleLoadController> instance;
};
} // namespace

TEST_F (MainProcessSampleLoadControllerTest, pathsThatCannotBeLoadedOrBlacklistedAreRefusedWithoutSending)
{
    struct Case
    {
        std::string name;
        bool create;
        const char* report; // nullptr: refused without a report
    };
    const Case cases[] = {
        {"missing.wav", false, nullptr},
        {"surrogate \xED\xA0\x80.wav", true, "message=Sample path is not valid UTF-8, not loading;; filename="},
        {"overlong \xC0\x80.wav", true, "message=Sample path is not valid UTF-8, not loading;; filename="},
    };
    for (const auto& [name, create, report] : cases)
    {
        // The missing file is only named; the other two exist, so their names alone are the reason
        // for the refusal.
        const auto file = create ? sample (name) : env.getTemporaryFolder().getChildFile (bytesAsText (name));
        EXPECT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kFailed) << name;
        EXPECT_EQ (broker().requestSample (file), SampleLoadState::kFailed) << name;
        if (report != nullptr)
        {
            EXPECT_TRUE (
                coreLog().contains (juce::String ("criticality=WARNING;; userData=;; appVersion=8.0.13;; ") + report))
                << name;
        }
    }
    // Checked after both kinds of call for every case: a refusal leaves neither a sent request nor
    // a pending one.
    EXPECT_EQ (commands.count(), 0);
    EXPECT_EQ (broker().getNumPendingRequests(), 0);
}

TEST_F (MainProcessSampleLoadControllerTest, utf8CheckAcceptsOnlyWellFormedSequences)
{
    // The accepted sequences lie at the edges of the allowed ranges: U+0080 and U+07FF for two
    // bytes, U+0800 for three, U+D7FF and U+E000 on either side of the surrogates, U+10000 and
    // U+10FFFF for four. Several refused ones lie just beyond such an edge.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain /a/b.wav", true},
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xEE\x80\x80", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\x80", false},             // continuation without a lead
        {"\xC1\xBF", false},         // overlong two-byte form
        {"\xC0\x80", false},         // overlong NUL
        {"\xE0\x9F\xBF", false},     // overlong three-byte form
        {"\xED\xA0\x80", false},     // encoded surrogate
        {"\xF0\x8F\xBF\xBF", false}, // overlong four-byte form
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xE1\x80", false},         // cut short
        {"a\xC2", false},            // cut short at the end
        {"\xE1\x80\x41", false},     // wrong continuation
        {"\xF1\x80\x80\xC0", false}, // wrong last continuation
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ (MainProcessSampleLoadController::isValidUtf8 (bytesAsText (bytes)), valid)
            << juce::String::toHexString (bytes.data(), (int) bytes.size());
}

TEST_F (MainProcessSampleLoadControllerTest, callersAskingForTheSameNewFileTogetherSendOneRequest)
{
    const auto file = sample ("shared.wav");
    // Made before the threads start, since broker() creates the instance without a lock.
    auto& controller = broker();
    std::atomic<int> ready{0}, requested{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back (
            [&]
            {
                // Each thread spins until all eight have arrived, so that the calls overlap as
                // closely as possible. Without this the first could be finished before the last
                // begins.
                ++ready;
                while (ready < 8)
                    std::this_thread::yield();
                if (controller.requestSampleAndGetData (file).status == SampleLoadState::kRequested)
                    ++requested;
            });
    for (auto& caller : callers)
        caller.join();

    // All eight are told that the file is requested, although only one of them caused the request
    // to be sent.
    EXPECT_EQ (requested, 8);
    EXPECT_EQ (commands.count(), 1);
}

TEST_F (MainProcessSampleLoadControllerTest, anUnansweredRequestIsGivenUpByItsAgeAndTheChildsSilence)
{
    struct Case
    {
        juce::int64 ageMs;
        juce::int64 lastReplyAgoMs; // -1: no reply ever came
        SampleLoadState expected;
        const char* warning; // nullptr: no warning
    };
    // A request older than 60 s is given up if the child has been silent for more than 60 s too;
    // exactly 60000 ms is not enough. A reply 10 s ago keeps a request of 61 s alive but no longer
    // one of 601 s. In the last case 60001 ms of silence pass the limit and are reported as 60 s,
    // since the message cuts to whole seconds.
    const Case cases[] = {
        {61000, 10000, SampleLoadState::kRequested, nullptr},
        {601000, 10000, SampleLoadState::kRetry,
         "No response from the analysis process after 601 s, last reply 10 s ago"},
        {61000, -1, SampleLoadState::kRetry, "No response from the analysis process after 61 s, last reply never"},
        {60000, -1, SampleLoadState::kRequested, nullptr},
        {120000, 60001, SampleLoadState::kRetry,
         "No response from the analysis process after 120 s, last reply 60 s ago"},
    };
    for (const auto& [ageMs, lastReplyAgoMs, expected, warning] : cases)
    {
        // A new broker has no request or reply from the case before. The recorded commands are
        // kept, so they are counted from `requestsBefore`.
        instance.reset();
        log.clear();
        clockMs = startMs;
        const auto file = sample ("waiting.wav");
        const auto requestsBefore = commands.count();
        ASSERT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kRequested);

        if (lastReplyAgoMs >= 0)
        {
            // Sets the time of the last reply: in the second case 601000 - 10000 = 591000 ms after
            // the request. The reply is for a file nobody asked for and still counts as a sign of
            // life.
            clockMs = startMs + ageMs - lastReplyAgoMs;
            broker().handleSampleLoaded (replyFor (sample ("other.wav"), SampleLoadState::kLoaded));
        }
        clockMs = startMs + ageMs;

        const auto context = juce::String (ageMs) + " " + juce::String (lastReplyAgoMs);
        EXPECT_EQ (broker().requestSampleAndGetData (file).status, expected) << context;
        if (warning != nullptr)
        {
            EXPECT_TRUE (
                log.hasLineStartingWith ("warn: " + juce::String (warning) + " - will retry " + file.getFullPathName()))
                << context << "\n"
                << log.getLines().joinIntoString ("\n");
        }
        // The call that gives up only answers kRetry and sends nothing; it takes the next call to
        // send the file again.
        EXPECT_EQ (commands.count(), requestsBefore + 1) << context;

        // Given up, the file is asked for again; outstanding, it is not.
        broker().requestSampleAndGetData (file);
        EXPECT_EQ (commands.count(), requestsBefore + (expected == SampleLoadState::kRetry ? 2 : 1)) << context;
    }
}

TEST_F (MainProcessSampleLoadControllerTest, aWallClockJumpNeitherAgesNorRenewsARequest)
{
    const auto file = sample ("waiting.wav");
    ASSERT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kRequested);
    EXPECT_EQ (commands.last().requestTime, startMs) << "the child is given the time of day";

    // The time of day goes an hour ahead, an hour back and a day ahead of the start, while the
    // clock that measures ages moves on by just 1 s a round.
    for (const juce::int64 jumpMs : {3'600'000, -3'600'000, 86'400'000})
    {
        wallClockMs = startMs + jumpMs;
        clockMs += 1000;
        EXPECT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kRequested) << jumpMs;
    }
    EXPECT_EQ (commands.count(), 1);
    EXPECT_FALSE (log.hasLineStartingWith ("warn: No response from the analysis process"))
        << log.getLines().joinIntoString ("\n");

    // The three rounds have used 3 s already, so the request is now past the limit, and the
    // warning gives its age as 63 s.
    clockMs += MainProcessSampleLoadController::outstandingMs;
    EXPECT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kRetry);
    EXPECT_TRUE (log.hasLineStartingWith ("warn: No response from the analysis process after 63 s, last reply never"))
        << log.getLines().joinIntoString ("\n");
}

TEST_F (MainProcessSampleLoadControllerTest, aReplyForAFileChangedSinceIsDiscardedAndTheFileAskedForAgain)
{
    const auto file = sample ("edited.wav");
    ASSERT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kRequested);
    broker().handleSampleLoaded (replyFor (file, SampleLoadState::kLoaded, 64));
    ASSERT_EQ (broker().getNumStoredReplies(), 1);

    // Moves the file's time by 10 s, enough to show on a file system that stores times coarsely.
    ASSERT_TRUE (file.setLastModificationTime (file.getLastModificationTime() + juce::RelativeTime::seconds (10)));
    // Asking is what uncovers the change: the stored reply is dropped and the caller is told to
    // wait, but nothing new is sent yet.
    EXPECT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kRequested);
    EXPECT_EQ (broker().getNumStoredReplies(), 0);
    EXPECT_EQ (commands.count(), 1) << "the old request still counts as outstanding";

    // Request and reply are now both 61 s old, so neither age nor silence keeps the request alive.
    // The first call gives it up, the second sends it again.
    clockMs += 61000;
    EXPECT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kRetry);
    EXPECT_EQ (broker().requestSampleAndGetData (file).status, SampleLoadState::kRequested);
    EXPECT_EQ (commands.count(), 2);
}

TEST_F (MainProcessSampleLoadControllerTest, storedRepliesAnswerUntilTheAudioIsFetched)
{
    const auto refused = sample ("refused.wav");
    const auto decoded = sample ("decoded.wav");
    EXPECT_EQ (broker().requestSample (refused), SampleLoadState::kRequested);
    EXPECT_EQ (broker().requestSample (decoded), SampleLoadState::kRequested);
    broker().handleSampleLoaded (replyFor (refused, SampleLoadState::kUnreadable));
    broker().handleSampleLoaded (replyFor (decoded, SampleLoadState::kLoaded, 100));

    // Asked twice, because a reply without audio is not used up by reading it. The format name is
    // the broker's own " unknown", with its leading space, and not the "WAV file" of the reply.
    for (int i = 0; i < 2; ++i)
    {
        const auto outcome = broker().requestSampleAndGetData (refused);
        EXPECT_EQ (outcome.status, SampleLoadState::kUnreadable);
        EXPECT_EQ (outcome.formatName, " unknown");
        EXPECT_EQ (outcome.audio.getSize(), 0u);
    }
    // requestSample() only reports the state, so both replies are still stored afterwards.
    EXPECT_EQ (broker().requestSample (decoded), SampleLoadState::kLoaded);
    EXPECT_EQ (broker().getNumStoredReplies(), 2);

    // Fetching hands over the audio and forgets request and reply of this file. What stays is the
    // refused file's pair, which holds no audio, hence 0 bytes.
    const auto outcome = broker().requestSampleAndGetData (decoded);
    EXPECT_EQ (outcome.status, SampleLoadState::kLoaded);
    EXPECT_EQ (outcome.formatName, "WAV file");
    EXPECT_EQ (outcome.audio.getSize(), 100u);
    EXPECT_EQ (broker().getNumStoredReplies(), 1);
    EXPECT_EQ (broker().getNumPendingRequests(), 1);
    EXPECT_EQ (broker().getStoredReplyBytes(), 0u);
    EXPECT_TRUE (log.hasLineStartingWith ("debug: Sample load complete, erasing request and response for " +
                                          decoded.getFullPathName()));

    // A lost connection clears requests and replies alike, so even the file already found
    // unreadable is asked for again.
    broker().connectionLost();
    EXPECT_EQ (broker().getNumStoredReplies(), 0);
    EXPECT_EQ (broker().getNumPendingRequests(), 0);
    EXPECT_EQ (broker().requestSample (refused), SampleLoadState::kRequested);
}

TEST_F (MainProcessSampleLoadControllerTest, aBlacklistedReplyForAnUnaskedFileIsRecordedOnceAndDiscarded)
{
    const auto crashing = sample ("crashing.wav");
    // No request was made for this file, so the reply is not stored; the blacklist entry is
    // written all the same. The second reply must not add another line.
    broker().handleSampleLoaded (replyFor (crashing, SampleLoadState::kBlacklisted));
    broker().handleSampleLoaded (replyFor (crashing, SampleLoadState::kBlacklisted));

    const auto status = Sv::FileStatus::of (crashing);
    // The entry holds the file's size and modification time besides its path, separated by tabs,
    // and its line ends with CR LF.
    EXPECT_EQ (blacklistFile().loadFileAsString(), "# Stemvault fileBlacklist v3\r\ninvalid\t0\t" +
                                                       juce::String (status.size) + "\t" +
                                                       juce::String (status.modifiedMs) + "\t" +
                                                       crashing.getFullPathName() + "\r\n");
    EXPECT_EQ (broker().getNumStoredReplies(), 0);
    EXPECT_TRUE (log.hasLineStartingWith ("debug: handleSampleLoaded " + crashing.getFullPathName() +
                                          " has no request waiting - discarding"));
    EXPECT_TRUE (log.hasLineStartingWith ("debug: File already blacklisted: " + crashing.getFullPathName()));
    EXPECT_TRUE (
        coreLog().contains ("criticality=WARNING;; userData=;; appVersion=8.0.13;; message=Blacklisting file: " +
                            crashing.getFullPathName()));

    // Answered from the blacklist, without a request to the child.
    EXPECT_EQ (broker().requestSampleAndGetData (crashing).status, SampleLoadState::kBlacklisted);
    EXPECT_EQ (commands.count(), 0);

    // A new broker (a restarted core) reads the entry back.
    instance.reset();
    EXPECT_EQ (broker().requestSample (crashing), SampleLoadState::kBlacklisted);
}

TEST_F (MainProcessSampleLoadControllerTest, blacklistFileIsReadInItsFormatAndAnOlderOneIsSetAside)
{
    struct Case
    {
        const char* name;
        juce::String content;
        juce::StringArray blacklisted;
        juce::String fileAfter;   // empty: unchanged
        juce::String legacyAfter; // empty: no legacy file
    };
    const juce::String header ("# Stemvault fileBlacklist v3\r\n");
    // Tabs separate the fields and line breaks the entries, so a path has these characters
    // escaped: %09, %0A and %0D, and %25 for the percent sign itself. Blank lines between entries
    // are skipped.
    const juce::String current = header + "hung\t0\t10\t20\t/a.wav\r\n\r\n  \r\ncrashed\t1\t-1\t-1\t/b%25c%0A%0D%09.wav\r\n";
    // A missing file is created with the header alone, while a current or blank one is left byte
    // for byte as it was. Version 2 has paths only, so its entries are rewritten with -1 for the
    // unknown size and time. Content without a header is moved to the old file and blacklists
    // nothing.
    const Case cases[] = {
        {"missing", {}, {}, header, {}},
        {"current", current, {"/a.wav", "/b%c\n\r\t.wav"}, {}, {}},
        {"version 2, read as crash suspects",
         "# Stemvault fileBlacklist v2\r\n/a.wav\r\n\r\n  \r\n/b c.wav\r\n",
         {"/a.wav", "/b c.wav"},
         header + "crashed\t0\t-1\t-1\t/a.wav\r\ncrashed\t0\t-1\t-1\t/b c.wav\r\n",
         {}},
        {"blank", "\r\n \r\n", {}, {}, {}},
        {"legacy", "/old.wav\r\n/older.wav\r\n", {}, header, "/old.wav\r\n/older.wav\r\n"},
    };
    for (const auto& [name, content, blacklisted, fileAfter, legacyAfter] : cases)
    {
        instance.reset();
        // Removes what an earlier case may have left, so that the check of the old file speaks for
        // this case only.
        blacklistFile().getSiblingFile ("fileBlacklist_old.txt").deleteFile();
        blacklistFile().deleteFile();
        // The nullptr keeps the line ends as they are in `content`; the comparison below is exact.
        if (juce::String (name) != "missing")
            blacklistFile().replaceWithText (content, false, false, nullptr);

        // Has to come before the checks of the files: this call makes the broker, which then reads
        // the blacklist and rewrites it or sets it aside.
        EXPECT_EQ (broker().getBlacklist().getPaths(), blacklisted) << name;
        EXPECT_EQ (blacklistFile().loadFileAsString(), fileAfter.isEmpty() ? content : fileAfter) << name;
        const auto legacy = blacklistFile().getSiblingFile ("fileBlacklist_old.txt");
        // A file that does not exist reads as an empty text, which is what the cases without an
        // old file expect.
        EXPECT_EQ (legacy.loadFileAsString(), legacyAfter) << name;
    }
    EXPECT_TRUE (log.hasLineStartingWith (
        "warn: Legacy blacklist found with 2 entries - setting aside as fileBlacklist_old.txt"));
}

// A name holding a line break is requested like any other, and set aside and read back from
// the blacklist file by its whole name.
TEST_F (MainProcessSampleLoadControllerTest, aPathWithALineBreakIsRequestedAndBlacklistedByItsWholeName)
{
    const auto both = sample ("line\nfeed\rand 100%25.wav");
    // Named like the first file up to its line break. If the entry were cut there, this innocent
    // file would be found blacklisted at the end.
    const auto other = sample ("line");
    EXPECT_EQ (broker().requestSample (both), SampleLoadState::kRequested);
    EXPECT_EQ (commands.count(), 1);
    broker().handleSampleLoaded (replyFor (both, SampleLoadState::kBlacklisted));

    instance.reset();
    EXPECT_EQ (broker().getBlacklist().getPaths(), juce::StringArray (both.getFullPathName()));
    EXPECT_EQ (broker().requestSample (both), SampleLoadState::kBlacklisted);
    EXPECT_EQ (broker().requestSample (other), SampleLoadState::kRequested);
}

// What the child was decoding when it ended: after a crash each file is a suspect, decoded once
// more with nothing else in flight; one that crashes the child again then is set aside for good,
// one that decodes is cleared. After a kill from outside nothing is set aside. A set-aside file
// that changes is decoded again.
TEST_F (MainProcessSampleLoadControllerTest, filesInFlightAtACrashAreTriedOnceAloneAndNoneAtAKillFromOutside)
{
    // The record for a file that was in flight when the child ended. Unlike the blacklisting
    // replies of the tests above it has -1 as the modification date and "Unknown" as the format.
    const auto crashRecord = [] (const juce::File& file)
    {
        auto reply = replyFor (file, SampleLoadState::kBlacklisted);
        reply.modifiedDateOfLoadedFile = -1;
        reply.originalSampleFormat = "Unknown";
        return reply;
    };
    const auto bystander = sample ("bystander.wav");
    const auto culprit = sample ("culprit.wav");
    const auto killed = sample ("killed.wav");
    const auto busy = sample ("busy.wav");

    // The manner of the child's end must be told before the records arrive, as it decides what
    // becomes of them: after a kill from outside they are ignored.
    broker().childEnded (false);
    broker().handleSampleLoaded (crashRecord (killed));
    EXPECT_FALSE (broker().getBlacklist().contains (killed.getFullPathName()));

    broker().childEnded (true);
    broker().handleSampleLoaded (crashRecord (bystander));
    broker().handleSampleLoaded (crashRecord (culprit));
    // Nothing tells yet which of the two brought the child down, so both are set aside.
    EXPECT_EQ (broker().getBlacklist().getPaths().size(), 2);

    // Something else is in flight: the suspect waits, and claims the child meanwhile.
    EXPECT_EQ (broker().requestSample (busy), SampleLoadState::kRequested);
    // kRequested here only means "wait": the count of 1 shows that just `busy` was sent. `killed`
    // is no suspect, but is held back as well, because the waiting suspect has claimed the child.
    EXPECT_EQ (broker().requestSample (bystander), SampleLoadState::kRequested);
    EXPECT_EQ (broker().requestSample (killed), SampleLoadState::kRequested);
    EXPECT_EQ (commands.count(), 1);
    broker().handleSampleLoaded (replyFor (busy, SampleLoadState::kLoaded, 10));
    // Fetching the audio ends the request for `busy`, so nothing is in flight any more.
    EXPECT_EQ (broker().requestSampleAndGetData (busy).status, SampleLoadState::kLoaded);

    // Now alone: it goes, and nothing goes beside it; it decodes and is cleared.
    EXPECT_EQ (broker().requestSample (bystander), SampleLoadState::kRequested);
    EXPECT_EQ (broker().requestSample (culprit), SampleLoadState::kRequested);
    EXPECT_EQ (broker().requestSample (killed), SampleLoadState::kRequested);
    // The second request is the bystander's. The culprit and `killed` are again told to wait, so
    // that a crash now could have one cause only.
    EXPECT_EQ (commands.count(), 2);
    broker().handleSampleLoaded (replyFor (bystander, SampleLoadState::kLoaded, 10));
    // The reply itself clears the suspect, before its audio is fetched.
    EXPECT_FALSE (broker().getBlacklist().contains (bystander.getFullPathName()));
    EXPECT_EQ (broker().requestSampleAndGetData (bystander).status, SampleLoadState::kLoaded);

    // The culprit alone; a kill from outside during its try gives it another.
    EXPECT_EQ (broker().requestSample (culprit), SampleLoadState::kRequested);
    EXPECT_EQ (commands.count(), 3);
    // Forgets the culprit's outstanding request; otherwise the next call would find it still
    // pending and send nothing.
    broker().connectionLost();
    broker().childEnded (false);
    broker().handleSampleLoaded (crashRecord (culprit));
    EXPECT_EQ (broker().requestSample (culprit), SampleLoadState::kRequested);
    EXPECT_EQ (commands.count(), 4);
    broker().connectionLost();
    // The same three steps as before, but with a crash this time. The culprit was alone in flight,
    // so it is now blacklisted for good.
    broker().childEnded (true);
    broker().handleSampleLoaded (crashRecord (culprit));
    EXPECT_EQ (broker().requestSample (culprit), SampleLoadState::kBlacklisted);
    // No suspect is left to claim the child, so the file held back twice is sent at last, as the
    // fifth request.
    EXPECT_EQ (broker().requestSample (killed), SampleLoadState::kRequested);
    EXPECT_EQ (commands.count(), 5);

    // A restarted core keeps it set aside, until the file is another.
    instance.reset();
    EXPECT_EQ (broker().requestSample (culprit), SampleLoadState::kBlacklisted);
    // The new text has 24 characters instead of 16, so the file differs from its entry by size,
    // even if both were written within the same moment.
    ASSERT_TRUE (culprit.replaceWithText ("another sound altogether"));
    EXPECT_EQ (broker().requestSample (culprit), SampleLoadState::kRequested);
    EXPECT_FALSE (broker().getBlacklist().contains (culprit.getFullPathName()));
}

TEST_F (MainProcessSampleLoadControllerTest, unfetchedRepliesBeyondTheLimitsAreDroppedOldestFirst)
{
    // Set before the first call of broker(), which passes the options on when it makes the
    // instance.
    options.maxStoredReplies = 3;
    options.maxStoredReplyBytes = 1000;
    juce::Array<juce::File> files;
    for (int i = 0; i < 5; ++i)
    {
        files.add (sample ("f" + std::to_string (i) + ".wav"));
        EXPECT_EQ (broker().requestSample (files.getLast()), SampleLoadState::kRequested);
    }
    ASSERT_EQ (commands.count(), 5);

    // By count: the fourth reply pushes out the first.
    for (int i = 0; i < 4; ++i)
        broker().handleSampleLoaded (replyFor (files[i], SampleLoadState::kLoaded, 100));
    EXPECT_EQ (broker().getNumStoredReplies(), 3);
    EXPECT_EQ (broker().getStoredReplyBytes(), 300u);
    // The file's request went together with its reply, so asking sends it anew and does not wait
    // for an answer that was already thrown away.
    EXPECT_EQ (broker().requestSample (files[0]), SampleLoadState::kRequested);
    EXPECT_EQ (commands.count(), 6) << "the dropped reply's file is asked for again";
    EXPECT_EQ (broker().requestSample (files[1]), SampleLoadState::kLoaded);

    // By bytes: a large reply pushes out the older ones, but is kept even alone above the limit.
    broker().handleSampleLoaded (replyFor (files[4], SampleLoadState::kLoaded, 5000));
    EXPECT_EQ (broker().getNumStoredReplies(), 1);
    EXPECT_EQ (broker().getStoredReplyBytes(), 5000u);
    EXPECT_EQ (broker().requestSampleAndGetData (files[4]).audio.getSize(), 5000u);
    EXPECT_EQ (broker().getStoredReplyBytes(), 0u);
}
