/*
 * Follows waveform requests from the queue to their rows in cachedata. Fingerprints for the server
 * are queued, moved by drainWorkQueue to the pending requests and sent as a batch by
 * processPendingRequests; local files are analysed during the drain itself. A scripted API and a
 * manual clock make retries, holds and postponements repeatable without waiting. The stored
 * lastTouched value tells the outcomes apart: a generation of 0 or more for a lasting row, -1 for
 * a transient no-audio row and, from the test helper, -2 for no row.
 */
#include "Waveforms/WaveformPreviewQueue.h"

#include "ItemDatabaseTestWorld.h"
#include "Logging/SvDebugLogger.h"
#include "WaveformTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** A queue over a fresh cache file, its thread never started: the test drives its steps on
    its own thread, on a clock that does not wait. */
class WaveformPreviewQueueTest : public ::testing::Test
{
protected:
    juce::File wav (const juce::String& name, int samples)
    {
        const auto file = world.fileNamed (name);
        svtest::writeWav (file, samples);
        return file;
    }

    /** Drains the server tasks and sends the batch. */
    void sendBatch()
    {
        // The drain must come first: processPendingRequests works on the pending requests that the
        // drain has filled from the task queue.
        queue.drainWorkQueue (false);
        queue.processPendingRequests();
    }

    svtest::CacheRow row (int value) const
    {
        return svtest::readRow (cache.getDatabase(), svtest::fingerprint (value));
    }

    // Members are built in this order and destroyed in reverse: the cache needs a file name from
    // world, and the queue is built from the cache, the API, the clock and a callback that reads
    // serverAllowed.
    svtest::ItemDatabaseTestWorld world;
    svtest::LoadRecordingWaveformCache cache{world.fileNamed ("waveformPreviewCache.db")};
    svtest::FakeWaveformApi api;
    svtest::ManualWaveformClock clock;
    bool serverAllowed = true;
    // The callback reads the flag at each call, so a test can change serverAllowed while the queue
    // exists.
    WaveformPreviewQueue queue{cache.getDatabase(), cache.getDebugLogger(), api, [this] { return serverAllowed; },
                               clock};

    const juce::MemoryBlock noAudio = svtest::packedOf (WaveformPreviewData (WaveformPreviewData::noAudio));
};

WaveformPreviewData validRecord()
{
    WaveformPreviewData::Slices slices{};
    slices[0] = {10, 37, 9};
    return WaveformPreviewData (slices);
}
} // namespace

TEST_F (WaveformPreviewQueueTest, aBatchDropsDuplicatesAndCachedFingerprintsAndSendsLowerCaseHex)
{
    svtest::insertRow (cache.getDatabase(), svtest::fingerprint (2), 0, noAudio);
    api.overviews[svtest::hexOf (svtest::fingerprint (0xAB))] = validRecord().outputAsBase64();

    // Duplicates are accepted into the task queue, which gives four tasks; they are dropped when
    // the batch is formed. Fingerprint 2 falls out there too, because it has a row.
    for (const int value : {0xAB, 2, 0xAB, 0xCD})
        queue.getFromApiAndAdd (svtest::fingerprint (value), {});
    queue.getFromApiAndAdd (juce::MemoryBlock (31, true), {});
    EXPECT_EQ (queue.getQueuedTasks().size(), 4u) << "a fingerprint that is not 32 bytes is ignored";
    sendBatch();

    const auto calls = api.getCalls();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0], juce::StringArray (juce::String::repeatedString ("ab", 31) + "ef",
                                            juce::String::repeatedString ("cd", 31) + "ef"));
    // The largest stored generation is the 0 of fingerprint 2, so this row gets 1.
    EXPECT_EQ (row (0xAB).lastTouched, 1) << "one more than the largest generation stored";
    EXPECT_EQ (row (0xAB).data, svtest::packedOf (validRecord()));
    EXPECT_EQ (row (0xCD).lastTouched, -1) << "not answered: a transient no-audio row";
    EXPECT_EQ (row (0xCD).data, noAudio);
    EXPECT_EQ (queue.getNumPendingRequests(), 0u);

    queue.getFromApiAndAdd (svtest::fingerprint (0xAB), {});
    sendBatch();
    EXPECT_EQ (api.getCalls().size(), 1u) << "everything asked for has a row now";
}

TEST_F (WaveformPreviewQueueTest, anUpperCaseReplyAndAnEmptyDecodeGiveTransientRows)
{
    // The fake still finds the overview by its lower-case key but answers with the key in
    // capitals, so the queue cannot match the reply to its request.
    api.replyInUpperCase = true;
    api.overviews[svtest::hexOf (svtest::fingerprint (0xAB))] = validRecord().outputAsBase64();
    api.overviews[svtest::hexOf (svtest::fingerprint (7))] = "!!!!";
    queue.getFromApiAndAdd (svtest::fingerprint (0xAB), {});
    sendBatch();
    EXPECT_EQ (row (0xAB).lastTouched, -1) << "the fingerprint is matched case-sensitively";

    api.replyInUpperCase = false;
    queue.getFromApiAndAdd (svtest::fingerprint (7), {});
    sendBatch();
    EXPECT_EQ (row (7).lastTouched, -1) << "a text that decodes to nothing is never a permanent row";
    EXPECT_EQ (row (7).data, noAudio);
}

TEST_F (WaveformPreviewQueueTest, aLostConnectionIsRetriedOnceThenHeldForFiveSeconds)
{
    // The first loss leads to a wait of 1000 ms and a second try; the second loss ends the attempt
    // and starts the hold.
    api.outcomes = {ServerOutcome::connectionError, ServerOutcome::connectionError};
    queue.getFromApiAndAdd (svtest::fingerprint (1), {});
    sendBatch();

    EXPECT_EQ (api.getCalls().size(), 2u);
    EXPECT_EQ (clock.waits, std::vector<int> ({1000}));
    EXPECT_EQ (row (1).lastTouched, -1);
    EXPECT_EQ (queue.getNumPendingRequests(), 1u) << "kept, but its row keeps it out of the next batch";
    // The retry wait moved the counter from 100000 to 101000, so the next request is due at
    // 106000. The cast makes the sum 64 bits wide.
    EXPECT_EQ (queue.getNextServerRequestMs(), (juce::int64) clock.counter + 5000);
    EXPECT_TRUE (queue.serverRequestsThrottled());

    // The counter reaches 105999, one millisecond before the hold ends; the next step lands
    // exactly on 106000, which already counts as over.
    clock.advance (4999);
    queue.processPendingRequests();
    EXPECT_TRUE (queue.serverRequestsThrottled());
    clock.advance (1);
    queue.processPendingRequests();
    EXPECT_FALSE (queue.serverRequestsThrottled());
    EXPECT_EQ (queue.getNumPendingRequests(), 0u);
    // The request was dropped without a call, since the transient row from the failed attempt
    // counts as present.
    EXPECT_EQ (api.getCalls().size(), 2u);

    // One loss followed by an answer stores the answer.
    api.outcomes = {ServerOutcome::connectionError};
    // The first try uses up the one scripted loss and the retry is answered, which brings the
    // total from two calls to four.
    api.overviews[svtest::hexOf (svtest::fingerprint (2))] = validRecord().outputAsBase64();
    queue.getFromApiAndAdd (svtest::fingerprint (2), {});
    sendBatch();
    EXPECT_EQ (api.getCalls().size(), 4u);
    // The table holds just a transient row with -1, and one more than that is 0. An empty table
    // gives 1 instead, as the postponed batch below shows.
    EXPECT_EQ (row (2).lastTouched, 0) << "only a transient row was stored before";
}

TEST_F (WaveformPreviewQueueTest, aPostponedBatchIsSentAgainAfterFiveSeconds)
{
    api.outcomes = {ServerOutcome::postponed, ServerOutcome::postponed};
    api.overviews[svtest::hexOf (svtest::fingerprint (3))] = validRecord().outputAsBase64();
    queue.getFromApiAndAdd (svtest::fingerprint (3), {});
    sendBatch();
    // Unlike a lost connection, a postponement writes no row, so the fingerprint is not filtered
    // out and the same batch can go out again.
    EXPECT_EQ (clock.waits, std::vector<int> ({5000}));
    EXPECT_EQ (row (3).lastTouched, -2) << "no row while the server postpones";
    EXPECT_EQ (queue.getNumPendingRequests(), 1u);

    // The first call meets the second scripted postponement; the second finds the script used up
    // and gets its answer.
    queue.processPendingRequests();
    queue.processPendingRequests();
    const auto calls = api.getCalls();
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[2], calls[0]) << "the same batch again";
    EXPECT_EQ (row (3).lastTouched, 1);
}

TEST_F (WaveformPreviewQueueTest, noServerCallWhileServerRequestsAreNotAllowed)
{
    serverAllowed = false;
    queue.getFromApiAndAdd (svtest::fingerprint (4), {});
    sendBatch();
    EXPECT_TRUE (api.getCalls().empty());
    EXPECT_EQ (queue.getNumPendingRequests(), 1u);
    // Nothing has waited here, so the hold runs from 100000 to 105000.
    EXPECT_EQ (queue.getNextServerRequestMs(), (juce::int64) clock.counter + 5000);

    serverAllowed = true;
    clock.advance (5000);
    queue.processPendingRequests();
    EXPECT_EQ (api.getCalls().size(), 1u);
}

TEST_F (WaveformPreviewQueueTest, localFilesAreAnalysedOnePerDrainAndShortOrBrokenOnesHaveNoAudio)
{
    const auto corrupt = world.fileNamed ("corrupt.wav");
    ASSERT_TRUE (corrupt.replaceWithText ("RIFF but nothing else"));
    // A header that promises more samples than one read can take; the data are never there.
    const auto huge = world.fileNamed ("huge.wav");
    {
        juce::MemoryOutputStream header;
        // Numbers in a RIFF header are little-endian, which is the order writeInt and writeShort
        // use.
        header.write ("RIFF", 4);
        header.writeInt (0x7ffffff0);
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);   // PCM
        header.writeShort (2);   // channels
        header.writeInt (8000);  // sample rate
        header.writeInt (16000); // bytes per second
        header.writeShort (2);   // bytes per frame
        header.writeShort (8);   // bits
        header.write ("data", 4);
        // At 2 bytes per frame this size promises 2,013,265,920 frames, though just 64 bytes
        // follow. The cast keeps the bit pattern for the signed parameter.
        header.writeInt ((int) 0xf0000000u);
        header.writeRepeatedByte (0x80, 64);
        ASSERT_TRUE (huge.replaceWithData (header.getData(), header.getDataSize()));
    }

    struct Case
    {
        juce::File file;
        bool valid;
    };
    // 255 and 256 samples sit on either side of the shortest length that gets an overview. A
    // case's index gives its fingerprint, 10 + i, so the ten-second file has 15.
    const Case cases[] = {{wav ("short.wav", 255), false},
                          {wav ("long-enough.wav", 256), true},
                          {world.fileNamed ("missing.wav"), false},
                          {corrupt, false},
                          {huge, false},
                          {wav ("ten-seconds.wav", 441000), true}};
    for (int i = 0; i < (int) std::size (cases); ++i)
        queue.scanUserItemPreviewAndAdd (svtest::fingerprint (10 + i), cases[i].file);
    queue.scanUserItemPreviewAndAdd (svtest::fingerprint (10), cases[0].file);
    EXPECT_EQ (queue.getQueuedTasks().size(), std::size (cases)) << "a queued analysis is not queued twice";

    queue.getFromApiAndAdd (svtest::fingerprint (99), {});
    // One drain analyses one of the six files and also passes on the server task queued behind
    // them, so a long run of files does not hold up server requests.
    EXPECT_TRUE (queue.drainWorkQueue (true));
    EXPECT_EQ (queue.getNumPendingRequests(), 1u) << "the server task behind the files is taken at once";
    EXPECT_EQ (queue.getQueuedTasks().size(), std::size (cases) - 1);

    // The drain returns true while it finds work, so this runs until the other five files are
    // done.
    while (queue.drainWorkQueue (true))
        ;
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].file.getFileName());
        const auto stored = row (10 + i);
        EXPECT_EQ (stored.lastTouched, 1);
        EXPECT_EQ (WaveformPreviewData (stored.data).type,
                   cases[i].valid ? WaveformPreviewData::valid : WaveformPreviewData::noAudio);
    }

    // A request for a file whose overview is stored finds the row and analyses nothing.
    const auto before = row (15).data;
    // short.wav would give a no-audio record, so a replaced row would show in the comparison.
    queue.scanUserItemPreviewAndAdd (svtest::fingerprint (15), cases[0].file);
    EXPECT_TRUE (queue.drainWorkQueue (true));
    EXPECT_EQ (row (15).data, before);
}

TEST_F (WaveformPreviewQueueTest, theGenerationRisesByOneEveryHundredAndOneInserts)
{
    // Inserted after the queue was built, yet the first insert gets 7: the largest generation is
    // read from the table later than construction.
    svtest::insertRow (cache.getDatabase(), svtest::fingerprint (0), 6, noAudio);
    juce::MemoryBlock hash (32, true);
    for (int i = 1; i <= 203; ++i)
    {
        // The keys keep a last byte of 0, so none equals fingerprint (0), which ends in 0xEF.
        hash[0] = (char) (i & 0xff);
        hash[1] = (char) (i >> 8);
        queue.addNoPreviewEntry (i == 50 ? svtest::fingerprint (0) : hash); // an ignored insert counts too
    }
    queue.drainWorkQueue (false);

    const auto generationOf = [this] (int i)
    {
        juce::MemoryBlock key (32, true);
        key[0] = (char) (i & 0xff);
        key[1] = (char) (i >> 8);
        return svtest::readRow (cache.getDatabase(), key).lastTouched;
    };
    EXPECT_EQ (row (0).lastTouched, 6) << "an existing row is never replaced";
    // Inserts 1 to 101 get 7, 102 to 202 get 8 and 203 starts 9. Insert 50 hit the existing row
    // and was ignored; had it not counted, the first step would come at 103.
    for (const auto& [insert, generation] : {std::pair{1, 7}, {101, 7}, {102, 8}, {202, 8}, {203, 9}})
        EXPECT_EQ (generationOf (insert), generation) << "insert " << insert;
    EXPECT_EQ (queue.getLastTouchedCounter(), 9);
}
