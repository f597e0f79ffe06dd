// The cloud REST operations: decoding a large bulk_show document into collection rows, and a
// presigned PUT of a 1 GiB file to the development cloud (throughput and resident memory:
// the file must stream from disk).
#include "PrivateBenchmarkHome.h"
#include "ResidentMemory.h"

#include "BenchDevCloudSignIn.h"
#include "Databases/Collections/SvCollectionRow.h"
#include "FastSHA256.h"
#include "Network/SvServerEndpoints.h"
#include "ServerApi/CoreApi.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace
{
juce::File home;

devcloud::DevCloudServer& getServer()
{
    return getBenchDevCloud();
}

// Builds the text and parses it here, so the benchmark times the decoding of a ready tree and not
// the XML parser. Collections differ in uuid, version, name, position and public image; the tags
// and keywords are the same in each. Number 0 has version 0 and position 1. The result is null if
// the text does not parse.
std::unique_ptr<juce::XmlElement> makeBulkShow (int collections)
{
    juce::MemoryOutputStream xml; // juce::String grows by copying: quadratic at this size
    xml << "<collections>";
    for (int i = 0; i < collections; ++i)
        xml << "<collection><uuid>" << juce::Uuid().toDashedString() << "</uuid><version>" << i
            << "</version><deleted_at>0</deleted_at><name>Collection " << i
            << "</name><description>Sounds for a track</description><author>Dev User</author>"
               "<author_image_url> http://img/a.png </author_image_url><updated_at>1700000000</updated_at><tags>"
               "<tag><uuid>6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c02</uuid></tag><tag><uuid>"
               "6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c03</uuid></tag></tags><keywords><keyword>dark</keyword>"
               "<keyword>slow</keyword></keywords><user_image>false</user_image><owned>true</owned>"
               "<favourited>false</favourited><user_favourites>false</user_favourites><position>"
            << i + 1 << "</position><acl>public</acl><private_image_url></private_image_url>"
            << "<public_image_url>http://img/c" << i << ".jpg</public_image_url></collection>";
    xml << "</collections>";
    return juce::parseXML (xml.toString());
}

void BM_DecodeBulkShowOf5000Collections (benchmark::State& state)
{
    const auto document = makeBulkShow (5000);
    CoreApi api;
    for (auto _ : state)
    {
        std::vector<SvCollectionRow> rows;
        // Room for all the rows is taken at once, so no round spends time moving rows as the
        // vector grows.
        rows.reserve (5000);
        for (const auto* element : document->getChildIterator())
        {
            // The empty row is added first and decoded in place, which saves a copy of it.
            rows.emplace_back();
            api.decodeCollectionXml (*element, rows.back());
        }
        benchmark::DoNotOptimize (rows.data());
    }
    state.SetItemsProcessed (state.iterations() * 5000);
}
BENCHMARK (BM_DecodeBulkShowOf5000Collections)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_PresignedPutOf1GiB (benchmark::State& state)
{
    constexpr juce::int64 size = 1LL << 30;
    const auto file = home.getChildFile ("big.bin");
    {
        // The inner scope closes the stream, which writes out its buffer, before the file is
        // hashed and sent.
        juce::FileOutputStream out (file);
        juce::HeapBlock<char> block (1 << 20);
        // The cast keeps the low byte, so the pattern repeats every 256 bytes: i = 9 gives 279,
        // stored as 23.
        for (int i = 0; i < (1 << 20); ++i)
            block[i] = (char) (i * 31);
        // 1,024 writes of 1 MiB make up the 1 GiB.
        for (juce::int64 written = 0; written < size; written += 1 << 20)
            out.write (block, 1 << 20);
    }
    // Hashed before the loop, so it does not count towards the PUT. The same fingerprint names the
    // data in the presign request and again in the completion.
    const auto fingerprint = tkf::FastSHA256 (file).toHexString();

    CoreApi api;
    configureForDevCloud (api);
    // Asked for once, outside the measured loop. The PUT must send the content type that came back
    // with the address, so both are taken from this answer.
    const auto presign = api.sendPresignCloudData (fingerprint, "big.bin", "application/octet-stream", size);

    long long peakGrowth = 0;
    int failures = 0;
    for (auto _ : state)
    {
        CoreApi::PutResult put;
        // The lambda stores the result through its reference to put, since the measuring call
        // returns the memory growth instead.
        const auto growth = peakResidentGrowthDuring (
            [&] { put = api.putFileToPresignedUrl (presign.uploadUrl, file, presign.headerContentType); });
        failures += put.outcome == ServerOutcome::completed ? 0 : 1;
        peakGrowth = std::max (peakGrowth, growth);
    }
    state.SetBytesProcessed (state.iterations() * size);
    state.counters["rss_growth_MiB"] = (double) peakGrowth / (1 << 20);
    state.counters["failures"] = failures;
    // Sent only after the PUT, as it reports that upload as finished. The comparison shows up as 1
    // or 0 in the counters.
    state.counters["completed"] = api.sendCompleteCloudData (fingerprint).outcome == ServerOutcome::completed;
    file.deleteFile();
}
BENCHMARK (BM_PresignedPutOf1GiB)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-cloud-rest-bench", home, [] { getServer().stop(); });
}
