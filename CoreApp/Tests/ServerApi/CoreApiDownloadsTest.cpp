#include "ServerApi/CoreApi.h"

#include "CloudApiTestFixture.h"
#include "Items/Item.h"
#include "Network/OrderSpecification.h"
#include "Network/ProductSpecification.h"
#include "Network/SearchSpecification.h"
#include "Network/SvCollectionLocalSampleDatabaseSpecification.h"
#include "Network/UserLocalSampleDatabaseSpecification.h"

#include <map>

namespace
{
using devcloud::Port;
using devcloud::ScriptedAnswer;

class CoreApiDownloadsTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        api.configure (userName, password, Sv::local);
    }

    const devcloud::DevCloudCatalogue& catalogue() { return server.getCatalogueRoutes().getCatalogue(); }

    juce::StringArray fingerprints (int count)
    {
        juce::StringArray found;
        for (const auto& item : catalogue().items)
            if (found.size() < count)
                found.add (item.fingerprint);
        return found;
    }

    /** The values of a parameter of each recorded request to the path. */
    std::vector<std::vector<std::string>> parameterValues (const std::string& path, const std::string& name)
    {
        std::vector<std::vector<std::string>> all;
        for (const auto& request : requestsTo (path))
        {
            std::vector<std::string> values;
            for (const auto& [key, value] : request.queryParameters)
                if (key == name)
                    values.push_back (value);
            all.push_back (values);
        }
        return all;
    }

    static ScriptedAnswer passThrough()
    {
        ScriptedAnswer a;
        a.passThrough = true;
        return a;
    }

    bool logHas (const juce::String& line)
    {
        const auto lines = coreLog.takeLines();
        return lines.contains (line);
    }

    CoreApi api;
};
} // namespace

//==============================================================================
TEST_F (CoreApiDownloadsTest, waveformsAreAskedInBatchesOf45AndAppended)
{
    std::vector<WaveformResults> results{{"kept", "kept"}};
    const auto shas = fingerprints (100);
    ASSERT_EQ (shas.size(), 100);

    EXPECT_EQ (api.getCloudItemWaveformBulk (shas, results), ServerOutcome::completed);

    const auto batches = parameterValues ("/api/cloud_data/waveform.xml", "cloud_data[sha][]");
    ASSERT_EQ (batches.size(), 3u);
    EXPECT_EQ (batches[0].size(), 45u);
    EXPECT_EQ (batches[1].size(), 45u);
    EXPECT_EQ (batches[2].size(), 10u);
    EXPECT_EQ (batches[1][0], shas[45].toStdString()) << "fingerprints keep their order";

    ASSERT_EQ (results.size(), 101u);
    EXPECT_EQ (results[0].fingerprint, "kept");
    EXPECT_EQ (results[100].fingerprint, shas[99]);
    juce::MemoryOutputStream record;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (record, results[100].waveform));
    ASSERT_EQ (record.getDataSize(), 401u);
    EXPECT_EQ (static_cast<const juce::uint8*> (record.getData())[0], 0x01);
}

TEST_F (CoreApiDownloadsTest, aWaveform404PostponesAndKeepsTheEarlierBatches)
{
    server.setScriptedSequence (Port::api, "/api/cloud_data/waveform.xml",
                                {passThrough(), answer (404, "<error><message>gone</message></error>")});
    std::vector<WaveformResults> results;
    EXPECT_EQ (api.getCloudItemWaveformBulk (fingerprints (100), results), ServerOutcome::postponed);
    EXPECT_EQ (results.size(), 45u);
    EXPECT_EQ (requestsTo ("/api/cloud_data/waveform.xml").size(), 2u);
}

TEST_F (CoreApiDownloadsTest, waveformAnswersWithoutXmlEndWithTheirStatus)
{
    std::vector<WaveformResults> results;
    EXPECT_EQ (api.getCloudItemWaveformBulk ({}, results), ServerOutcome::connectionError);
    EXPECT_TRUE (requestsTo ("/api/cloud_data/waveform.xml").empty()) << "an empty list asks nothing";

    const std::map<int, ServerOutcome> cases{
        {200, ServerOutcome::completed}, {500, ServerOutcome::postponed}, {403, ServerOutcome::rejected}};
    for (const auto& [status, outcome] : cases)
    {
        server.setScriptedAnswer (Port::api, "/api/cloud_data/waveform.xml", answer (status, "not xml"));
        EXPECT_EQ (api.getCloudItemWaveformBulk (fingerprints (50), results), outcome) << status;
    }
    EXPECT_TRUE (results.empty());
    EXPECT_EQ (requestsTo ("/api/cloud_data/waveform.xml").size(), 3u) << "each stops after its first batch";
}
