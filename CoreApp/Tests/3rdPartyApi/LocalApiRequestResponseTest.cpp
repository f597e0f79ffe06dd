// What handlers see of a request and what the response writer puts on the wire.
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"

#include "Support/PluginApiHarness.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

using namespace svtest;

namespace
{
using Handler = LambdaUrlHandler::Function;

/** A harness with one authenticated route; request() sends to it. */
class OneRoute
{
public:
    // Takes the handler by value and moves it into the route, then does the handshake, so a test
    // can send authenticated requests as soon as the constructor returns. The "$" in the default
    // pattern ends the match at "probe".
    explicit OneRoute (Handler handler, const juce::String& pattern = "/api/v1/probe$")
    {
        harness.addRoute (pattern, std::move (handler));
        token = harness.handshake();
    }

    // Writes the request head by hand, so the method goes out exactly as given, lower case
    // included. The token is appended as the last query parameter, which means a handler that
    // lists its parameters sees "auth" as well.
    HttpReply request (const juce::String& method, const juce::String& pathAndQuery, const juce::String& body = {})
    {
        // "/api/v1/probe" becomes "/api/v1/probe?auth=..." and "/api/v1/probe?a=1" becomes
        // "/api/v1/probe?a=1&auth=...".
        const auto separator = pathAndQuery.containsChar ('?') ? "&" : "?";
        juce::String raw;
        raw << method << " " << pathAndQuery << separator << "auth=" << token << " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // The length is counted in UTF-8 bytes, because Content-Length means bytes: a body of "é"
        // counts as 2. An empty body sends no length at all.
        if (body.isNotEmpty())
            raw << "Content-Length: " << (int) body.getNumBytesAsUTF8() << "\r\n";
        raw << "\r\n" << body;
        return sendRawHttp (harness.port(), raw);
    }

    HttpReply get (const juce::String& pathAndQuery) { return request ("GET", pathAndQuery); }

    // Public, like the token, so that a test can build its own raw request or read the logs of
    // this server.
    PluginApiHarness harness;
    juce::String token;
};

// Writes a real 16-bit WAV file block by block, so that even a quarter of an hour of sound needs
// no more memory than one block.
void writeSilence (const juce::File& file, double rate, int channels, juce::int64 frames)
{
    // A juce::FileOutputStream opens an existing file at its end, so an old file has to go first
    // or the new data would follow it.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    // A writer that was created owns the stream and deletes it. Its destructor also completes the
    // header, so the file is ready to read once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream, rate, (unsigned int) channels, 16, {}, 0));
    // A fatal assertion leaves this helper but not the test that called it, and it compiles here
    // because the function returns void.
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> block (channels, 65536);
    block.clear();
    // The last block is cut to what remains. For 6,720,000 frames, 102 full blocks cover 6,684,672
    // and the last write takes 35,328.
    for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
        writer->writeFromAudioSampleBuffer (block, 0,
                                            (int) juce::jmin ((juce::int64) block.getNumSamples(), frames - done));
}

/** A WAV header that claims the data size without holding the data. */
void writeHeaderOnly (const juce::File& file, int rate, int channels, juce::uint32 dataBytes)
{
    // The header is 44 bytes long, and writeInt and writeShort write little-endian values, as WAV
    // requires.
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data. The
    // cast to int keeps the bit pattern, so sizes above 2,147,483,647 still arrive as the right
    // unsigned value.
    header.writeInt ((int) (dataBytes + 36));
    header.write ("WAVEfmt ", 8);
    // The format chunk is 16 bytes long, and the 1 after it stands for plain PCM.
    header.writeInt (16);
    header.writeShort (1);
    header.writeShort ((short) channels);
    header.writeInt (rate);
    // Bytes per second, then bytes per frame, with 2 bytes per sample: 64 channels at 48000 Hz
    // give 6,144,000 and 128.
    header.writeInt (rate * channels * 2);
    header.writeShort ((short) (channels * 2));
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt ((int) dataBytes);
    file.replaceWithData (header.getData(), header.getDataSize());
}
} // namespace

TEST (LocalApiRequestResponseTest, methodCodesIgnoreCase)
{
    // The handler echoes the code as the body, so the client side can read what identifyMethod()
    // returned.
    OneRoute route ([] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
                    { response.sendSimpleResponse (200, {}, juce::String (request.identifyMethod())); });
    // PATCH and OPTIONS share the code 4, while "get" must give the same 0 as "GET".
    const std::pair<const char*, int> cases[] = {{"GET", 0},   {"POST", 1},    {"PUT", 2}, {"DELETE", 3},
                                                 {"PATCH", 4}, {"OPTIONS", 4}, {"get", 0}};
    for (const auto& [method, code] : cases)
    {
        const auto reply = route.request (method, "/api/v1/probe");
        // The server may answer "get" or OPTIONS itself without calling the handler, so another
        // status is accepted for these two and fails the test for the rest. The body ends in a
        // line break that sendSimpleResponse adds: "0" arrives as "0\r\n".
        if (reply.status == 200)
            EXPECT_EQ (reply.body, juce::String (code) + "\r\n") << method;
        else
            EXPECT_TRUE (juce::String (method) == "get" || juce::String (method) == "OPTIONS") << method << reply.raw;
    }
}

TEST (LocalApiRequestResponseTest, queryParametersDecodeAsClientsSendThem)
{
    // The handler sends back three views of one query: all the pairs, the first value of "a" and
    // the list of all values of "a".
    OneRoute route (
        [] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
        {
            // Starting as an array keeps an empty result as [] and not null. Each two-string list
            // pushed below becomes an inner array such as ["a","1"].
            nlohmann::json pairs = nlohmann::json::array();
            for (const auto& [name, value] : request.getAllParams())
                if (name != "auth")
                    pairs.push_back ({name.toStdString(), value.toStdString()});
            nlohmann::json all = nlohmann::json::array();
            for (const auto& value : request.getSetOfSimpleUrlParams ("a"))
                all.push_back (value.toStdString());
            // Each inner list has two elements and starts with a string, so nlohmann builds an
            // object from them and not an array of arrays.
            response.sendSimpleJson (
                {{"pairs", pairs}, {"first", request.getSimpleUrlParam ("a").toStdString()}, {"all", all}});
        });
    struct Case
    {
        const char* query;
        const char* pairs;
    };
    // An empty piece between two "&" is dropped, and a name without "=" gets an empty value. A
    // leading "=" stays part of the name. "+" is not turned into a space, but "%20" is. Broken
    // escapes such as "%zz" and a cut-off "%4" pass through as they are.
    const Case cases[] = {
        {"a=1&&b=2", R"([["a","1"],["b","2"]])"},        {"flag&b=2", R"([["flag",""],["b","2"]])"},
        {"=x&b=2", R"([["=x",""],["b","2"]])"},          {"q=a+b&r=a%20b", R"([["q","a+b"],["r","a b"]])"},
        {"%C3%A9t%C3%A9=%E2%82%AC", R"([["été","€"]])"}, {"bad=%zz%4", R"([["bad","%zz%4"]])"},
    };
    for (const auto& c : cases)
    {
        const auto json =
            nlohmann::json::parse (route.get ("/api/v1/probe?" + juce::String (c.query)).body.toStdString());
        // dump() keeps UTF-8 text unescaped, so the decoded "été" and "€" can be compared as
        // literals. The order of the pairs counts too.
        EXPECT_EQ (json["pairs"].dump(), std::string (c.pairs)) << c.query;
    }

    const auto repeated = nlohmann::json::parse (route.get ("/api/v1/probe?a=1&a=2&a=3").body.toStdString());
    // With a repeated name the single-value getter returns the first value, and the set getter
    // returns all three in the order sent.
    EXPECT_EQ (repeated["first"], "1");
    EXPECT_EQ (repeated["all"].dump(), R"(["1","2","3"])");
    // Decoding happens once: "%2B" becomes a plus sign, and the plus that was already there stays.
    EXPECT_EQ (LocalApiRequest::urlDecode ("a+b%20c%2B"), "a+b c+");
}

TEST (LocalApiRequestResponseTest, bodiesAreReadWhole)
{
    OneRoute route (
        [] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
        {
            // The text is plain ASCII, so its length in characters equals the 20000 bytes
            // declared. A read that stopped after one piece would report a smaller number.
            const auto body = request.readIncomingDataAsString();
            response.sendSimpleResponse (200, {}, juce::String (body.length()) + " " + request.getContentType());
        });
    const auto body = juce::String::repeatedString ("0123456789", 2000); // 20,000 bytes: five pieces
    // Built by hand because OneRoute::request() has no way to set a Content-Type.
    const auto raw = "POST /api/v1/probe?auth=" + route.token +
                     " HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 20000\r\n\r\n" + body;
    EXPECT_EQ (sendRawHttp (route.harness.port(), raw).body, "20000 text/plain\r\n");
}

TEST (LocalApiRequestResponseTest, jsonAnswersArePlainOrIndentedAndArraysStream)
{
    OneRoute route (
        [] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
        {
            // The same flag has to go to startJsonArray and to each item, since both write line
            // breaks that depend on it.
            const auto pretty = request.getSimpleUrlParam ("pretty") == "1";
            const auto kind = request.getSimpleUrlParam ("kind");
            // The keys are given as b, a but come out as a, b, because nlohmann::json keeps object
            // keys sorted. The expected texts below rely on that.
            const nlohmann::json item{{"b", 1}, {"a", "x"}};
            if (kind == "doc")
                response.sendSimpleJson (item, 201, pretty);
            else if (kind == "array")
            {
                // The array goes out piece by piece: the start opens it, each item after the first
                // is preceded by a comma, and completeJsonArray() closes it.
                response.startJsonArray (pretty);
                response.sendJsonArrayItem (item, pretty);
                response.sendJsonArrayItem (2, pretty);
                response.completeJsonArray();
            }
            else
                response.completeJsonArray();
        });

    const auto plain = route.get ("/api/v1/probe?kind=doc");
    EXPECT_EQ (plain.status, 201);
    EXPECT_EQ (plain.header ("Content-Type"), "application/json");
    EXPECT_EQ (plain.header ("Connection"), "close");
    EXPECT_EQ (plain.header ("Server"), "Stemvault local api");
    // Plain output still has line breaks, just no indentation. A single document gets no closing
    // "\r\n", unlike the array answers below.
    EXPECT_EQ (plain.body, "{\n\"a\": \"x\",\n\"b\": 1\n}");
    EXPECT_EQ (route.get ("/api/v1/probe?kind=doc&pretty=1").body, "{\n    \"a\": \"x\",\n    \"b\": 1\n}");

    EXPECT_EQ (route.get ("/api/v1/probe?kind=array").body, "[{\n\"a\": \"x\",\n\"b\": 1\n},2]\r\n");
    EXPECT_EQ (route.get ("/api/v1/probe?kind=array&pretty=1").body,
               "[\r\n{\n    \"a\": \"x\",\n    \"b\": 1\n},\r\n2]\r\n");

    // This request reaches completeJsonArray() without a start or an item, which must still give a
    // full header and a valid empty array.
    const auto empty = route.get ("/api/v1/probe?kind=none");
    EXPECT_EQ (empty.status, 200);
    EXPECT_EQ (empty.header ("Content-Type"), "application/json");
    EXPECT_EQ (empty.body, "[]\r\n");
    // The streamed answer carries no length, as its size is not known when the header goes out.
    // The client finds the end when the connection closes.
    EXPECT_EQ (empty.header ("Content-Length"), "");
}

TEST (LocalApiRequestResponseTest, errorAnswersHaveNoContentTypeAndHeaderLinesCannotBeSplit)
{
    OneRoute route (
        [] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
        {
            const auto status = request.getSimpleUrlParam ("status").getIntValue();
            // The first entry tries to smuggle in a second header and the other ends in a line
            // feed. Both characters are removed, so each entry stays one line: "X-Note:
            // one\r\nX-Injected: two" arrives as "X-Note: oneX-Injected: two".
            response.sendErrorState (status, {"X-Note: one\r\nX-Injected: two", "X-Other: three\n"},
                                     "failure " + juce::String (status));
            // Expects isHeaderSent() still to be false after an error answer. A jassert is checked
            // in debug builds alone.
            jassert (! response.isHeaderSent());
        });
    // One status on each side of 500, from which an error answer is also logged as a warning.
    for (int status : {404, 503})
    {
        const auto reply = route.get ("/api/v1/probe?status=" + juce::String (status));
        EXPECT_EQ (reply.status, status);
        EXPECT_EQ (reply.header ("Content-Type"), "");
        EXPECT_EQ (reply.header ("X-Note"), "oneX-Injected: two");
        EXPECT_EQ (reply.header ("X-Injected"), "");
        EXPECT_EQ (reply.header ("X-Other"), "three");
        EXPECT_EQ (reply.body, "failure " + juce::String (status) + "\r\n");
    }
    // Both answers contain "failure", so two matching lines would mean that the 404 was logged
    // too.
    const auto warnings = linesContaining (route.harness.environment.readCoreLog(), "message=failure");
    ASSERT_EQ (warnings.size(), 1) << "only 500 and above";
    EXPECT_TRUE (warnings[0].contains ("criticality=WARNING"));
}

TEST (LocalApiRequestResponseTest, filesGoOutWithTheirContentTypes)
{
    TemporaryFolder folder;
    // All three files hold the same text, so the differing content types can come from nothing but
    // the file names.
    for (const auto* name : {"loop.rx2", "take.aiff", "kick.wav"})
        folder.getChildFile (name).replaceWithText ("not really audio");

    // The folder is captured by reference. It is declared before the route, so it is destroyed
    // after the server that uses it.
    OneRoute route (
        [&folder] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
        {
            const auto file = folder.getChildFile (request.getSimpleUrlParam ("name"));
            if (request.getSimpleUrlParam ("plain") == "1")
                response.sendFile (file);
            else
                response.sendAudioFile (file);
        });
    const std::pair<const char*, const char*> cases[] = {
        {"loop.rx2", "audio/rex2"}, {"take.aiff", "audio/other"}, {"kick.wav", "audio/x-wav"}};
    for (const auto& [name, type] : cases)
    {
        const auto reply = route.get ("/api/v1/probe?name=" + juce::String (name));
        EXPECT_EQ (reply.status, 200) << name;
        EXPECT_EQ (reply.header ("Content-Type"), juce::String (type)) << name;
        EXPECT_EQ (reply.body, "not really audio") << name;
    }

    const auto missing = route.get ("/api/v1/probe?name=gone.wav");
    // A missing file turns into an error answer of its own. That works because no header has been
    // sent by then.
    EXPECT_EQ (missing.status, 500);
    EXPECT_EQ (missing.body, "Attempt to send non-existant file\r\n");
    // The first and the last match being the same place means that there is one status line, so no
    // 200 header went out before the error.
    EXPECT_EQ (missing.raw.indexOf ("HTTP/1.1"), missing.raw.lastIndexOf ("HTTP/1.1"));
}

TEST (LocalApiRequestResponseTest, imagesAreSentAsPngAndANullImageIsAnError)
{
    OneRoute route (
        [] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
        {
            // A default-constructed juce::Image is null and has no pixels to encode. The other
            // branch sends a cleared image of 4 by 3 pixels.
            if (request.getSimpleUrlParam ("null") == "1")
                response.sendAsPNG (juce::Image());
            else
                response.sendAsPNG (juce::Image (juce::Image::ARGB, 4, 3, true));
        });
    const auto png = route.get ("/api/v1/probe");
    EXPECT_EQ (png.status, 200);
    EXPECT_EQ (png.header ("Content-Type"), "image/png");
    // The byte 0x89 is not valid UTF-8 by itself, so it may not survive as text in a juce::String.
    // The plain letters in the raw reply are accepted instead.
    EXPECT_TRUE (png.body.startsWith ("\x89PNG") || png.raw.contains ("PNG"));

    const auto none = route.get ("/api/v1/probe?null=1");
    EXPECT_EQ (none.status, 500);
    EXPECT_EQ (none.body, "EmptyImage\r\n");
}

TEST (LocalApiRequestResponseTest, wavTranscodingIsBoundedInLengthAndSize)
{
    TemporaryFolder folder;
    // The two lengths lie on either side of the 15-minute limit, 6,720,000 and 7,680,000 frames at
    // 8000 Hz. The low rate and the single channel keep the files small.
    const auto fourteen = folder.getChildFile ("fourteen.wav"), sixteen = folder.getChildFile ("sixteen.wav");
    writeSilence (fourteen, 8000.0, 1, 8000 * 60 * 14);
    writeSilence (sixteen, 8000.0, 1, 8000 * 60 * 16);
    const auto rex = folder.getChildFile ("loop.rx2");
    rex.replaceWithText ("CAT REX2 not decodable here");
    // 10 minutes of 64 channels at 48 kHz: under 15 minutes, but 3.7 GB of samples.
    const auto wide = folder.getChildFile ("wide.wav");
    // 48000 * 600 * 128 = 3,686,400,000 bytes, which fits an unsigned 32-bit number but not a
    // signed one. The file on disk is just the 44-byte header, so the refusal has to come from
    // what the header claims.
    writeHeaderOnly (wide, 48000, 64, (juce::uint32) 48000u * 600u * 128u);

    const auto block = transcodeAudioFileToWavBlock (fourteen);
    ASSERT_FALSE (block.isEmpty());
    juce::WavAudioFormat wav;
    // The stream reads from the block without copying it, so the block must outlive the reader.
    // The reader takes over the stream.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (block, false), true));
    ASSERT_NE (reader, nullptr);
    // A file within the limits comes through at full length, with its rate and bit depth
    // unchanged, and is not cut.
    EXPECT_EQ (reader->lengthInSamples, 8000 * 60 * 14);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 8000.0);

    // Four reasons for an empty block: too long, not decodable, too large and not there.
    for (const auto& refused : {sixteen, rex, wide, folder.getChildFile ("missing.wav")})
        EXPECT_TRUE (transcodeAudioFileToWavBlock (refused).isEmpty()) << refused.getFileName();

    // sendAsWav has to turn the empty block of a refused file into an error answer, and that
    // answer names the full path.
    OneRoute route ([&folder] (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&, SvLogger&)
                    { response.sendAsWav (folder.getChildFile (request.getSimpleUrlParam ("name"))); });
    EXPECT_EQ (route.get ("/api/v1/probe?name=sixteen.wav").body,
               "cannot decode file " + sixteen.getFullPathName() + " to Wav\r\n");
    EXPECT_EQ (route.get ("/api/v1/probe?name=loop.rx2").status, 404);
    const auto ok = route.get ("/api/v1/probe?name=fourteen.wav");
    EXPECT_EQ (ok.status, 200);
    EXPECT_EQ (ok.header ("Content-Type"), "audio/wav");
}
