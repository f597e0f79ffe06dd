/*
 * Checks how sample load requests and replies turn into JSON and back, and how a reply is started
 * from a request. A reply's audio travels beside the JSON as a separate memory block, so the tests
 * pass it to fromJson on its own. completeReply() supplies a valid reply text in which single keys
 * are then changed or erased.
 */
#include "AnalyseProcess/SampleLoadedVO.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
nlohmann::json completeReply()
{
    return nlohmann::json::parse (R"({"sampleFile":"/samples/kick.wav","requestTime":1700000000000,
        "requestCompleteTime":1700000000500,"modifiedDateOfLoadedFile":1600000000000,
        "originalSampleFormat":"FLAC file","loadState":2})");
}
} // namespace

TEST (SampleLoadedVOTest, requestJsonIsCompactSortedAndRawUtf8)
{
    SampleLoadRequestVO request;
    request.sampleFile = juce::File (juce::CharPointer_UTF8 ("/tmp/\xc3\xa4.wav"));
    request.requestTime = 1700000000000;

    EXPECT_EQ (request.toJson().dump(), "{\"requestTime\":1700000000000,\"sampleFile\":\"/tmp/\xc3\xa4.wav\"}");
    const auto back = SampleLoadRequestVO::fromJson (request.toJson());
    EXPECT_EQ (back.sampleFile, request.sampleFile);
    EXPECT_EQ (back.requestTime, request.requestTime);
}

TEST (SampleLoadedVOTest, replyRoundTripsWithTheBinaryAsItsAudio)
{
    SampleLoadedVO reply;
    reply.sampleFile = juce::File ("/samples/kick.wav");
    reply.requestTime = 1;
    reply.requestCompleteTime = 2;
    reply.modifiedDateOfLoadedFile = 3;
    reply.originalSampleFormat = "WAV file";
    reply.loadState = SampleLoadState::kLoaded;
    reply.audio = juce::MemoryBlock ("RIFF", 4);

    const auto json = reply.toJson();
    // Seven fields were set above; the audio is the one left out, which leaves six keys.
    EXPECT_EQ (json.size(), 6u);
    EXPECT_FALSE (json.contains ("audio"));

    const auto back = SampleLoadedVO::fromJson (json, juce::MemoryBlock ("RIFF", 4));
    EXPECT_EQ (back.sampleFile, reply.sampleFile);
    EXPECT_EQ (back.requestTime, 1);
    EXPECT_EQ (back.requestCompleteTime, 2);
    EXPECT_EQ (back.modifiedDateOfLoadedFile, 3);
    EXPECT_EQ (back.originalSampleFormat, "WAV file");
    EXPECT_EQ (back.loadState, SampleLoadState::kLoaded);
    EXPECT_EQ (back.audio, reply.audio);
}

TEST (SampleLoadedVOTest, readingFollowsTheWireRules)
{
    auto json = completeReply();
    // Each changed value is legal JSON of the expected kind, so reading must adapt it and not
    // throw: 12.9 loses its fraction, and the relative path gives an empty File.
    json["requestTime"] = 12.9;
    json["loadState"] = 7u;
    json["sampleFile"] = "relative/kick.wav";
    const auto reply = SampleLoadedVO::fromJson (json, {});
    EXPECT_EQ (reply.requestTime, 12) << "floating times are truncated";
    EXPECT_EQ (reply.loadState, SampleLoadState::kRetry);
    EXPECT_EQ (reply.sampleFile, juce::File()) << "only absolute paths name a file";
}

TEST (SampleLoadedVOTest, missingOrMistypedKeysRaiseTheJsonTypeError)
{
    struct Case
    {
        const char* key;
        nlohmann::json value; // null removes the key
        const char* expected;
    };
    // An erased key must raise the same error as a null value, hence "is null" in the expected
    // text for both removed keys.
    for (const auto& [key, value, expected] :
         {Case{"loadState", nullptr, "type must be number, but is null"},
          Case{"sampleFile", 5, "type must be string, but is number"},
          Case{"originalSampleFormat", nullptr, "type must be string, but is null"},
          Case{"requestCompleteTime", "soon", "type must be number, but is string"}})
    {
        // A fresh copy for each case keeps the other five keys valid, so the error can only come
        // from the key under test.
        auto json = completeReply();
        if (value.is_null())
            json.erase (key);
        else
            json[key] = value;
        try
        {
            (void) SampleLoadedVO::fromJson (json, {});
            ADD_FAILURE() << key << " was accepted";
        }
        catch (const nlohmann::json::type_error& e)
        {
            // Only a part of the text is compared, because the library puts its own exception id
            // in front.
            EXPECT_NE (std::string (e.what()).find (expected), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW ((void) SampleLoadRequestVO::fromJson (nlohmann::json::array()), nlohmann::json::type_error);
}

TEST (SampleLoadedVOTest, replySkeletonCopiesTheRequestAndReadsTheFileTime)
{
    svtest::TemporaryFolder temp;
    const auto existing = temp.getChildFile ("a.wav");
    existing.replaceWithText ("x");
    // A whole number of seconds, so a file system that stores no fractions still returns exactly
    // this time.
    existing.setLastModificationTime (juce::Time (1600000000000));

    SampleLoadRequestVO request;
    request.sampleFile = existing;
    request.requestTime = 42;
    const auto reply = SampleLoadedVO::fromRequest (request);
    EXPECT_EQ (reply.sampleFile, existing);
    EXPECT_EQ (reply.requestTime, 42);
    EXPECT_EQ (reply.modifiedDateOfLoadedFile, 1600000000000);
    EXPECT_EQ (reply.requestCompleteTime, -1);
    EXPECT_EQ (reply.originalSampleFormat, "Unknown");
    EXPECT_TRUE (reply.audio.isEmpty());
    EXPECT_EQ (reply.loadState, SampleLoadState::kNotRequested);

    // This file is never created, so its time must read as -1, the same value that marks a
    // completion time not yet set.
    request.sampleFile = temp.getChildFile ("missing.wav");
    EXPECT_EQ (SampleLoadedVO::fromRequest (request).modifiedDateOfLoadedFile, -1);
}
