// The reference-file resolver against the core's real vectors routes and jobs (a fake
// "zezevaru" engine of three floats a feature) and against a scripted server for the replies
// the jobs do not give.
#include "Vectors/CoreVectorFileResolver.h"

#include "Network/CurlLogger.h"
#include "Support/CoreLocalApiTestRoutes.h"
#include "Vectors/RankedSearchTestWorld.h"
#include "Vectors/VectorEncoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace svtest;
using Mode = svsdk::SearchQuery::ZezevaruMode;
using Engine = Sv::HarmonicMatchEngine;
using Resolver = CoreVectorFileResolver;

namespace
{
// The mode is cast from its number, so renumbering the enum would quietly change what these tests
// ask for.
const Mode harmonyMode = (Mode) 1;
const Mode rhythmMode = (Mode) 2;
// Failure reports start with this text, so searching the log for it alone finds them all, and
// adding a stage after it finds one kind.
const juce::String failed ("Listen reference analysis failed: ");

// Builds a finished reply with a single vector entry. The texts are pasted in unescaped, so they
// must hold no quotes or backslashes; base64 data meets that.
juce::String doneJson (const juce::String& feature, const juce::String& data, const juce::String& error = {})
{
    return "{\"state\": \"done\", \"vectors\": [{\"feature\": \"" + feature + "\", \"data\": \"" + data
           + "\", \"engine\": \"zezevaru\", \"engineVersion\": \"1.0\", \"error\": \"" + error + "\"}]}";
}

// Carries no vectors, so the resolver has to go on polling after it, whether it comes from the
// analyse route or the state route.
const juce::String analysingJson ("{\"state\": \"analysing\"}");
// Three floats are 12 bytes, which base64 turns into 16 characters without padding.
const juce::String threeFloats = VectorEncoding::encodeF32Base64 ({1.0f, 2.0f, 3.0f});
} // namespace

//==============================================================================
class CoreVectorFileResolverTest : public ::testing::Test
{
protected:
    juce::File folder() const { return api.world.environment.getTemporaryFolder().getFolder(); }

    // Describes the server this fixture runs. A test that wants the resolver to find it must also
    // call write() on the result.
    CoreEndpoints liveEndpoints() const
    {
        CoreEndpoints endpoints;
        endpoints.apiPort = api.world.server->getPort();
        endpoints.apiToken = api.token;
        endpoints.valid = true;
        return endpoints;
    }

    // The client is built without endpoints, so it has to find the core through the endpoints
    // file, which the test must have written before. The first resolver argument is the time limit
    // in milliseconds.
    Resolver::Result resolve (const juce::File& file, Mode mode = harmonyMode, Engine engine = Engine::standard,
                              std::function<bool()> cancelled = {})
    {
        Resolver resolver (30000, CoreLocalApiClient (2000));
        return resolver.resolve (file, mode, engine, 120.0, cancelled);
    }

    // Must stay declared before loop: members are initialised in declaration order, and the
    // initialiser of loop calls folder(), which reads api.
    CoreLocalApiTestRoutes api;
    juce::File loop = writeSineWav (folder().getChildFile ("loop.wav"), 1.0);
};

TEST_F (CoreVectorFileResolverTest, aFilesVectorComesBackThroughTheCoresRoutesNamedByItsEndpointsFile)
{
    ASSERT_TRUE (liveEndpoints().write());
    // The name mixes spaces, non-ASCII letters and characters with a meaning in URLs. Left
    // unescaped in the poll query, "&" or "#" would cut the path short and "%" would start an
    // escape, so the core would look for another file.
    const auto oddFile = folder().getChildFile (juce::String::fromUTF8 ("two words/Ä ü (1) + & = ? # % ;.wav"));
    ASSERT_TRUE (oddFile.getParentDirectory().createDirectory());
    const auto odd = writeSineWav (oddFile, 1.0);

    // Both files must give the same result, so a failure for the second one alone points to how
    // its path is sent.
    for (const auto& file : {loop, odd})
    {
        const auto harmony = resolve (file, harmonyMode, Engine::standard);
        ASSERT_TRUE (harmony.ok) << harmony.message << " " << file.getFullPathName();
        // Decoding checks the payload itself: three values are what the fake engine gives for one
        // feature.
        EXPECT_EQ (VectorEncoding::decodeF32Base64 (harmony.data).size(), 3u);
        EXPECT_EQ (harmony.engine, "zezevaru");
        EXPECT_EQ (harmony.engineVersion, "1.0");
        EXPECT_TRUE (harmony.sha.isEmpty());
        EXPECT_TRUE (harmony.message.isEmpty());
    }

    // Rhythm names "zezevaru" whatever the engine, and takes the rhythm entry.
    const auto rhythm = resolve (loop, rhythmMode, Engine::tstemsSelective);
    ASSERT_TRUE (rhythm.ok) << rhythm.message;
    EXPECT_EQ (rhythm.engine, "zezevaru");

    // The token travels with the requests, so no line of the log may contain it.
    EXPECT_TRUE (api.world.logLines (api.token).isEmpty());
}

TEST_F (CoreVectorFileResolverTest, withoutATokenOrAListeningCoreNothingIsSentAndTheCoreIsNotResponding)
{
    // Starts from working endpoints and takes away just the token, so nothing else can explain the
    // failure.
    CoreEndpoints noToken = liveEndpoints();
    noToken.apiToken = {};
    CoreEndpoints nobody = liveEndpoints();
    nobody.apiPort = 1; // nothing listens on a privileged port here

    // The three ways to have no core: no endpoints, endpoints without a token, and a port without
    // a listener.
    const std::optional<CoreEndpoints> cases[] = {std::nullopt, noToken, nobody};
    for (const auto& endpoints : cases)
    {
        // The endpoints go straight to the client here, unlike in the fixture's resolve().
        Resolver resolver (30000, CoreLocalApiClient (2000, endpoints));
        const auto result = resolver.resolve (loop, harmonyMode, Engine::standard, 0.0, {});
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.message, Resolver::notResponding);
    }
    // One line for each of the three cases. Status 0 stands for a request that got no HTTP reply,
    // so the cases look alike in the log.
    EXPECT_EQ (api.world.logLines (failed + "analyse POST to Core - HTTP 0").size(), 3);
    // The real core is running during this test, so a count of zero shows that none of the calls
    // reached its engine.
    EXPECT_EQ (api.services.zezevaruProbe->calls.load(), 0);

    // A missing file sends nothing either.
    const auto missing = resolve (folder().getChildFile ("gone.wav"));
    // The file's own message appears instead of notResponding, although no endpoints file was
    // written here: the file is checked before the core is needed.
    EXPECT_EQ (missing.message,
               "The reference audio is no longer available. Choose or record a new reference to match against.");
    EXPECT_EQ (api.world.logLines ("Listen reference resolve: file missing").size(), 1);
}

TEST_F (CoreVectorFileResolverTest, cancellationWhileAnalysingEndsTheCallWithoutAReport)
{
    ASSERT_TRUE (liveEndpoints().write());
    // Holding the fake engine with its event reset keeps the job in "analysing", so the resolver
    // cannot finish before the callback cancels it.
    api.services.zezevaruProbe->holding = true;
    api.services.zezevaruProbe->open.reset();
    std::atomic<int> asked{0};
    // Answers false twice and true from the third question on.
    const auto result = resolve (loop, harmonyMode, Engine::standard, [&asked] { return ++asked >= 3; });
    // Lets the held analysis go on, so that it is not left waiting when the fixture is torn down.
    api.services.zezevaruProbe->open.signal();

    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, "Search cancelled.");
    // Exactly three questions: the resolver stops at the first true and does not ask again on its
    // way out.
    EXPECT_EQ (asked.load(), 3);
    // Cancelling is the user's choice and not a failure, so it gives a message but no failure
    // line.
    EXPECT_TRUE (api.world.logLines (failed).isEmpty());
}

// Runs whole searches whose query vector comes from the resolver. Ranking cannot succeed with the
// fake vector, so the failure reports are what proves that the vector arrived and was compared.
TEST_F (CoreVectorFileResolverTest, aRankedSearchFromAFileTakesItsVectorFromTheCore)
{
    ASSERT_TRUE (liveEndpoints().write());
    RankedSearchTestWorld indexed, empty;
    const auto rows = indexed.addFolder ("Rows");
    // A fixed seed gives the same row vectors on every run.
    std::mt19937 random (1);
    for (int i = 1; i <= 3; ++i)
        indexed.addFile ("row " + juce::String (i) + ".wav", rows, i, randomVector (192, random));
    // Packing comes after the last row is added, so that the set the search reads holds all three.
    indexed.pack();

    // The fake engine's three floats do not fit the library's 192-value set.
    struct Case
    {
        // A reference, because each case must search the very world prepared above, not a copy.
        RankedSearchTestWorld& world;
        juce::String message, report;
    };
    // With rows, the search gets as far as comparing sizes, 3 against 192. Without them it ends
    // earlier, as there is no engine to match with.
    const Case cases[] = {
        {indexed, "Your library's sounds have not been indexed for matching yet.",
         "ranking - query dimension 3 is not the set's 192"},
        {empty, "Your library's sounds have not been analysed for matching yet.", "no engine"},
    };
    for (const auto& c : cases)
    {
        auto search = c.world.makeSearch ({0, loop, 0.0, nullptr, harmonyMode, Engine::standard});
        RecordingSearchListener listener;
        listener.runToCompletion (*search);
        // A failed search still delivers its results and completion calls, in this order, so a
        // listener can rely on "complete" to end its waiting.
        EXPECT_EQ (listener.calls, juce::StringArray ("failed: " + c.message, "results", "complete"));
        EXPECT_EQ (api.world.logLines ("Vector ranked search: " + c.report).size(), 1) << c.report;
    }
    // A further search on the indexed world, kept alive after its run so that its query engine can
    // be read. Engine and version come from the core's reply and stay available although the
    // ranking failed.
    auto search = indexed.makeSearch ({0, loop, 0.0, nullptr, harmonyMode, Engine::standard});
    RecordingSearchListener listener;
    listener.runToCompletion (*search);
    const auto info = search->queryEngine();
    EXPECT_EQ (info.engine, "zezevaru");
    EXPECT_EQ (info.engineVersion, "1.0");
    EXPECT_EQ (info.origin, "");
    EXPECT_FALSE (info.mark);
}

//==============================================================================
/** A server whose analyse and state routes answer from a script, recording what they got. */
class ScriptedResolverTest : public ::testing::Test
{
protected:
    struct Answer
    {
        int status = 200;
        juce::String body;
    };

    // The server has to be up before a test asks for its port. The handlers read the script
    // members at each request, so a test can change its answers between calls.
    void SetUp() override
    {
        world.server->start();
        world.addRoute ("/api/v1/vectors/analyse$",
                        [this] (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
                        {
                            // The test thread is blocked inside resolve() while this runs on a
                            // server thread, so the script and the records are shared between
                            // threads.
                            const std::lock_guard<std::mutex> guard (lock);
                            posted.add (request.readIncomingDataAsString());
                            response.sendSimpleResponse (analyse.status, {"Content-Type: application/json"},
                                                         analyse.body);
                        });
        world.addRoute ("/api/v1/vectors/state$",
                        [this] (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
                        {
                            // The answer when no states are scripted: the job never ends, and only
                            // the time limit or a cancellation stops the resolver.
                            Answer answer{200, analysingJson};
                            {
                                // The lock covers just the record and the choice of answer; it is
                                // released before the reply is sent.
                                const std::lock_guard<std::mutex> guard (lock);
                                polls.push_back (request.getAllParams());
                                if (! states.empty())
                                {
                                    answer = states.front();
                                    // Drops an answer once used, except the last. With the script
                                    // {A, B} the polls get A, B, B and so on.
                                    if (states.size() > 1)
                                        states.erase (states.begin());
                                }
                            }
                            response.sendSimpleResponse (answer.status, {"Content-Type: application/json"},
                                                         answer.body);
                        });
    }

    // Hands the endpoints to the client directly, so these tests need no endpoints file. The
    // engine asked for is soundMatch, which rhythm mode must override.
    Resolver::Result resolve (int timeLimitMs = 30000, Mode mode = harmonyMode, double bpm = 120.0,
                              std::function<bool()> cancelled = {})
    {
        CoreEndpoints endpoints;
        endpoints.apiPort = world.server->getPort();
        endpoints.apiToken = world.server->getToken();
        endpoints.valid = true;
        Resolver resolver (timeLimitMs, CoreLocalApiClient (2000, endpoints));
        return resolver.resolve (file, mode, Engine::soundMatch, bpm, cancelled);
    }

    // Must stay declared before file, whose initialiser takes its folder from this world.
    LocalApiTestWorld world;
    juce::File file = writeSineWav (world.environment.getTemporaryFolder().getFolder().getChildFile ("ref.wav"), 0.2);
    std::mutex lock;
    Answer analyse;
    std::vector<Answer> states; ///< the last one repeats
    juce::StringArray posted;
    std::vector<std::vector<CoreLocalApiRequest::Parameter>> polls;
};

TEST_F (ScriptedResolverTest, eachReplyEndsWithItsMessageAndReport)
{
    // The last field is the exact number of state polls the resolver may make before it returns.
    struct Case
    {
        Answer analyse;
        std::vector<Answer> states;
        bool ok;
        juce::String message, report;
        size_t polls;
    };
    // A final state in the analyse reply ends the call with 0 polls. The 202 and 201 rows show
    // that success is not tied to status 200, and the 503 row that a failed poll is not tried
    // again. A failure gets its own message for the reason "nothingTonal"; without a reason it
    // gets the general one.
    const Case cases[] = {
        {{200, "not json"}, {}, false, Resolver::notResponding, "state=<unparseable>", 0},
        {{200, "{\"state\": \"unknown\"}"}, {}, false, Resolver::notResponding, "state=unknown", 0},
        {{200, "{\"state\": \"failed\", \"reason\": \"nothingTonal\", \"message\": \"quiet\"}"}, {}, false,
         Resolver::nothingTonal, "state=failed - quiet", 0},
        {{200, "{\"state\": \"failed\", \"message\": \"broken\"}"}, {}, false, Resolver::couldNotAnalyse,
         "state=failed - broken", 0},
        {{500, "{}"}, {}, false, Resolver::notResponding, "analyse POST to Core - HTTP 500", 0},
        {{202, doneJson ("harmony", threeFloats)}, {}, true, {}, {}, 0},
        {{200, analysingJson}, {{503, "{}"}}, false, Resolver::notResponding, "state poll - HTTP 503", 1},
        {{200, analysingJson}, {{200, analysingJson}, {201, doneJson ("harmony", threeFloats)}}, true, {}, {}, 2},
    };
    for (const auto& c : cases)
    {
        // The fixture serves all cases, so the script is replaced and the polls are cleared each
        // time; otherwise the counts would add up.
        analyse = c.analyse;
        states = c.states;
        polls.clear();
        const auto result = resolve();
        EXPECT_EQ (result.ok, c.ok) << c.analyse.body;
        EXPECT_EQ (result.message, c.message) << c.analyse.body;
        EXPECT_EQ (polls.size(), c.polls) << c.analyse.body;
        // The log is not cleared between cases, so finding a report exactly once depends on each
        // failing case having a different one.
        if (c.ok)
            EXPECT_EQ (result.data, threeFloats);
        else
            EXPECT_EQ (world.logLines (failed + c.report).size(), 1) << c.report;
    }
    EXPECT_TRUE (world.logLines (world.server->getToken()).isEmpty());
}

TEST_F (ScriptedResolverTest, theTimeLimitAndCancellationEndPolling)
{
    // states stays empty, so every poll is answered with "analysing".
    analyse = {200, analysingJson};
    const auto late = resolve (300);
    EXPECT_EQ (late.message, "Analysing the reference audio took too long. Try again.");
    EXPECT_EQ (world.logLines (failed + "timeout after 300 ms").size(), 1);
    // How many polls fit into 300 ms depends on timing, so only a lower bound is checked.
    EXPECT_GE (polls.size(), 1u);

    // Cancellation turning true on the sixth question comes before the second poll.
    polls.clear();
    int asked = 0;
    // True for the sixth question only, so a resolver that ignored that one answer would go on
    // polling.
    const auto cancelled = resolve (30000, harmonyMode, 120.0, [&asked] { return ++asked == 6; });
    EXPECT_EQ (cancelled.message, "Search cancelled.");
    EXPECT_EQ (polls.size(), 1u);
    // The one line is the timeout from above; the cancellation added none.
    EXPECT_EQ (world.logLines (failed).size(), 1);
}

TEST_F (ScriptedResolverTest, aSiblingMetaTempoIsSentAndPolledWithTwoDecimalsAndTheTokenIsNeverLogged)
{
    // The request log must really be written here, or the check that it lacks the token would
    // prove nothing. It is switched off again before the first assertion that could leave the test
    // early.
    CurlLogger::setNetworkDebug (true);
    // The call below passes a tempo of 0, so the 92 that reaches the core can only come from this
    // file next to the audio.
    ASSERT_TRUE (file.getSiblingFile ("meta.json").replaceWithText ("{\"bpm\": 92}"));
    analyse = {200, analysingJson};
    // The entry has to be named "rhythm", since the resolver takes the one that belongs to the
    // mode.
    states = {{200, doneJson ("rhythm", threeFloats)}};
    const auto result = resolve (30000, rhythmMode, 0.0);
    CurlLogger::setNetworkDebug (false);

    ASSERT_TRUE (result.ok) << result.message;
    ASSERT_EQ (posted.size(), 1);
    const auto body = juce::JSON::parse (posted[0]);
    EXPECT_EQ (body["path"].toString(), file.getFullPathName());
    // The body carries the tempo as a number, while the poll below carries it as text with two
    // decimals.
    EXPECT_EQ ((double) body["bpm"], 92.0);
    EXPECT_EQ (body["engine"].toString(), "zezevaru");
    ASSERT_EQ (polls.size(), 1u);
    // Compared as a list, so the order of the parameters counts too. The values are the decoded
    // ones.
    const std::vector<CoreLocalApiRequest::Parameter> expected{
        {"bpm", "92.00"}, {"path", file.getFullPathName()}, {"engine", "zezevaru"}};
    EXPECT_EQ (polls[0], expected);

    const auto token = world.server->getToken();
    // An empty token would make the searches below meaningless.
    ASSERT_TRUE (token.isNotEmpty());
    EXPECT_TRUE (world.logLines (token).isEmpty());
    const auto networkLog = CurlLogger::getShared()->getFile().loadFileAsString();
    EXPECT_TRUE (networkLog.contains ("/api/v1/vectors/state")) << "the request log was written";
    EXPECT_FALSE (networkLog.contains (token));
}

// Destroys a search while its resolver waits for a reply. The handler holds that reply back, so
// the destructor has to break off the request itself.
TEST_F (ScriptedResolverTest, destroyingARankedSearchEndsTheResolverRequestItWaitsIn)
{
    std::atomic<bool> entered{false};
    juce::WaitableEvent release;
    // Takes the place of the scripted analyse route for this test.
    world.addRoute ("/api/v1/vectors/analyse$",
                    [&] (const CoreLocalApiRequest&, CoreLocalApiResponse& response)
                    {
                        entered = true;
                        // The wait is limited, so the handler ends even if an assertion leaves the
                        // test before release is signalled.
                        release.wait (20000);
                        response.sendSimpleResponse (200, {}, analysingJson);
                    });
    CoreEndpoints endpoints;
    endpoints.apiPort = world.server->getPort();
    endpoints.apiToken = world.server->getToken();
    // The search builds its own resolver and cannot be handed endpoints, so it must find them in
    // the file.
    ASSERT_TRUE (endpoints.write());

    RankedSearchTestWorld library;
    auto search = library.makeSearch ({0, file, 0.0, nullptr, harmonyMode, Engine::standard});
    RecordingSearchListener listener;
    search->listener = &listener;
    search->start();
    // Waits until the request has reached the handler; destroying the search earlier would not
    // test a pending request.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return entered.load(); }, 10000));

    search.reset(); // returns once the request was dropped, long before the server answers
    EXPECT_FALSE (release.wait (0));
    // Frees the handler only after the search is gone. Signalled before that, the reply could end
    // the request and hide a destructor that merely waits.
    release.signal();
    // The listener outlives the search and must not hear from it once it is destroyed.
    EXPECT_TRUE (listener.calls.isEmpty());
}

//==============================================================================
TEST (CoreVectorFileResolverForms, theRequestFormsAndEngineNames)
{
    const juce::File file (juce::String::fromUTF8 ("/tmp/two words/Ä~b(1)+&=?#%*!'.wav"));
    // The path is escaped as UTF-8 bytes, so "Ä" becomes %C3%84 and a space %20, never "+". "~"
    // and the parentheses stay as they are.
    EXPECT_EQ (Resolver::statePollPath (file, 92.0, "tstems-sound-match"),
               "/api/v1/vectors/state?bpm=92.00&path=%2Ftmp%2Ftwo%20words%2F%C3%84~b(1)%2B%26%3D%3F%23%25%2A%21%27.wav"
               "&engine=tstems-sound-match");
    // Cuts the path off at the first "&" to look at the tempo alone: 0 is sent as "0.00", not left
    // out.
    EXPECT_EQ (Resolver::statePollPath (file, 0.0, "zezevaru").upToFirstOccurrenceOf ("&", false, false),
               "/api/v1/vectors/state?bpm=0.00");
    // The body keeps 92.125 in full, where the poll path rounds to two decimals. Line breaks are
    // normalised first so the text compares the same whichever kind the JSON writer uses.
    EXPECT_EQ (Resolver::analyseRequestBody (juce::File ("/a.wav"), 92.125, "sound-match").replace ("\r\n", "\n"),
               "{\n  \"path\": \"/a.wav\",\n  \"bpm\": 92.125,\n  \"engine\": \"sound-match\"\n}");

    // 9 is outside the engines listed and falls back to "zezevaru".
    const std::pair<int, const char*> names[] = {{0, "zezevaru"},       {1, "sound-match"},      {2, "tstems-standard"},
                                                 {3, "tstems-sound-match"}, {4, "tstems-selective"}, {9, "zezevaru"}};
    for (const auto& [engine, name] : names)
        EXPECT_EQ (SvHarmonicMatchEngine::toName ((Engine) engine), name);
}

TEST (CoreVectorFileResolverForms, takeVectorReadsTheModesEntryOrFailsWithItsStage)
{
    SharedTestEnvironment environment;
    // Must come before the calls below, whose reports are read back from this log.
    environment.startLogging();
    struct Case
    {
        const char* state;
        Mode mode;
        bool ok;
        const char* report;
    };
    // Rhythm comes first, so taking the first entry would fail for harmony. The harmony entry has
    // no engine fields and must be accepted all the same.
    const juce::String both = "{\"vectors\": [{\"feature\": \"rhythm\", \"data\": \"R\", \"engine\": \"z\", "
                              "\"engineVersion\": \"2\"}, {\"feature\": \"harmony\", \"data\": \"H\"}]}";
    // "vectors" that is absent or not an array counts as having no entry. An entry's error is
    // reported in its own words, and empty data is a failure too. The raw pointers into both stay
    // valid because it outlives the table.
    const Case cases[] = {
        {"{}", harmonyMode, false, "done without a harmony vector"},
        {"{\"vectors\": 5}", rhythmMode, false, "done without a rhythm vector"},
        {"{\"vectors\": [{\"feature\": \"harmony\", \"error\": \"too short\"}]}", harmonyMode, false,
         "harmony analysis - too short"},
        {"{\"vectors\": [{\"feature\": \"harmony\", \"data\": \"\"}]}", harmonyMode, false, "done without vector data"},
        {both.toRawUTF8(), rhythmMode, true, nullptr},
        {both.toRawUTF8(), harmonyMode, true, nullptr},
    };
    for (const auto& c : cases)
    {
        Resolver::Result result;
        Resolver::takeVector (result, juce::JSON::parse (c.state), c.mode);
        EXPECT_EQ (result.ok, c.ok) << c.state;
        if (! c.ok)
        {
            EXPECT_EQ (result.message, Resolver::couldNotAnalyse);
            EXPECT_EQ (linesContaining (environment.readCoreLog(), failed + c.report).size(), 1) << c.report;
        }
    }
    // The table checks only that both modes succeed; this checks that the values come from the
    // matching entry.
    Resolver::Result rhythm;
    Resolver::takeVector (rhythm, juce::JSON::parse (both), rhythmMode);
    EXPECT_EQ (rhythm.data, "R");
    EXPECT_EQ (rhythm.engine, "z");
    EXPECT_EQ (rhythm.engineVersion, "2");
}
