/*
 * Runs the sample loader suite with the real loader, with loaders that have one fault each, and
 * with a TMPDIR in which no work folder can be made. The real loader must pass every check; a
 * faulty one must fail exactly the checks listed for it, with the exact texts. The steps need
 * neither time nor messages to decide, so the plain runSuite() driver is enough.
 */
#include "SelfCheck/Suites/AnalyseSampleLoaderSuite.h"

#include "AnalyseProcess/SampleLoadRequestVO.h"
#include "SelfCheck/SelfCheckTestSupport.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
/** The real loader with one scripted fault. */
class FaultyLoader : public AnalyseSampleLoaderSuite::Loader
{
public:
    enum Fault
    {
        chunksOfAFixedSize,
        keepsAudioAfterAStop,
        refusesThePaddedMp3
    };

    FaultyLoader (Fault f, SvLogger& logger) : fault (f), loader (logger) {}

    ReadResult readInChunks (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer,
                             DecodeListener* listener) override
    {
        if (fault != chunksOfAFixedSize)
            return loader.readInChunks (reader, buffer, listener);
        // The audio read this way is right and only the number of chunks gives the fault away. The
        // suite is told about 6 chunks where it expects 3, so its files hold between 500001 and
        // 600000 samples.
        constexpr int chunk = 100000;
        for (int start = 0; start < buffer.getNumSamples(); start += chunk)
        {
            // Asked before each read, the first included, so a stop can take effect before any
            // audio is decoded.
            if (listener != nullptr && listener->shouldStopDecoding())
                return ReadResult::kStopped;
            // The last chunk is cut to what is left: with 100000 per chunk, the sixth starts at
            // 500000 and reads only up to the end of the buffer.
            if (! reader.read (&buffer, start, juce::jmin (chunk, buffer.getNumSamples() - start), start, true, true))
                return ReadResult::kReadFailed;
            if (listener != nullptr)
                listener->chunkDecoded();
        }
        return ReadResult::kComplete;
    }

    void loadSample (const SampleLoadRequestVO& request, SampleLoadedVO& reply, DecodeListener* listener) override
    {
        // Only .mp3 requests are refused; all others go to the real loader, so the remaining
        // checks still pass.
        if (fault == refusesThePaddedMp3 && request.sampleFile.hasFileExtension (".mp3"))
        {
            reply.loadState = SampleLoadState::kUnreadable;
            return;
        }
        loader.loadSample (request, reply, listener);
        // A stopped load ends as kFailed, the state the stop checks expect. The 1000 bytes added
        // here are the number their failure text has to show.
        if (fault == keepsAudioAfterAStop && reply.loadState == SampleLoadState::kFailed)
            reply.audio.setSize (1000, true);
    }

private:
    const Fault fault;
    SvAnalyseProcessFileLoader loader;
};

using AnalyseSampleLoaderSuiteTest = svtest::PrivateTmpdirTest;

TEST_F (AnalyseSampleLoaderSuiteTest, theRealLoaderPassesAllTwentyOneChecksAndTheWorkFolderGoes)
{
    AnalyseSampleLoaderSuite suite;
    const auto outcomes = svtest::runSuite (suite);
    ASSERT_EQ (outcomes.size(), 21u);
    // Eight formats in mono and stereo make the first 16 checks, index 0 to 15; the other five
    // follow at 16 to 20.
    EXPECT_EQ (outcomes[0].name, "chunked read matches one read: wav16 mono");
    EXPECT_EQ (outcomes[15].name, "chunked read matches one read: ogg stereo");
    EXPECT_EQ (outcomes[20].name, "an MP3 with zeros after its ID3 tag still loads");
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    // The suite is still alive here, so the folder was removed by tearDownFixture() and not by the
    // destructor.
    EXPECT_EQ (temp.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (AnalyseSampleLoaderSuiteTest, eachFaultyLoaderFailsItsChecksWithTheirTexts)
{
    struct Case
    {
        FaultyLoader::Fault fault;
        std::map<juce::String, juce::String> failures; // step name -> reason; every other step passes
    };
    std::map<juce::String, juce::String> chunkFailures;
    // Builds the names of all 16 chunk checks. They have to match the suite's step names exactly,
    // as a step not found in the map is expected to pass.
    for (const auto* format : {"wav16", "wav24", "wav32float", "aiff16", "aiff24", "flac16", "flac24", "ogg"})
        for (const auto* layout : {" mono", " stereo"})
            chunkFailures[juce::String ("chunked read matches one read: ") + format + layout] =
                "expected 3 chunks, was told about 6";

    // The "load state 5" in the last entry is how kUnreadable, set by the faulty loader, appears
    // in the suite's text.
    const Case cases[] = {
        {FaultyLoader::chunksOfAFixedSize, chunkFailures},
        {FaultyLoader::keepsAudioAfterAStop,
         {{"a load stopped before the first chunk fails", "a stopped load sent back 1000 bytes"},
          {"a load stopped between chunks fails", "a stopped load sent back 1000 bytes"}}},
        {FaultyLoader::refusesThePaddedMp3,
         {{"an MP3 with zeros after its ID3 tag still loads", "load state 5, expected kLoaded"}}},
    };

    for (const auto& c : cases)
    {
        AnalyseSampleLoaderSuite suite ([&c] (SvLogger& logger)
                                        { return std::make_unique<FaultyLoader> (c.fault, logger); });
        for (const auto& outcome : svtest::runSuite (suite))
        {
            // Looking up every outcome checks both sides: the listed steps fail with their own
            // text, and the fault disturbs no other step.
            const auto expected = c.failures.find (outcome.name);
            if (expected == c.failures.end())
                EXPECT_EQ (outcome.status, TestStep::succeeded) << outcome.name << ": " << outcome.reason;
            else
                EXPECT_EQ (outcome.reason, expected->second) << outcome.name;
        }
    }
}

TEST_F (AnalyseSampleLoaderSuiteTest, aWorkFolderThatCannotBeMadeFailsEachCheckWithItsTextAndLeavesTheFileAlone)
{
    const auto notAFolder = temp.getChildFile ("file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    // A path below a plain file can't be created, so each attempt to write a test file fails.
    svtest::ScopedEnvironmentVariable tmpdirIsAFile{"TMPDIR", notAFolder.getFullPathName()};

    AnalyseSampleLoaderSuite suite;
    const auto outcomes = svtest::runSuite (suite);
    // All the checks still run; without a work folder each one fails by itself instead of the
    // suite ending early.
    ASSERT_EQ (outcomes.size(), 21u);
    EXPECT_EQ (outcomes[0].reason, "could not write the wav16 file");
    EXPECT_EQ (outcomes[15].reason, "could not write the ogg file");
    EXPECT_EQ (outcomes[16].reason, "one read of the whole file failed");
    // State 5 is the same kUnreadable as in the test above: there is no file to open.
    EXPECT_EQ (outcomes[17].reason, "load state 5, expected kLoaded");
    // The two stop checks get kUnreadable as well, where a stopped load would have given kFailed.
    EXPECT_EQ (outcomes[18].reason, "load state 5, expected kFailed");
    EXPECT_EQ (outcomes[19].reason, "load state 5, expected kFailed");
    EXPECT_EQ (outcomes[20].reason, "couldn't write the test MP3");
    // The file standing in the folder's place must be neither replaced nor deleted by the suite's
    // cleanup.
    EXPECT_EQ (notAFolder.loadFileAsString(), "x");
}
} // namespace
