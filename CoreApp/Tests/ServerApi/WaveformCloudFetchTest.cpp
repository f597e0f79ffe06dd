// The waveform cache's fetch queue against the development cloud through the real client.
#include "CloudApiTestFixture.h"

#include "DevCloudCatalogue.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "ServerApi/CoreApi.h"
#include "Waveforms/WaveformPreviewCacheController.h"

#include <gtest/gtest.h>

namespace
{
class WaveformCloudFetchTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        // The client needs the account before the cache is given it, since the fetch runs through
        // this client.
        api.configure (userName, password, Sv::local);
    }

    CoreApi api;
};
} // namespace

TEST_F (WaveformCloudFetchTest, aPrefetchedFingerprintIsFetchedFromTheCloudAndStored)
{
    const auto& catalogue = server.getCatalogueRoutes().getCatalogue();
    ASSERT_FALSE (catalogue.items.empty());
    // Taken from the server's own catalogue, so the server has a waveform to give for it.
    const juce::String fingerprint (catalogue.items.front().fingerprint);
    juce::MemoryBlock hash;
    hash.loadFromHexString (fingerprint);
    // 64 hex digits make 32 bytes; a shorter block would mean that the catalogue's text was not a
    // full fingerprint.
    ASSERT_EQ (hash.getSize(), 32u);

    WaveformPreviewCacheController cache (
        api, [] { return true; }, environment.getFilesFolder().getChildFile ("waveformPreviewCache.db"));
    // The uuid is a random one, as everything below looks the waveform up by its hash.
    cache.loadAndAddToCache (juce::Uuid(), hash);
    // The fetch is asynchronous, so messages are pumped while the cache is polled. The polling
    // must not cause further fetches: exactly one request is expected at the end.
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return cache.getDataFromCache (hash).type == WaveformPreviewData::valid; }, 10000));

    const WaveformPreviewData expected (
        juce::String (devcloud::DevCloudCatalogue::waveformBase64 (fingerprint.toStdString())));
    // Both sides are compared as binary output, the form that does not depend on how the text was
    // encoded.
    juce::MemoryBlock stored, wanted;
    cache.getDataFromCache (hash).outputBinaryData (stored);
    expected.outputBinaryData (wanted);
    EXPECT_EQ (stored, wanted);

    const auto requests = requestsTo ("/api/cloud_data/waveform.xml");
    ASSERT_EQ (requests.size(), 1u);
    // The request may carry other parameters, so all are searched for the one that holds the hash.
    bool asked = false;
    for (const auto& [key, value] : requests[0].queryParameters)
        asked = asked || (key == "cloud_data[sha][]" && value == fingerprint.toLowerCase().toStdString());
    EXPECT_TRUE (asked) << "the fingerprint in lower-case hex";
}
