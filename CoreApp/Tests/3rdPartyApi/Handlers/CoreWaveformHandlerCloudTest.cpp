// The waveform route with the cache's fetch queue running against the development cloud.
#include "DevCloudCatalogue.h"
#include "Support/CloudRoutesTest.h"
#include "Waveforms/WaveformPreviewCacheController.h"

#include <nlohmann/json.hpp>

using namespace svtest;

namespace
{
// Adds a real cache controller, with its database in the test environment's folder, to the cloud
// fixture. The route therefore runs the whole way from request to server fetch to stored record.
class CoreWaveformHandlerCloudTest : public CloudRoutesTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the harness, api and environment are used right
        // after it. The cache goes into the context before the routes start.
        CloudRoutesTest::SetUp();
        harness->context.waveformCache = std::make_shared<WaveformPreviewCacheController> (
            api, [] { return true; }, environment.getFilesFolder().getChildFile ("waveformPreviewCache.db"));
        startRoutes();
    }
};
} // namespace

TEST_F (CoreWaveformHandlerCloudTest, aFirstRequestLoadsAndARepeatAnswersTheRecord)
{
    const auto& catalogue = server.getCatalogueRoutes().getCatalogue();
    ASSERT_FALSE (catalogue.items.empty());
    // Taken from the server's own catalogue, so that the server has a waveform to deliver for this
    // hash.
    const juce::String fingerprint (catalogue.items.front().fingerprint);
    auto item = library->file ("snare2.wav"); // synced, not on disk: the cache asks the server
    {
        // The braces end the transaction before the route looks the item up.
        SqlScopedTransaction transaction (library->library()->getDatabase());
        item.setAttribute (SvAttribs::sha256, fingerprint.toLowerCase());
    }
    const auto path = "/api/v1/item/" + item.getUuid().toDashedString() + "/waveform?auth=" + token;

    // With exceptions off, a body that is not JSON gives a discarded value, which fails the
    // comparison instead of throwing.
    const auto first = nlohmann::json::parse (harness->get (path).body.toStdString(), nullptr, false);
    EXPECT_EQ (first, (nlohmann::json{{"message", "load triggered"}, {"outcome", "loading"}, {"waveform", ""}}));

    juce::MemoryBlock hash;
    hash.loadFromHexString (fingerprint);
    const auto cache = harness->context.waveformCache;
    // The fetch needs the message loop, so the wait pumps messages for up to ten seconds. It is an
    // assertion because a repeat sent too early would only answer "loading" again.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return cache->getDataFromCache (hash).type == WaveformPreviewData::valid; },
                                    10000));

    const auto reply = harness->get (path);
    EXPECT_EQ (reply.status, 200);
    // The server's text is passed through WaveformPreviewData and encoded again, since the route
    // answers with the cache's own encoding.
    const WaveformPreviewData expected (
        juce::String (devcloud::DevCloudCatalogue::waveformBase64 (fingerprint.toStdString())));
    const auto repeat = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
    EXPECT_EQ (repeat, (nlohmann::json{{"message", ""},
                                       {"outcome", "loaded"},
                                       {"waveform", expected.outputAsBase64().toStdString()}}));
}
