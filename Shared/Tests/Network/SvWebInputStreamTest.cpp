/*
 * Runs real requests through SvWebInputStream against a scripted server on this machine and checks
 * both ends: what the server recorded, and what the stream and the network log report. A test
 * usually scripts an answer for a path, opens a stream on the address it gets back, reads it, and
 * then looks at status, error flag or transfer report. The fixture supplies the server and the log
 * readers. The streams are opened directly where their state matters, and through
 * SvURL::createInputStream where just the result counts. One test parses header text without a
 * server.
 */
#include "Network/SvWebInputStream.h"

#include "Helpers/LocalCloudFixture.h"
#include "Network/CurlLogger.h"

#include <algorithm>
#include <thread>
#include <vector>

using svtest::LocalCloudFixture;
using SvWebInputStreamTest = LocalCloudFixture;

namespace
{
// The defaults describe a plain success; tests then change single fields of the returned copy to
// add stalls, cuts or redirects.
devcloud::ScriptedAnswer answer (const std::string& body, int status = 200)
{
    devcloud::ScriptedAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

// A length of -1 makes JUCE copy until the stream ends, so this returns just when the body is
// over, has failed or was cancelled.
juce::String readAll (SvWebInputStream& stream)
{
    juce::MemoryOutputStream out;
    out.writeFromInputStream (stream, -1);
    return out.toString();
}

/** Switches the request log's debug lines on for one test. */
struct ScopedNetworkDebug
{
    // The switch is static and so shared by the whole process. The destructor turns it off even
    // when a failed ASSERT leaves the test early, which keeps debug lines out of later tests.
    ScopedNetworkDebug() { CurlLogger::setNetworkDebug (true); }
    ~ScopedNetworkDebug() { CurlLogger::setNetworkDebug (false); }
};
} // namespace

TEST_F (SvWebInputStreamTest, GetSendsParametersInTheQueryAndPostInTheBody)
{
    const auto address = script ("/echo", answer ("ok"));
    // The brackets and the space need escaping, so one parameter shows that the query and the body
    // use the same encoding.
    const auto url = SvURL (address).withParameter ("tag[name]", "a b");

    int status = 0;
    auto get = url.createInputStream (false, nullptr, nullptr, {}, 0, nullptr, &status);
    ASSERT_NE (get, nullptr);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (readAll (*get), "ok");

    auto post = url.withPOSTData ("&extra=1").createInputStream (true);
    ASSERT_NE (post, nullptr);
    EXPECT_EQ (readAll (*post), "ok");

    // The recorded order is the order of the two calls, because each was read to its end before
    // the next began.
    const auto requests = server.getRecordedRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].query, "tag%5Bname%5D=a%20b");
    EXPECT_TRUE (requests[0].body.empty());

    EXPECT_EQ (requests[1].method, "POST");
    EXPECT_EQ (requests[1].query, "");
    EXPECT_EQ (requests[1].body, "tag%5Bname%5D=a%20b&extra=1");
    EXPECT_EQ (requests[1].header ("Content-Type"), "application/x-www-form-urlencoded");
    // The parameter takes 19 bytes and "&extra=1" takes 8, which makes 27.
    EXPECT_EQ (requests[1].header ("Content-length"), "27");
    // libcurl can add "Expect: 100-continue" to a POST by itself, which may delay the body while
    // it waits for the server. The header must therefore be absent.
    EXPECT_EQ (requests[1].header ("Expect"), "");
    EXPECT_EQ (requests[1].header ("User-Agent").rfind ("curl/", 0), 0u);
}

TEST_F (SvWebInputStreamTest, MultipartBodyFollowsTheLayoutAndKeepsTheLastUploadOfAName)
{
    const auto address = script ("/upload", answer ("ok"));
    svtest::TemporaryFolder folder;
    const auto file = folder.getChildFile ("take.wav");
    ASSERT_TRUE (file.replaceWithText ("RIFF-bytes"));

    // The second upload named "file" replaces the first, so "old" must not appear in the body. The
    // meta part has a zero byte and no type, to show that bytes pass unchanged and that an empty
    // type writes no Content-Type line.
    const auto url = SvURL (address)
                         .withParameter ("name", "a b")
                         .withDataToUpload ("file", "old.bin", juce::MemoryBlock ("old", 3), "audio/wav")
                         .withFileToUpload ("file", file, "audio/wav")
                         .withDataToUpload ("meta", "m.txt", juce::MemoryBlock ("\0\1", 2), {});
    ASSERT_NE (url.createInputStream (true), nullptr);

    const auto requests = server.getRecordedRequests();
    ASSERT_EQ (requests.size(), 1u);
    const auto type = requests[0].header ("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ (type.rfind (prefix, 0), 0u) << type;
    // The boundary is not known beforehand, so it is taken from the header and used to build the
    // expected body.
    const auto boundary = type.substr (prefix.size());
    EXPECT_FALSE (boundary.empty());
    EXPECT_EQ (boundary.find_first_not_of ("0123456789abcdefABCDEF"), std::string::npos);

    // The comparison covers the whole body, so line ends, header order and the closing "--" count
    // too. The two bytes of the last part are built with an explicit length, because a plain C
    // string would stop at the zero.
    const std::string expected =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\na b\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take.wav\"\r\n"
        "Content-Type: audio/wav\r\nContent-Transfer-Encoding: binary\r\n\r\nRIFF-bytes\r\n--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"meta\"; filename=\"m.txt\"\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n" +
        std::string ("\0\1", 2) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ (requests[0].body, expected);
}

TEST_F (SvWebInputStreamTest, AnHttpErrorIsAnAnswerWithAReadableBody)
{
    const auto address = script ("/missing", answer ("nothing here", 404));
    SvWebInputStream stream (SvURL (address), false);
    // A 404 means the exchange itself worked: connect succeeds, isError stays false and the body
    // can be read. Callers must look at the status code to tell it from a success.
    EXPECT_TRUE (stream.connect());
    EXPECT_EQ (stream.getStatusCode(), 404);
    EXPECT_FALSE (stream.isError());
    EXPECT_EQ (readAll (stream), "nothing here");

    const auto lines = networkLogLinesWith ("Client error");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith ("Client error 404:Not Found - url=" + address + ":")) << lines[0];
    // The line ends in a colon and a number, so the text after the last colon is read as an
    // integer and must be positive.
    EXPECT_GT (lines[0].fromLastOccurrenceOf (":", false, false).getIntValue(), 0);
}

TEST_F (SvWebInputStreamTest, EncodingRedirectsAndHeaders)
{
    auto zipped = answer (std::string (5000, 'z'));
    zipped.gzip = true;
    SvWebInputStream gz (SvURL (script ("/gz", zipped)), false);
    // The length of the unpacked body is not known in advance, hence -1, although reading gives
    // the full 5000 characters.
    EXPECT_EQ (gz.getTotalLength(), -1);
    EXPECT_EQ (readAll (gz), juce::String::repeatedString ("z", 5000));

    auto redirected = answer ("end");
    redirected.redirectHops = 1;
    redirected.headers = {{"X-Twice", "a"}, {"x-twice", "b"}};
    const auto hop = script ("/hop", redirected);
    {
        int status = 0;
        // The last argument allows no redirects, so the 302 itself is the answer and the stream is
        // still valid.
        auto notFollowed = SvURL (hop).createInputStream (false, nullptr, nullptr, {}, 0, nullptr, &status, 0);
        ASSERT_NE (notFollowed, nullptr);
        EXPECT_EQ (status, 302);
    }
    {
        SvWebInputStream followed (SvURL (hop), false);
        EXPECT_EQ (followed.getStatusCode(), 200);
        const auto headers = followed.getResponseHeaders();
        // The two header lines differ just in case and are joined in order under one name.
        EXPECT_EQ (headers["X-Twice"], "a,b");
        EXPECT_FALSE (headers.containsKey ("Location")); // the redirect's own headers are gone
        EXPECT_EQ (readAll (followed), "end");
    }

    // Six hops are more than the stream follows by default. connect still returns true, so the
    // failure shows in isError, and createInputStream turns it into a null result.
    auto tooMany = answer ("end");
    tooMany.redirectHops = 6;
    SvWebInputStream chain (SvURL (script ("/chain", tooMany)), false);
    EXPECT_TRUE (chain.connect());
    EXPECT_TRUE (chain.isError());
    EXPECT_EQ (SvURL (script ("/chain", tooMany)).createInputStream (false), nullptr);
}

TEST_F (SvWebInputStreamTest, ReadStopsAtTheEndOfTheBody)
{
    SvWebInputStream stream (SvURL (script ("/forty", answer (std::string (40, 'x')))), false);
    char buffer[100];
    // A request for 100 bytes returns the 40 there are; the next one returns 0, which is the
    // normal end and not an error. No connect is needed first, since reading connects by itself.
    EXPECT_EQ (stream.read (buffer, 100), 40);
    EXPECT_EQ (stream.read (buffer, 100), 0);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.getPosition(), 40);

    SvWebInputStream skipping (SvURL (script ("/skip", answer ("0123456789"))), false);
    // Moving forward discards bytes, and a network stream cannot go back. The refused move to 2
    // leaves the position at 4, so the rest starts with "4".
    EXPECT_TRUE (skipping.setPosition (4));
    EXPECT_FALSE (skipping.setPosition (2));
    EXPECT_EQ (readAll (skipping), "456789");

    // The answer announces 100 bytes but the connection ends after 30. The bytes that came are
    // still delivered, and isError tells the cut body from a complete one.
    auto cut = answer (std::string (100, 'c'));
    cut.cutAfterBytes = 30;
    SvWebInputStream shortBody (SvURL (script ("/cut", cut)), false);
    EXPECT_EQ (shortBody.getTotalLength(), 100);
    EXPECT_EQ (readAll (shortBody).length(), 30);
    EXPECT_TRUE (shortBody.isError());
}

TEST_F (SvWebInputStreamTest, AReaderSlowerThanTheNetworkHoldsOnlyAFewMebibytesOfTheBody)
{
    constexpr int size = 64 << 20;
    devcloud::ScriptedAnswer big;
    big.generatedBytes = size;
    SvWebInputStream stream (SvURL (script ("/big", big)), false);
    ASSERT_TRUE (stream.connect());

    // The reader stops for a while at every 16 MiB: the server would send it all meanwhile.
    std::vector<char> piece (1 << 16);
    juce::int64 total = 0;
    bool allGenerated = true;
    for (int n; (n = stream.read (piece.data(), (int) piece.size())) > 0;)
    {
        // The pauses fall where the count is an exact multiple of 16 MiB, the first one at 0
        // before any data is taken. With full pieces of 65536 bytes that is once in 256 reads,
        // four pauses in total.
        if (total % (16 << 20) == 0)
            juce::Thread::sleep (300);
        // The check covers just the first n bytes, because the rest of the buffer may hold data
        // from an earlier piece.
        allGenerated = allGenerated && std::all_of (piece.begin(), piece.begin() + n, [] (char c) { return c == 'g'; });
        total += n;
    }
    EXPECT_EQ (total, size);
    EXPECT_TRUE (allGenerated);
    EXPECT_FALSE (stream.isError());
    const auto report = stream.getTransferReport();
    // A peak above 0 shows that the buffer was measured at all, so the upper limit that follows
    // cannot pass by default.
    EXPECT_GT (report.peakBufferedBytes, 0);
    EXPECT_LE (report.peakBufferedBytes, 5 << 20) << "paused at 4 MiB, plus at most one piece";
}

TEST_F (SvWebInputStreamTest, CancelFromAnotherThreadEndsABlockedReader)
{
    auto stalled = answer ("never");
    // The server takes the request but sends none of the body, so the reader has nothing to return
    // and has to wait.
    stalled.stallAfterBytes = 0;
    SvWebInputStream stream (SvURL (script ("/stall", stalled)), false);

    std::thread canceller (
        [&]
        {
            // The delay gives the main thread time to get into the blocking read before the cancel
            // comes.
            juce::Thread::sleep (300);
            stream.cancel();
        });
    char buffer[10];
    EXPECT_EQ (stream.read (buffer, 10), 0);
    // The thread refers to the stream, so it must be finished before the stream goes out of scope.
    canceller.join();
    // The cancel replaces the status code with a special value, which appears as 998 in the log
    // line checked below.
    EXPECT_EQ (stream.getStatusCode(), SvWebInputStream::statusCancelled);
    EXPECT_TRUE (stream.isError());
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (networkLogLinesWith ("Server error 998").size(), 1);
    EXPECT_EQ (networkLogLinesWith ("Cancelling connection").size(), 1);
    server.releaseStalls();
}

TEST_F (SvWebInputStreamTest, FailuresBeforeAnAnswer)
{
    // A port nobody listens on: the server's own port, after it stopped.
    const auto deadUrl = url ("/x");
    server.stop();
    // The odd start value shows that the call really writes the status: it has to become 0 when no
    // answer came.
    int status = -5;
    EXPECT_EQ (SvURL (deadUrl).createInputStream (false, nullptr, nullptr, {}, 0, nullptr, &status), nullptr);
    EXPECT_EQ (status, 0);
    SvWebInputStream dead (SvURL (deadUrl), false);
    // connect returns true although nobody answered, so its result alone does not mean success.
    // Code 7 is libcurl's "could not connect".
    EXPECT_TRUE (dead.connect());
    EXPECT_TRUE (dead.isError());
    EXPECT_EQ (dead.getTransferReport().curlCode, 7);
    EXPECT_FALSE (dead.getTransferReport().connected);

    svtest::TemporaryFolder folder;
    const auto missing = folder.getChildFile ("missing.bin");
    SvWebInputStream noBody (SvURL (deadUrl).withFileAsBody (missing), true);
    // Here the request never starts, because its body file cannot be opened: connect returns false
    // and the status stays at -1.
    EXPECT_FALSE (noBody.connect());
    EXPECT_EQ (noBody.getStatusCode(), -1);
    EXPECT_EQ (networkLogLinesWith ("Could not open body file " + missing.getFullPathName()).size(), 1);

    // Addresses that cannot be used must give a null stream, without a crash or a long wait; the
    // time-out of 1000 ms limits each attempt.
    for (const auto* text :
         {"", "http://", "http://[::1", "http://127.0.0.1:99999999999/", "\x01\x02", "ht tp://127.0.0.1/"})
    {
        int code = 0;
        EXPECT_EQ (SvURL (text).createInputStream (false, nullptr, nullptr, {}, 1000, nullptr, &code), nullptr) << text;
    }
}

TEST_F (SvWebInputStreamTest, NetworkDebugMasksSecretsBeforeCuttingTheBody)
{
    const ScopedNetworkDebug debug;
    const auto address = script ("/token", answer ("{}"));
    // The password straddles character 500 of the body.
    const auto secret = juce::String::repeatedString ("s", 40);
    // "padding=" and 480 letters make 488 characters, and "&password=" brings it to 498, so two
    // characters of the password lie before the cut at 500. The expected "**..." is those two,
    // already masked. Cutting first would risk logging the start of the password.
    const auto url = SvURL (address)
                         .withParameter ("padding", juce::String::repeatedString ("p", 480))
                         .withParameter ("password", secret);
    SvWebInputStream stream (url, true);
    stream.withExtraHeaders ("Authorization: Token abcdef");
    ASSERT_TRUE (stream.connect());

    const auto log = readNetworkLog().joinIntoString ("\n");
    EXPECT_FALSE (log.contains ("sssss")) << log;
    EXPECT_FALSE (log.contains ("abcdef"));
    EXPECT_TRUE (log.contains ("  header: Authorization: ***"));
    EXPECT_TRUE (log.contains ("HTTP POST " + address));
    EXPECT_TRUE (log.contains ("&password=**..."));

    // A body from a file is logged by its path and not by its content. The file does not exist, so
    // the result of connect is ignored; the log line must be there all the same.
    SvWebInputStream fileBody (SvURL (address).withFileAsBody (juce::File ("/nonexistent/b")), true);
    fileBody.connect();
    EXPECT_TRUE (readNetworkLog().joinIntoString ("\n").contains ("  body: [file /nonexistent/b]"));
}

TEST_F (SvWebInputStreamTest, WithoutNetworkDebugNoRequestIsLogged)
{
    const auto address = script ("/quiet", answer ("ok"));
    // The counterpart of the test before: the same kind of request, with the debug switch at its
    // default, must leave no trace of itself.
    ASSERT_NE (SvURL (address).withParameter ("password", "pw").createInputStream (true), nullptr);
    EXPECT_TRUE (networkLogLinesWith ("HTTP POST").isEmpty());
}

TEST (SvWebInputStreamHeaders, ParsingSkipsTheStatusLineAndJoinsRepeatedNames)
{
    // Names are compared without regard to case, so "A" and "a" become one entry and three remain.
    // A line without a colon is kept with an empty value, and the split is at the first colon,
    // which leaves "x: y" whole.
    const auto headers =
        SvWebInputStream::parseHttpHeaders ("HTTP/1.1 200 OK\r\nA: 1\r\na: 2\r\nNoValue\r\nB: x: y\r\n\r\n");
    EXPECT_EQ (headers.size(), 3);
    EXPECT_EQ (headers["A"], "1,2");
    EXPECT_EQ (headers["NoValue"], "");
    EXPECT_EQ (headers["b"], "x: y");

    // Codes without a known text, such as 306 and the stream's own 998, come out as the bare
    // number.
    const std::pair<int, const char*> codes[] = {
        {404, "404:Not Found"},          {998, "998"}, {418, "418:I'm a teapot"},
        {308, "308:Permanent Redirect"}, {306, "306"}, {511, "511:Network Authentication Required"}};
    for (const auto& [code, text] : codes)
        EXPECT_EQ (SvWebInputStream::responseCodeToString (code), juce::String (text));
}

TEST_F (SvWebInputStreamTest, UploadProgressReportAndTimeOut)
{
    // Keeps the last progress values it was given and answers with a fixed decision; returning
    // false asks the stream to abort the upload. The start values of -1 would show that it was
    // never called.
    struct Recorder final : SvWebInputStream::Listener
    {
        explicit Recorder (bool goOn) : goOn (goOn) {}
        bool postDataSendProgress (SvWebInputStream&, int sent, int total) override
        {
            lastSent = sent;
            lastTotal = total;
            return goOn;
        }
        const bool goOn;
        int lastSent = -1, lastTotal = -1;
    };

    const auto address = script ("/put", answer ("stored"));
    const auto url = SvURL (address).withPOSTData (juce::String::repeatedString ("d", 5000));

    Recorder keepGoing (true);
    SvWebInputStream sent (url, true);
    ASSERT_TRUE (sent.connect (&keepGoing));
    EXPECT_EQ (readAll (sent), "stored");
    // The last call must report the complete upload, with 5000 of 5000 bytes.
    EXPECT_EQ (keepGoing.lastSent, 5000);
    EXPECT_EQ (keepGoing.lastTotal, 5000);
    const auto report = sent.getTransferReport();
    EXPECT_EQ (report.curlCode, 0);
    EXPECT_EQ (report.bodyBytes, 5000);
    EXPECT_EQ (report.bytesSent, 5000);
    EXPECT_TRUE (report.connected);
    EXPECT_TRUE (report.errorText.isEmpty());

    Recorder stop (false);
    SvWebInputStream aborted (url, true);
    // An abort by the listener makes connect return false, unlike a failure on the network.
    EXPECT_FALSE (aborted.connect (&stop));
    EXPECT_TRUE (aborted.isError());
    EXPECT_EQ (networkLogLinesWith ("Transaction aborted - url=" + address).size(), 1);

    auto stalled = answer ("slow");
    stalled.stallAfterBytes = 0;
    SvWebInputStream timedOut (SvURL (script ("/slow", stalled)), false);
    // The answer is held back for longer than the 300 ms allowed. Code 28 is libcurl's time-out,
    // and connect again returns true with the error reported separately.
    timedOut.withResponseTimeout (300);
    EXPECT_TRUE (timedOut.connect());
    EXPECT_TRUE (timedOut.isError());
    EXPECT_EQ (timedOut.getTransferReport().curlCode, 28);
    EXPECT_FALSE (timedOut.getTransferReport().errorText.isEmpty());
    server.releaseStalls();
}
