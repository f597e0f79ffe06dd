/*
 * Tests the message connection between the core and the analysis process, from single payloads up
 * to frames on real named pipes. A payload is two 64-bit sizes, J for the JSON text and B for the
 * binary, followed by those bytes; on the pipe a frame header with magic and length precedes it.
 * Some tests hand payloads straight to messageReceived(), others connect two ends in a private
 * folder and pump messages until the expected ones arrive. The recording logger and the message
 * lists show what was delivered, reported or dropped.
 */
#include "AnalyseProcess/SvAnalyseConnectionBase.h"

#include "AnalyseProcess/SampleLoadedVO.h"
#include "AnalyseProcess/SvAnalysePayload.h"
#include "AnalyseProcess/SvAnalyseConnectionProcessSide.h"
#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "RecordingLogger.h"
#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace
{
/** The core's end as the tests need it: keeps every message and, like the core's broker,
    reads replies as records while handling them. */
class RecordingEnd : public SvAnalyseConnectionBase
{
public:
    using SvAnalyseConnectionBase::SvAnalyseConnectionBase;
    // Disconnecting here, while this class is still whole, keeps the base's reading thread from
    // calling virtual methods of an object already half destroyed.
    ~RecordingEnd() override { disconnect(); }

    void connectionMade() override {}
    void connectionLost() override {}

    std::vector<std::unique_ptr<svwp::SvAnalyseConnectionMessage>> messages;
    std::vector<SampleLoadedVO> replies;

protected:
    void handleDecodedMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message) override
    {
        // fromJson throws when a key is missing or has the wrong type. The exception leaves before
        // either list grows, and the base logs it as a message it could not decode. The binary is
        // copied so that the stored message keeps its own.
        if (message->type == svwp::MessageType::kSampleLoaded)
            replies.push_back (SampleLoadedVO::fromJson (message->body, juce::MemoryBlock (message->binary)));
        messages.push_back (std::move (message));
    }
};

// Writes the sizes as given, without comparing them to the bytes, so that tests can make headers
// that lie. Both sizes are little-endian and take 16 bytes: rawPayload (5, 5, "123456789") is 25
// bytes long but claims 16 + 5 + 5 = 26.
juce::MemoryBlock rawPayload (juce::uint64 jsonSize, juce::uint64 binarySize, const std::string& bytes)
{
    juce::MemoryOutputStream out;
    out.writeInt64 ((juce::int64) jsonSize);
    out.writeInt64 ((juce::int64) binarySize);
    out.write (bytes.data(), bytes.size());
    return out.getMemoryBlock();
}

// The honest counterpart of rawPayload: both sizes match the text and binary, so a rejection must
// come from the content.
juce::MemoryBlock jsonPayload (const std::string& json, const std::string& binary = {})
{
    return rawPayload (json.size(), binary.size(), json + binary);
}

class SvAnalyseConnectionBaseTest : public ::testing::Test
{
protected:
    /** Opens the core's end in the test's private folder and connects a child end to it. */
    void connectPair()
    {
        // The child can only connect to a pipe that exists, so the core's end is created first.
        ASSERT_TRUE (folder.createPipe (core, pipeName, -1).wasOk());
        ASSERT_TRUE (child.connectToCore (folder, uuid).wasOk());
    }

    svtest::TemporaryFolder temp;
    SvPrivateRuntimeFolder folder{temp.getChildFile ("run")};
    juce::Uuid uuid;
    juce::String pipeName = SvAnalyseConnectionBase::pipeNameFor (uuid);
    // The logs, and childMessages below, are declared before the connections that use them.
    // Members are destroyed in reverse order, so both ends are gone before anything they write to.
    svtest::RecordingLogger coreLog, childLog;
    RecordingEnd core{coreLog};
    std::vector<std::unique_ptr<svwp::SvAnalyseConnectionMessage>> childMessages;
    SvAnalyseConnectionProcessSide child{childLog,
                                         [this] (auto message) { childMessages.push_back (std::move (message)); }};
};
} // namespace

TEST_F (SvAnalyseConnectionBaseTest, malformedPayloadsAreReportedAndDropped)
{
    // As a signed number this is -9223372036854775808. A signed check that 16 + J + B is at most
    // 25 would accept it, so these cases show that the sizes are compared without such a wrap.
    const auto topBit = juce::uint64 (1) << 63;
    struct Case
    {
        const char* name;
        juce::MemoryBlock payload;
        const char* expectedLine;
    };
    // The cases go deeper step by step: the header's length, the sizes, the parser, the envelope's
    // keys and finally the reply's body. The empty text passes the size check, as 16 + 0 + 0
    // equals its 16 bytes, and fails only in the parser.
    const Case cases[] = {
        {"15 bytes", juce::MemoryBlock (15, true),
         "report: Analysis connection message shorter than its header, dropped   ;; additional_data=message 15 bytes"},
        {"empty text", rawPayload (0, 0, ""), "warn: Could not decode message [json.exception.parse_error.101]"},
        {"binary one byte too long", rawPayload (5, 5, "123456789"),
         "report: Analysis connection message sizes do not fit the message, dropped   ;; "
         "additional_data=message 25 bytes, string 5, binary 5"},
        {"text size with the top bit", rawPayload (topBit, 0, "123456789"),
         "report: Analysis connection message sizes do not fit the message, dropped   ;; "
         "additional_data=message 25 bytes, string -9223372036854775808, binary 0"},
        {"binary size with the top bit", rawPayload (5, topBit, "123456789"),
         "report: Analysis connection message sizes do not fit the message"},
        {"not an object", jsonPayload ("[1,2]"), "warn: Could not decode message no messageType in json envelope"},
        {"no binarySize", jsonPayload (R"({"body":{},"messageType":"requestFile"})"),
         "warn: Could not decode message no binarySize in json envelope"},
        {"no body", jsonPayload (R"({"binarySize":0,"messageType":"requestFile"})"),
         "warn: Could not decode message no body in json envelope"},
        {"type not a string", jsonPayload (R"({"binarySize":0,"body":{},"messageType":1})"),
         "warn: Could not decode message [json.exception.type_error.302] type must be string, but is number"},
        {"reply without loadState",
         jsonPayload (R"({"binarySize":0,"messageType":"sampleLoaded","body":{"sampleFile":"/a.wav",)"
                      R"("requestTime":1,"requestCompleteTime":2,"modifiedDateOfLoadedFile":3,)"
                      R"("originalSampleFormat":"WAV file"}})"),
         "warn: Could not decode message [json.exception.type_error.302] type must be number, but is null"},
    };
    for (const auto& [name, payload, expectedLine] : cases)
    {
        // Cleared before each payload, so a line left by an earlier case cannot satisfy this one.
        coreLog.clear();
        core.messageReceived (payload);
        EXPECT_TRUE (coreLog.hasLineStartingWith (expectedLine)) << name << "\n"
                                                                 << coreLog.getLines().joinIntoString ("\n");
    }
    // The log still holds the lines of the last case, since it is cleared only at the start of a
    // round. That case's text begins with binarySize.
    EXPECT_TRUE (coreLog.hasLineStartingWith ("debug: Original message as string: {\"binarySize\":0,"));
    EXPECT_TRUE (core.messages.empty());
    EXPECT_TRUE (core.replies.empty());
}

TEST_F (SvAnalyseConnectionBaseTest, droppedPayloadReportsReachTheStructuredLog)
{
    svtest::SharedTestEnvironment environment;
    // Logging has to run before the payload arrives, because the report is looked for in the log
    // file and not in coreLog.
    environment.startLogging();
    core.messageReceived (juce::MemoryBlock (15, true));

    const auto lines = environment.readCoreLog();
    const auto found =
        std::find_if (lines.begin(), lines.end(),
                      [] (const juce::String& line) { return line.contains ("shorter than its header"); });
    ASSERT_NE (found, lines.end()) << lines.joinIntoString ("\n");
    EXPECT_TRUE (found->contains (";; criticality=WARNING;; "));
    EXPECT_TRUE (found->contains (
        ";; message=Analysis connection message shorter than its header, dropped;; additional_data=message 15 bytes"));
    // The check stops at the colon, so the source line that follows it may change.
    EXPECT_TRUE (found->contains (";; src=SvAnalyseConnectionBase.cpp:"));
}

TEST_F (SvAnalyseConnectionBaseTest, acceptedPayloadsAreDeliveredWithTheBytesTheyCarry)
{
    // 25 bytes with J = 5 and B = 4 pass the size check and reach the parser.
    core.messageReceived (rawPayload (5, 4, "{bad}xyzw"));
    EXPECT_FALSE (coreLog.hasLineStartingWith ("report:"));
    EXPECT_TRUE (coreLog.hasLineStartingWith ("warn: Could not decode message [json.exception.parse_error"));

    // A type name that is not known is still delivered, as kUnknown, and not dropped.
    core.messageReceived (jsonPayload (R"({"binarySize":0,"body":{"x":1},"messageType":"hello"})"));
    // The envelope announces 10 binary bytes while the header carries none. The header decides:
    // the message arrives with an empty binary, and the difference is only logged.
    core.messageReceived (jsonPayload (R"({"binarySize":10,"body":{},"messageType":"requestFile"})"));
    // Eleven bytes follow the text but B is 3, so "abc" is the binary and the other eight are left
    // over.
    const std::string withTrailingBytes = R"({"binarySize":3,"body":[],"messageType":"requestFile"})";
    core.messageReceived (rawPayload (withTrailingBytes.size(), 3, withTrailingBytes + "abcTRAILING"));

    ASSERT_EQ (core.messages.size(), 3u);
    EXPECT_EQ (core.messages[0]->type, svwp::MessageType::kUnknown);
    EXPECT_EQ (core.messages[0]->body, nlohmann::json ({{"x", 1}}));
    EXPECT_EQ (core.messages[1]->type, svwp::MessageType::kSampleLoadRequest);
    EXPECT_TRUE (core.messages[1]->binary.isEmpty());
    EXPECT_TRUE (coreLog.hasLineStartingWith (
        "warn: Binary size in message does not match actual binary size. 10 0 requestFile"));
    EXPECT_EQ (core.messages[2]->binary, juce::MemoryBlock ("abc", 3)) << "bytes after 16 + J + B are ignored";
}

TEST_F (SvAnalyseConnectionBaseTest, requestFrameOnThePipeIsExactlyTheGoldenBytes)
{
    ASSERT_TRUE (folder.createPipe (core, pipeName, -1).wasOk());
    // Read the core's outgoing FIFO directly to see the bytes as the framework writes them.
    const auto descriptor = open ((folder.getPipePath (pipeName) + "_out").toRawUTF8(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE (descriptor, 0);

    const auto path = temp.getFolder().getFullPathName() + juce::String::fromUTF8 ("/\xc3\xa4.wav");
    SampleLoadRequestVO request;
    request.sampleFile = juce::File (path);
    request.requestTime = 1700000000000;
    ASSERT_TRUE (core.sendMessage (svwp::MessageType::kSampleLoadRequest, request.toJson()));

    const std::string json = "{\"binarySize\":0,\"body\":{\"requestTime\":1700000000000,\"sampleFile\":\"" +
                             path.toStdString() + "\"},\"messageType\":\"requestFile\"}";
    juce::MemoryOutputStream expected;
    // The frame header is four magic bytes and a 32-bit length, low byte first. The length counts
    // the payload, meaning the 16 bytes of sizes plus the text, but not the header's own 8 bytes.
    for (auto byte : {0x31, 0x41, 0x4C, 0x48})
        expected.writeByte ((char) byte);
    expected.writeInt ((int) (16 + json.size()));
    expected.writeInt64 ((juce::int64) json.size());
    expected.writeInt64 (0);
    expected.write (json.data(), json.size());

    std::string received;
    char buffer[4096];
    // A read may return only part of the frame, or nothing yet, so pieces are collected until the
    // expected size is reached. With 100 waits of 20 ms this gives up after about 2 seconds, and
    // the comparison below then fails.
    for (int attempt = 0; attempt < 100 && received.size() < expected.getDataSize(); ++attempt)
    {
        pollfd waitFor{descriptor, POLLIN, 0};
        poll (&waitFor, 1, 20);
        if (const auto count = read (descriptor, buffer, sizeof (buffer)); count > 0)
            received.append (buffer, (size_t) count);
    }
    close (descriptor);
    EXPECT_EQ (received, std::string ((const char*) expected.getData(), expected.getDataSize()));
}

TEST_F (SvAnalyseConnectionBaseTest, requestsAndRepliesCrossThePipeIntact)
{
    connectPair();
    SampleLoadRequestVO request;
    request.sampleFile = juce::File (juce::CharPointer_UTF8 ("/samples/\xc3\xa4 \xe2\x82\xac kick.wav"));
    request.requestTime = 1700000000000;
    ASSERT_TRUE (core.sendMessage (svwp::MessageType::kSampleLoadRequest, request.toJson()));

    SampleLoadedVO reply;
    reply.sampleFile = request.sampleFile;
    reply.loadState = SampleLoadState::kLoaded;
    // Larger than a pipe's usual 64 KiB buffer on Linux, so the frame has to be put together from
    // several reads.
    juce::MemoryBlock audio (300000);
    // The bytes run 0, 7, 14 and so on modulo 256, for example 259 - 256 = 3 at index 37. Lost or
    // swapped pieces would break the pattern.
    for (size_t i = 0; i < audio.getSize(); ++i)
        audio[i] = (char) (i * 7);
    reply.audio = audio;
    child.sendLoadedSample (std::move (reply));

    // A loaded sample without any audio must keep its state: an empty binary is not an error.
    SampleLoadedVO emptyLoaded;
    emptyLoaded.loadState = SampleLoadState::kLoaded;
    child.sendLoadedSample (std::move (emptyLoaded));

    // Messages arrive asynchronously, so nothing may be read from the lists before this wait
    // succeeds.
    ASSERT_TRUE (
        svtest::pumpMessagesUntil ([&] { return childMessages.size() == 1 && core.replies.size() == 2; }, 5000));
    const auto received = SampleLoadRequestVO::fromJson (childMessages[0]->body);
    EXPECT_EQ (received.sampleFile, request.sampleFile);
    EXPECT_EQ (received.requestTime, request.requestTime);
    EXPECT_EQ (core.replies[0].audio, audio);
    EXPECT_EQ (core.replies[0].sampleFile, request.sampleFile);
    EXPECT_EQ (core.replies[1].loadState, SampleLoadState::kLoaded);
    EXPECT_TRUE (core.replies[1].audio.isEmpty());
    EXPECT_TRUE (childLog.hasLineStartingWith ("debug: SvAnalyseConnectionProcessSide::sendLoadedSample /samples/"));
}

TEST_F (SvAnalyseConnectionBaseTest, framesFromConcurrentSendersNeverInterleave)
{
    connectPair();
    constexpr int senders = 4, repliesEach = 10;
    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender)
        threads.emplace_back (
            [this, sender]
            {
                for (int i = 0; i < repliesEach; ++i)
                {
                    SampleLoadedVO reply;
                    // The time identifies the reply and also picks its fill byte. The four senders
                    // use 0 to 9, 100 to 109, 200 to 209 and, after the cast, 44 to 53 (309
                    // becomes 53). No two replies share a byte, so a mixed frame shows up in the
                    // comparison.
                    reply.requestTime = sender * 100 + i;
                    reply.audio.setSize (200000);
                    reply.audio.fillWith ((juce::uint8) reply.requestTime);
                    child.sendLoadedSample (std::move (reply));
                }
            });
    // No messages are pumped until the senders have finished. Their 40 replies hold 8 million
    // bytes, far more than a pipe buffers, so the core's end must drain the pipe independently of
    // the message loop.
    for (auto& thread : threads)
        thread.join();

    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return core.replies.size() == senders * repliesEach; }, 10000));
    for (const auto& reply : core.replies)
    {
        juce::MemoryBlock expected (200000);
        expected.fillWith ((juce::uint8) reply.requestTime);
        EXPECT_EQ (reply.audio, expected) << reply.requestTime;
    }
    EXPECT_FALSE (coreLog.hasLineStartingWith ("report:"));
}

TEST_F (SvAnalyseConnectionBaseTest, malformedFrameOnThePipeLeavesTheConnectionOpen)
{
    connectPair();
    // The qualified call goes to the framework's own sendMessage, which adds a correct frame
    // header around 15 bytes of payload. The frame is therefore valid and only its content is too
    // short.
    ASSERT_TRUE (core.juce::InterprocessConnection::sendMessage (juce::MemoryBlock (15, true)));
    ASSERT_TRUE (core.sendMessage (svwp::MessageType::kSampleLoadRequest, SampleLoadRequestVO().toJson()));
    // The one message delivered is the valid request sent second, which proves that reading went
    // on after the bad one.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return childMessages.size() == 1; }, 5000));
    EXPECT_TRUE (childLog.hasLineStartingWith ("report: Analysis connection message shorter than its header"));
    EXPECT_TRUE (child.isConnected());
}

TEST_F (SvAnalyseConnectionBaseTest, wrongMagicStopsTheReadingSide)
{
    connectPair();
    // The child reads the core's outgoing FIFO; a frame header with another magic goes in there.
    const auto descriptor = open ((folder.getPipePath (pipeName) + "_out").toRawUTF8(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE (descriptor, 0);
    // Four wrong magic bytes and a length of 4, low byte first. The four payload bytes are never
    // written, so the child has to give up on the header alone.
    const char badHeader[8] = {'X', 'X', 'X', 'X', 4, 0, 0, 0};
    ASSERT_EQ (write (descriptor, badHeader, sizeof (badHeader)), (ssize_t) sizeof (badHeader));
    close (descriptor);

    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return ! child.isConnected(); }, 3000));
    EXPECT_TRUE (childMessages.empty());
}

TEST_F (SvAnalyseConnectionBaseTest, textThatIsNotUtf8IsNotSent)
{
    connectPair();
    // The bytes C0 80 are an overlong form that UTF-8 forbids. The JSON library refuses to write
    // such text, and sendMessage must turn that into a warning and false instead of letting an
    // exception out.
    EXPECT_FALSE (core.sendMessage (svwp::MessageType::kSampleLoadRequest, {{"sampleFile", "/a\xc0\x80.wav"}}));
    EXPECT_TRUE (coreLog.hasLineStartingWith ("warn: Could not encode message requestFile: "));

    EXPECT_EQ (svwp::messageTypeToString ((svwp::MessageType) 7), "unknown");
    // The id is appended as 32 hex digits without dashes.
    EXPECT_EQ (SvAnalyseConnectionBase::pipeNameFor (juce::Uuid ("0123456789abcdef0123456789abcdef")),
               "SvAppToAnalysisProcessPipe0123456789abcdef0123456789abcdef");
}
