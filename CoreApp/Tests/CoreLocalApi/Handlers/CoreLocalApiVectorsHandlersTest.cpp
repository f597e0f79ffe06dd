// The vectors routes over real HTTP: the vector jobs run a fake "zezevaru" engine (three
// floats a feature), the transpose jobs the build's own scorer, both on generated files.
#include "CoreLocalApi/Handlers/CoreLocalApiVectorsJson.h"
#include "Data/SvUtf8Text.h"
#include "Files/ByteFileNames.h"
#include "Support/RouteCase.h"
#include "Vectors/VectorEncoding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace svtest;
using AnalysisState = VectorAnalysisJobs::State;
using ScoreState = TransposeScoreJobs::State;

namespace
{
const juce::String analyse ("/api/v1/vectors/analyse");
const juce::String state ("/api/v1/vectors/state");
const juce::String shift ("/api/v1/vectors/shift");
const juce::String transpose ("/api/v1/vectors/transpose");

juce::String stateJson (const juce::String& text)
{
    return "{\n\"state\": \"" + text + "\"\n}";
}

juce::String failedJson (const juce::String& message)
{
    return "{\n\"message\": \"" + message + "\",\n\"state\": \"failed\"\n}";
}

// Paths are spliced in unescaped, which lets a caller pass JSON escapes of its own, as the body
// limit test does. The reference always has tempo 120 and the candidate none. A non-empty extra
// lands before the last brace, so it has to start with a comma.
juce::String pairBody (const juce::String& reference, const juce::String& candidate, const juce::String& extra = {})
{
    return "{\"reference\": {\"path\": \"" + reference + "\", \"bpm\": 120}, \"candidate\": {\"path\": \"" + candidate
           + "\"}" + extra + "}";
}

// The GET form of pairBody, with the same tempo for the reference and none for the candidate, so
// that a poll asks about the job which the POST started.
juce::String query (const juce::String& reference, const juce::String& candidate)
{
    return "?referencePath=" + juce::URL::addEscapeChars (reference, true) + "&referenceBpm=120&candidatePath="
           + juce::URL::addEscapeChars (candidate, true);
}

// Always builds a harmony result of version 1.0; tests that need a rhythm result or another
// version change the field afterwards. Leaving values empty stands for a result without a vector.
VectorResult harmony (std::vector<float> values, juce::String engine = "zezevaru", juce::String error = {})
{
    VectorResult result;
    result.feature = VectorFeature::harmony;
    result.engine = std::move (engine);
    result.engineVersion = "1.0";
    result.vector = std::move (values);
    result.error = std::move (error);
    return result;
}

AnalysisState analysed (AnalysisState::Phase phase, std::vector<VectorResult> results = {}, juce::String message = {})
{
    AnalysisState s;
    s.phase = phase;
    s.results = std::move (results);
    s.message = std::move (message);
    return s;
}
} // namespace

// Gives the tests two generated wave files and a way to wait for jobs that run behind the replies:
// a POST that starts a job answers "analysing", and the outcome is then polled with GET.
class CoreLocalApiVectorsHandlersTest : public ::testing::Test
{
protected:
    juce::File folder() const { return api.world.environment.getTemporaryFolder().getFolder(); }

    /** Polls the GET form of a request until its reply leaves "analysing". */
    juce::String settled (const juce::String& path)
    {
        // Kept outside the lambda so that the reply that ended the wait is the one returned. A
        // failure or "unknown" ends it too, so callers still have to check the state.
        juce::String body;
        eventually ([&]
                    {
                        body = api.send ("GET", path).body;
                        return ! body.contains ("\"analysing\"");
                    },
                    60000);
        return body;
    }

    // Has to come before loop and other: members are initialised in declaration order, and both
    // files are written into the folder this object provides.
    CoreLocalApiTestRoutes api;
    juce::File loop = writeSineWav (folder().getChildFile ("loop.wav"), 1.0);
    juce::File other = writeSineWav (folder().getChildFile ("other.wav"), 1.0, 48000.0);
};

TEST_F (CoreLocalApiVectorsHandlersTest, malformedRequestsAreRefusedInTheOrderOfTheChecks)
{
    const auto fifo = folder().getChildFile ("pipe.wav");
    // Opening a pipe for reading blocks until a writer appears, so a check that opened the file
    // instead of asking for its type would hang here.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = folder().getChildFile ("link.wav");
    ASSERT_TRUE (fifo.createSymbolicLink (link, true));
    const auto a = loop.getFullPathName(), b = other.getFullPathName(), gone = folder().getChildFile ("gone.wav").getFullPathName();
    const auto p = fifo.getFullPathName();
    const juce::String noPair ("Body must carry reference and candidate objects");

    // The rows with two mistakes fix the order. An unknown method is named before an unusable
    // path. The reference is checked completely before the candidate: a missing reference with a
    // relative candidate gives 404, while a good reference with that candidate gives 400. The
    // state route takes a relative path without complaint and simply calls it unknown.
    const RouteCase cases[] = {
        {"GET", analyse, {}, 405, "Method not allowed"},
        {"PUT", analyse, {}, 405, "Method not allowed"},
        {"POST", analyse, {}, 400, "Missing or non-absolute path"},
        {"POST", analyse, "not json", 400, "Missing or non-absolute path"},
        {"POST", analyse, "[\"" + a + "\"]", 400, "Missing or non-absolute path"},
        {"POST", analyse, "{\"path\": 5}", 400, "Missing or non-absolute path"},
        {"POST", analyse, "{\"path\": \"loops/a.wav\"}", 400, "Missing or non-absolute path"},
        {"POST", analyse, "{\"path\": \"" + gone + "\"}", 404, "File not found"},
        {"POST", analyse, "{\"path\": \"" + p + "\"}", 404, "File not found"},
        {"POST", analyse, "{\"path\": \"" + link.getFullPathName() + "\"}", 404, "File not found"},
        {"POST", analyse, "{\"path\": \"" + folder().getFullPathName() + "\"}", 404, "File not found"},
        {"POST", analyse, "{\"path\": \"/dev/null\"}", 404, "File not found"},
        {"POST", analyse, "{\"path\": \"~/no such file.wav\"}", 404, "File not found"},
        {"POST", state + "?path=/x.wav", {}, 405, "Method not allowed"},
        {"GET", state, {}, 400, "Missing 'path' parameter"},
        {"GET", state + "?path=relative.wav", {}, 200, stateJson ("unknown")},
        {"GET", state + "?path=" + p, {}, 200, stateJson ("unknown")},
        {"DELETE", shift, {}, 405, "Method not allowed"},
        {"PUT", transpose, pairBody (a, b), 405, "Method not allowed"},
        {"POST", shift, {}, 400, noPair},
        {"POST", shift, "[]", 400, noPair},
        {"POST", shift, "{\"reference\": {\"path\": \"" + a + "\"}}", 400, noPair},
        {"POST", shift, "{\"reference\": \"" + a + "\", \"candidate\": {}}", 400, noPair},
        {"POST", shift, "{\"reference\": {\"path\": \"" + a + "\", \"bpm\": \"120\"}, \"candidate\": {}}", 400, noPair},
        {"POST", transpose, pairBody (a, b, ", \"method\": 1"), 400, noPair},
        {"POST", transpose, "{\"reference\": {\"path\": 5}, \"candidate\": {}}", 400, noPair},
        {"POST", transpose, pairBody (a, b, ", \"method\": \"Musical\""), 400, "Unknown method: Musical (musical or similarity)"},
        {"GET", transpose + query (a, b) + "&method=cosine", {}, 400, "Unknown method: cosine (musical or similarity)"},
        {"POST", transpose, pairBody ("", b, ", \"method\": \"Musical\""), 400, "Unknown method: Musical (musical or similarity)"},
        {"POST", shift, pairBody ("", b), 400, "Missing or non-absolute path"},
        {"POST", shift, pairBody (gone, "relative.wav"), 404, "File not found: " + gone},
        {"POST", shift, pairBody (a, "relative.wav"), 400, "Missing or non-absolute path"},
        {"POST", shift, pairBody (a, p), 404, "File not found: " + p},
        {"POST", transpose, pairBody (p, b), 404, "File not found: " + p},
        {"POST", transpose, pairBody (a, link.getFullPathName()), 404, "File not found: " + link.getFullPathName()},
        {"GET", shift + "?candidatePath=" + a, {}, 400, "Missing or non-absolute path"},
        // GET never touches the files.
        {"GET", shift + query (gone, p), {}, 200, stateJson ("unknown")},
        {"GET", transpose + query (gone, p), {}, 200, stateJson ("unknown")},
    };
    for (const auto& c : cases)
        expectRouteCase (api, c);

    // The gate answers before any handler.
    for (const auto& path : {analyse, state, shift, transpose})
    {
        EXPECT_EQ (api.world.send ("POST", path, {}, pairBody (a, b)).status, 401);
        EXPECT_EQ (api.world.send ("GET", path, {"Authorization: Bearer wrong"}).status, 403);
    }
    // Some refused pairs had a good reference, so zero calls also means that no analysis starts
    // until both files have passed.
    EXPECT_EQ (api.services.zezevaruProbe->calls, 0);
    EXPECT_EQ (api.services.vectorJobs.getState (loop, 0.0, "zezevaru").phase, AnalysisState::Phase::none);
}

TEST_F (CoreLocalApiVectorsHandlersTest, theRoutesOfPathsTakeSmallBodiesOnly)
{
    const juce::String tooLarge ("Request body too large: the limit is 65536 bytes");
    // The longest path the system takes, every byte escaped, still fits.
    const auto longPath = "/" + juce::String::repeatedString ("\\u0061", 4095);
    const auto big = "{\"path\": \"/" + juce::String::repeatedString ("x", 15 << 20) + "\"}";
    for (const auto& path : {analyse, shift, transpose})
    {
        // Each escaped letter takes 6 bytes, so a path is 1 + 4095 * 6 = 24571 bytes and a pair of
        // them 49208 with the JSON around it, below the limit of 65536. The 404 shows that the
        // body was read and its path looked up.
        const auto fits = path == analyse ? "{\"path\": \"" + longPath + "\"}" : pairBody (longPath, longPath);
        EXPECT_EQ (api.send ("POST", path, fits).status, 404) << path;

        const auto declared = api.send ("POST", path, big);
        EXPECT_EQ (declared.status, 413) << path;
        EXPECT_EQ (declared.body, tooLarge + "\r\n") << path;
        EXPECT_EQ (api.world.send ("POST", path, {}, big).status, 413) << "before the token check: " << path;

        // A chunked request has no Content-Length, so the server cannot refuse it from the header
        // and has to count as the data comes in.
        juce::String chunked ("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + api.token
                              + "\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Hex 100000 is 1048576, the length of each slice. The 15 slices carry 15728640 characters
        // and leave out the last 13 of the body, which does not matter because the size alone
        // decides the answer.
        for (int i = 0; i < 15; ++i)
            chunked << "100000\r\n" << big.substring (i << 20, (i + 1) << 20) << "\r\n";
        chunked << "0\r\n\r\n";
        EXPECT_EQ (sendRawHttp (api.world.server->getPort(), chunked).status, 413) << path;
    }
    EXPECT_EQ (api.services.zezevaruProbe->calls, 0);
}

TEST_F (CoreLocalApiVectorsHandlersTest, anAnalysisIsStartedPolledAndAnsweredWithItsVectors)
{
    const auto path = loop.getFullPathName();
    // The tempo is written 120.5 here, 120.50 in the poll and 120.504 in the last request, and all
    // three must reach the same job, so the key cannot hold the exact number.
    expectRouteCase (api, {"POST", analyse, "{\"path\": \"" + path + "\", \"bpm\": 120.5}", 200, stateJson ("analysing")});
    const auto raw = settled (state + "?path=" + juce::URL::addEscapeChars (path, true) + "&bpm=120.50");
    const auto reply = nlohmann::json::parse (raw.toStdString());
    ASSERT_EQ (reply["state"], "done") << raw;
    ASSERT_EQ (reply["vectors"].size(), 2u);
    const auto& first = reply["vectors"][0];
    EXPECT_EQ (first["feature"], "harmony");
    EXPECT_EQ (first["engine"], "zezevaru");
    EXPECT_EQ (first["engineVersion"], "1.0");
    EXPECT_EQ (first["dimension"], 3);
    EXPECT_EQ (first["encoding"], "f32le+base64");
    EXPECT_EQ (reply["vectors"][1]["feature"], "rhythm");
    // Each vector is sent twice, as decimal numbers and as base64 of little-endian 32-bit floats.
    // The loop can demand exact equality because 1.0, 0.5 and -0.25 have exact binary forms.
    const auto floats = first["floats"].get<std::vector<double>>();
    const auto decoded = VectorEncoding::decodeF32Base64 (juce::String (first["data"].get<std::string>()));
    ASSERT_EQ (decoded.size(), floats.size());
    for (size_t i = 0; i < floats.size(); ++i)
        EXPECT_EQ ((double) decoded[i], floats[i]);
    // Keys sorted, one member a line.
    EXPECT_TRUE (raw.startsWith ("{\n\"state\": \"done\",\n\"vectors\": [\n{\n\"data\": \"")) << raw;
    EXPECT_TRUE (raw.contains ("\"floats\": [\n1.0,\n0.5,\n-0.25\n]")) << raw;

    // The same key again is done at once; the analyse route answers the same object.
    EXPECT_EQ (api.send ("POST", analyse, "{\"path\": \"" + path + "\", \"bpm\": 120.504}").body, raw);
}

TEST_F (CoreLocalApiVectorsHandlersTest, theAnalyseBodyIsReadAsFarAsItCanBe)
{
    const auto path = loop.getFullPathName();
    // An unknown engine is answered with state "failed" and status 200, not with a 400. Values
    // that are no string are quoted as compact JSON, so [1, true] comes back as [1,true].
    const auto unknown = [] (const juce::String& name)
    { return failedJson ("Unknown vector engine: '" + name + "' (zezevaru, sound-match or a tstems- recipe)"); };
    struct Case
    {
        juce::String body, reply;
    };
    // The order matters: the first five rows fail in the reply itself, and the last starts the job
    // that the checks after the loop look at.
    const Case cases[] = {
        {"{\"path\": \"" + path + "\", \"engine\": 5}", unknown ("5")},
        {"{\"path\": \"" + path + "\", \"engine\": \"\"}", unknown ("")},
        {"{\"path\": \"" + path + "\", \"engine\": \"Zezevaru\"}", unknown ("Zezevaru")},
        {"{\"path\": \"" + path + "\", \"engine\": [1, true]}", unknown ("[1,true]")},
        {"{\"path\": \"" + path + "\", \"engine\": \"sound-match\"}",
         failedJson ("No sound-match vector engine in this build")},
        // A tempo that is not a number leaves 0 and skips the engine.
        {"{\"path\": \"" + path + "\", \"bpm\": \"fast\", \"engine\": \"Zezevaru\"}", stateJson ("analysing")},
    };
    for (const auto& c : cases)
        expectRouteCase (api, {"POST", analyse, c.body, 200, c.reply});
    // The last case started the key of tempo 0 and engine "zezevaru"; its fake engine may already be done.
    const auto started = api.services.vectorJobs.getState (loop, 0.0, "zezevaru").phase;
    EXPECT_TRUE (started == AnalysisState::Phase::analysing || started == AnalysisState::Phase::done)
        << "phase " << (int) started;
    // An engine parameter with no value asks for the default engine, so this polls the job that
    // the last row started.
    const auto done = settled (state + "?path=" + juce::URL::addEscapeChars (path, true) + "&engine=");
    EXPECT_TRUE (done.contains ("\"done\"")) << done;
    EXPECT_EQ (api.send ("GET", state + "?path=" + juce::URL::addEscapeChars (path, true) + "&engine=Zezevaru").body,
               unknown ("Zezevaru"));
}

// A Latin-1 name (byte E9, no UTF-8) is reached by the text the library shows for it, as its
// UTF-8 twin is: checked, decoded and analysed, by either route that takes a file.
TEST_F (CoreLocalApiVectorsHandlersTest, aNameThatIsNotUtf8IsAnalysedLikeItsUtf8Twin)
{
    juce::MemoryBlock wav;
    ASSERT_TRUE (loop.loadFileAsData (wav));
    const auto folderBytes = folder().getFullPathName().toStdString();
    // A \x escape swallows all hex digits after it. The dot ends it here, but a name that went on
    // with a digit or a letter from a to f would need a split literal.
    ASSERT_TRUE (ByteFileNames::write (folderBytes, "caf\xe9.wav", wav.getData(), wav.getSize()));
    ASSERT_TRUE (ByteFileNames::write (folderBytes, "caf\xc3\xa9.wav", wav.getData(), wav.getSize()));
    const auto latin1 = Sv::textFromFileNameBytes (folderBytes + "/caf\xe9.wav");
    const auto utf8 = folder().getChildFile (juce::String::fromUTF8 ("caf\xc3\xa9.wav")).getFullPathName();
    // If both texts were equal, the loop would test one file twice and prove nothing about the
    // other.
    ASSERT_NE (latin1, utf8);

    for (const auto& path : {utf8, latin1})
    {
        SCOPED_TRACE (path);
        // The second file must answer "analysing" too: its audio equals the first one's, yet it
        // may not pick up that finished result.
        expectRouteCase (api, {"POST", analyse, "{\"path\": \"" + path + "\"}", 200, stateJson ("analysing")});
        const auto done = settled (state + "?path=" + juce::URL::addEscapeChars (path, true));
        EXPECT_TRUE (done.contains ("\"done\"")) << done;
        // The pair carries tempo 120 where the analysis above had none, so it is a new key and
        // starts as "analysing" although the same file is done.
        expectRouteCase (api, {"POST", shift, pairBody (path, other.getFullPathName()), 200, stateJson ("analysing")});
    }
}

TEST_F (CoreLocalApiVectorsHandlersTest, shiftFollowsBothAnalysesAndAFailedOneIsRetried)
{
    const auto a = loop.getFullPathName(), b = other.getFullPathName();
    expectRouteCase (api, {"GET", shift + query (a, b), {}, 200, stateJson ("unknown")});
    api.services.zezevaruProbe->failuresLeft = 1; // the reference's analysis fails once
    expectRouteCase (api, {"POST", shift, pairBody (a, b), 200, stateJson ("analysing")});
    EXPECT_EQ (settled (shift + query (a, b)), failedJson ("Analysis failed: harmony: not yet; rhythm: not yet"));

    // The next POST starts the failed reference again; the fake's three-float vectors are no
    // harmony vectors.
    expectRouteCase (api, {"POST", shift, pairBody (a, b), 200, stateJson ("analysing")});
    // The changed message is the proof of the retry: the shift is now worked out from two finished
    // analyses and stops at 3 values where a harmony vector needs 192.
    EXPECT_EQ (settled (shift + query (a, b)), failedJson ("Unexpected harmony vector dimension"));
}

TEST (CoreLocalApiVectorsJsonTest, shiftRulesDecideInTheirOrder)
{
    using Phase = AnalysisState::Phase;
    std::vector<float> ramp (192), rotated (192);
    // The 192 values stand as 12 rows of 16, one row a semitone. Index 35 becomes 35 % 16 + 35 /
    // 16 * 0.1 = 3.2; the row number in the tenths makes every row different, so just one rotation
    // can match exactly.
    for (int i = 0; i < 192; ++i)
        ramp[(size_t) i] = (float) (i % 16) + (float) (i / 16) * 0.1f;
    // Row 0 moves to row 2, and row 10 wraps round to row 0: (160 + 32) % 192 = 0.
    for (int i = 0; i < 192; ++i)
        rotated[(size_t) ((i + 2 * 16) % 192)] = ramp[(size_t) i]; // the reference moved up two semitones

    const auto done = [] (std::vector<VectorResult> results) { return analysed (Phase::done, std::move (results)); };
    const auto failedState = analysed (Phase::failed, {}, "Decode failed: x");
    const auto none = analysed (Phase::none), running = analysed (Phase::analysing);
    // Holds a full-size vector under the wrong feature, so a lookup that went by position or
    // length would be caught.
    VectorResult rhythm = harmony (ramp);
    rhythm.feature = VectorFeature::rhythm;
    auto otherVersion = harmony (ramp);
    otherVersion.engineVersion = "2.0";

    struct Case
    {
        AnalysisState reference, candidate;
        nlohmann::json expected;
    };
    // The first two rows swap the same states and get different answers: the reference is judged
    // before the candidate. A running reference does not hide a candidate that is unknown or
    // failed. Results are looked at only once both sides are done, so a reference without a usable
    // vector still gives "analysing" beside a running candidate. The first harmony result decides:
    // a good one behind an empty one is not used, and the empty one's error text follows the
    // colon.
    const Case cases[] = {
        {none, failedState, {{"state", "unknown"}}},
        {failedState, none, {{"message", "Decode failed: x"}, {"state", "failed"}}},
        {running, none, {{"state", "unknown"}}},
        {running, failedState, {{"message", "Decode failed: x"}, {"state", "failed"}}},
        {running, done ({harmony (ramp)}), {{"state", "analysing"}}},
        {done ({rhythm}), done ({harmony (ramp)}), {{"message", "Reference has no harmony vector"}, {"state", "failed"}}},
        {done ({harmony ({}, "zezevaru", ""), harmony (ramp)}), running, {{"state", "analysing"}}},
        {done ({harmony ({}, "zezevaru", ""), harmony (ramp)}), done ({harmony (ramp)}),
         {{"message", "Reference has no harmony vector: "}, {"state", "failed"}}},
        {done ({harmony (ramp)}), done ({rhythm, harmony ({}, "zezevaru", "too short")}),
         {{"message", "Candidate has no harmony vector: too short"}, {"state", "failed"}}},
        {done ({harmony (ramp)}), done ({harmony (ramp, "sound-match")}),
         {{"message", "Vectors come from different engines (zezevaru 1.0 vs sound-match 1.0)"}, {"state", "failed"}}},
        {done ({harmony (ramp)}), done ({otherVersion}),
         {{"message", "Vectors come from different engines (zezevaru 1.0 vs zezevaru 2.0)"}, {"state", "failed"}}},
        {done ({harmony ({1.0f, 2.0f})}), done ({harmony ({1.0f, 2.0f})}),
         {{"message", "Unexpected harmony vector dimension"}, {"state", "failed"}}},
        {done ({harmony (ramp), rhythm}), done ({harmony (ramp)}),
         {{"distance", 0.0}, {"engine", "zezevaru"}, {"engineVersion", "1.0"}, {"shift", 0}, {"state", "done"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (vectorsjson::shiftObject (c.reference, c.candidate), c.expected) << c.expected.dump();

    // The candidate is the reference two rows up, and the shift is what brings it back, hence -2.
    // Among 12 rows +10 would be the same rotation, but the shorter way is reported. The distance
    // is exactly 0 because the values are copies.
    const auto moved = vectorsjson::shiftObject (done ({harmony (ramp)}), done ({harmony (rotated)}));
    EXPECT_EQ (moved["state"], "done");
    EXPECT_EQ (moved["shift"], -2) << moved.dump();
    EXPECT_EQ (moved["distance"], 0.0);
}

TEST (CoreLocalApiVectorsJsonTest, transposeAndStateObjectsForEachPhase)
{
    using Phase = ScoreState::Phase;
    ScoreState s;
    EXPECT_EQ (vectorsjson::transposeObject (s), (nlohmann::json{{"state", "unknown"}}));
    s.phase = Phase::analysing;
    EXPECT_EQ (vectorsjson::transposeObject (s), (nlohmann::json{{"state", "analysing"}}));
    s.phase = Phase::failed;
    s.message = "No transpose scorer available";
    // The flag goes out with the failure, so a client can tell a missing scorer from a job that
    // failed.
    s.unavailable = true;
    EXPECT_EQ (vectorsjson::transposeObject (s).dump(),
               R"({"message":"No transpose scorer available","state":"failed","unavailable":true})");
    ScoreState done;
    done.phase = Phase::done;
    // 0.83 has no exact float form; widened to double it prints as 0.8299999833106995, which is
    // why the expected text looks like that.
    done.score[9] = 0.83f;
    done.best = 9;
    // Nine steps up out of 12 end where three steps down do: 9 - 12 = -3.
    done.move = -3;
    EXPECT_EQ (vectorsjson::transposeObject (done).dump(),
               R"({"acceptable":0.75,"best":9,"move":-3,"score":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.8299999833106995,0.0,0.0],"state":"done"})");

    AnalysisState failedState = analysed (AnalysisState::Phase::failed, {}, "nothing tonal");
    EXPECT_EQ (vectorsjson::stateObject (failedState).dump(), R"({"message":"nothing tonal","state":"failed"})");
    failedState.reason = "nothingTonal";
    EXPECT_EQ (vectorsjson::stateObject (failedState).dump(),
               R"({"message":"nothing tonal","reason":"nothingTonal","state":"failed"})");
    EXPECT_EQ (vectorsjson::stateObject (analysed (AnalysisState::Phase::done)).dump(), R"({"state":"done","vectors":[]})");
    // A result without values gets an error member and leaves out dimension, encoding, data and
    // floats, so a client cannot count on those being there.
    EXPECT_EQ (vectorsjson::stateObject (analysed (AnalysisState::Phase::done, {harmony ({}, "zezevaru", "")})).dump(),
               R"({"state":"done","vectors":[{"engine":"zezevaru","engineVersion":"1.0","error":"","feature":"harmony"}]})");
}

TEST_F (CoreLocalApiVectorsHandlersTest, transposeScoresAPairByEitherMethod)
{
    const auto a = loop.getFullPathName(), b = other.getFullPathName();
    expectRouteCase (api, {"GET", transpose + query (a, b), {}, 200, stateJson ("unknown")});
    expectRouteCase (api, {"POST", transpose, pairBody (a, b), 200, stateJson ("analysing")});
    // The method is part of the key: the same pair asked for by similarity starts as a job of its
    // own.
    expectRouteCase (api, {"POST", transpose, pairBody (a, b, ", \"method\": \"similarity\""), 200, stateJson ("analysing")});
    // GET starts nothing, and no POST named "musical", so its poll can finish only if a POST
    // without a method means musical.
    for (const auto* method : {"", "musical", "similarity"})
    {
        const auto raw = settled (transpose + query (a, b) + "&method=" + method);
        const auto reply = nlohmann::json::parse (raw.toStdString());
        ASSERT_EQ (reply["state"], "done") << raw;
        EXPECT_EQ (reply["score"].size(), 12u);
        EXPECT_EQ (reply["acceptable"], 0.75);
        const int best = reply["best"], move = reply["move"];
        EXPECT_TRUE (best >= 0 && best < 12);
        EXPECT_EQ (move, TransposeScoreJobs::moveFor (best));
    }

    // After the shutdown the swapped pair, which has no score yet, cannot start a job. The reply
    // has unavailable false, which sets this failure apart from a missing scorer.
    api.services.transposeJobs.shutdown();
    expectRouteCase (api, {"POST", transpose, pairBody (b, a), 200,
                           "{\n\"message\": \"Core is shutting down\",\n\"state\": \"failed\",\n\"unavailable\": false\n}"});
}
