// The waveform route over the real cache controller with its fetch queue stopped.
#include "Support/PluginRoutesTest.h"
#include "Waveforms/WaveformPreviewCacheController.h"
#include "Waveforms/WaveformPreviewQueue.h"
#include "Waveforms/WaveformTestSupport.h"

using namespace svtest;

// Attaches the library and a cache that the tests can fill by hand. Since the fetch queue is
// stopped, a triggered load stays queued and can be counted, and no answer depends on timing.
class CoreWaveformHandlerTest : public PluginRoutesTest
{
protected:
    void SetUp() override
    {
        fixture.attachTo (harness.context);
        harness.context.waveformCache = cache;
    }
    // The context shares ownership of the cache and outlives this class's members. Without the
    // reset the controller would still exist after api and clock, which it was built with, are
    // destroyed.
    void TearDown() override { harness.context.waveformCache.reset(); }

    // Sends the uuid without dashes, while the 503 test sends it with dashes, so both spellings
    // are covered.
    HttpReply waveformOf (const CloudItem& item) { return get ("/api/v1/item/" + item.getUuid().toString() + "/waveform"); }

    // api and clock must stay declared before cache, because its initializer uses both.
    FakeWaveformApi api;
    ManualWaveformClock clock;
    std::shared_ptr<WaveformPreviewCacheController> cache = std::make_shared<WaveformPreviewCacheController> (
        api, [] { return true; }, fixture.search.fixture.fileNamed ("waveforms.db"), clock, false);
};

TEST_F (CoreWaveformHandlerTest, answers503UntilTheLibraryAndTheCacheStart)
{
    const auto path = "/api/v1/item/" + fixture.file ("kick1.wav").getUuid().toDashedString() + "/waveform";
    harness.context.waveformCache.reset();
    EXPECT_EQ (get (path).status, 503);
    EXPECT_EQ (get (path).body, "Database or waveform cache not started yet\r\n");
    harness.context.waveformCache = cache;
    // The opposite case: the cache is back and the database is gone, with the same message.
    harness.context.database.reset();
    EXPECT_EQ (get (path).body, "Database or waveform cache not started yet\r\n");
    fixture.attachTo (harness.context);
    EXPECT_EQ (get (path).status, 200);
    // A fresh random uuid is well formed but belongs to no item, so the lookup fails and not the
    // parsing.
    EXPECT_EQ (get ("/api/v1/item/" + juce::Uuid().toDashedString() + "/waveform").body, "No such item\r\n");
}

TEST_F (CoreWaveformHandlerTest, everyOutcomeOfTheCacheWithItsStatus)
{
    // The three fields repeat with different periods, so swapped fields or shifted slices would
    // show: slice 50 is {50, 0, 2}.
    WaveformPreviewData::Slices slices{};
    for (size_t i = 0; i < slices.size(); ++i)
        slices[i] = {(uint8_t) (i % 64), (uint8_t) (i % 50), (uint8_t) (i % 16)};
    const WaveformPreviewData valid (slices), noAudio (WaveformPreviewData::noAudio);
    juce::MemoryBlock junk;
    // A single byte stands for a stored record that cannot be unpacked.
    junk.append ("\x07", 1);
    // Rows are written straight into the cache's database. The fingerprints have to match the
    // hashes the fixture gives kick1.wav, snare2.wav and kick3.wav, or those cases would turn into
    // "loading".
    insertRow (cache->getDatabase(), fingerprint (0x5a), 0, packedOf (valid));
    insertRow (cache->getDatabase(), fingerprint (0x8d), 0, packedOf (noAudio));
    insertRow (cache->getDatabase(), fingerprint (0x7c), 0, junk);

    // Status and outcome are separate: a folder, an item awaiting analysis and a non-audio item
    // are ordinary 200 answers. Only an absent hash and an unusable record give 500. The waveform
    // field is present in all rows, and empty where no record was read.
    const struct
    {
        const char* what;
        CloudItem item;
        int status;
        const char* outcome;
        const char* message;
        juce::String waveform;
    } cases[] = {
        {"folder", fixture.item (fixture.search.fixture.kicks), 200, "useError", "item is a directory", {}},
        {"awaiting analysis", fixture.file ("loop.wav"), 200, "awaitingAnalysis",
         "item is awaiting user content analysis", {}},
        {"no hash", fixture.file ("break.rx2"), 500, "failed", "missing SHA", {}},
        {"not cached", fixture.file ("kick2.wav"), 200, "loading", "load triggered", {}},
        {"cached", fixture.file ("kick1.wav"), 200, "loaded", "", valid.outputAsBase64()},
        {"not audio", fixture.file ("snare2.wav"), 200, "noAudioItem", "item is not an audio item",
         noAudio.outputAsBase64()},
        {"unusable record", fixture.file ("kick3.wav"), 500, "failed", "item data invalid",
         WaveformPreviewData (junk).outputAsBase64()},
    };
    for (const auto& c : cases)
    {
        const auto reply = waveformOf (c.item);
        EXPECT_EQ (reply.status, c.status) << c.what;
        EXPECT_EQ (parse (reply), (nlohmann::json{{"message", c.message},
                                                  {"outcome", c.outcome},
                                                  {"waveform", c.waveform.toStdString()}}))
            << c.what;
    }
    // The comparison above ignores white space, so this pins the exact text, with one key to a
    // line and no trailing line break.
    EXPECT_EQ (waveformOf (fixture.file ("kick1.wav")).body,
               "{\n\"message\": \"\",\n\"outcome\": \"loaded\",\n\"waveform\": \"" + valid.outputAsBase64() + "\"\n}");
    // Seven items were asked for, kick1.wav twice, and only kick2.wav has a hash without a stored
    // record.
    EXPECT_EQ (cache->getQueue().getQueuedTasks().size(), 1u) << "only the uncached item was queued";
    EXPECT_TRUE (harness.debugLines().joinIntoString ("\n").contains (": CoreGetItemWaveformHandler filename: kick2.wav"));
}
