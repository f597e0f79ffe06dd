// The server vectors fetch: the parse of one reply of 100 items with 192 harmony and 704
// rhythm values each, and one fetch cycle of 10,000 items (100 requests) against the
// development cloud on loopback.
#include "ServerApi/CoreApi.h"
#include "ServerQueue/CoreVectorsFetch.h"

#include "Databases/LocalSampleDatabase.h"

#include "BenchDevCloudSignIn.h"
#include "PrivateBenchmarkHome.h"
#include "RecordingVectorsTable.h"

#include <benchmark/benchmark.h>

namespace
{
// Measures the fetch in two parts: parsing a reply text built here, and a full run against an
// account filled with matching items. The reply is built once and parsed over and over. The cycle
// registers each item under one uuid both in the account and in the candidate list, then gives
// each iteration a new library whose recording store shows what arrived.
juce::String makeReply()
{
    juce::String json = "{\"items\":[";
    juce::Random random (7);
    for (int item = 0; item < 100; ++item)
    {
        // Writes one feature's object with count values between -1 and 1 at six decimals. The
        // shared generator has a fixed seed, so the numbers repeat from run to run, though the
        // uuids do not.
        const auto block = [&random] (int count)
        {
            juce::StringArray values;
            for (int i = 0; i < count; ++i)
                values.add (juce::String (random.nextFloat() * 2.0f - 1.0f, 6));
            return "{\"status\":\"ok\",\"digest\":\"0123abcd\",\"vector\":[" + values.joinIntoString (",") + "]}";
        };
        json << (item > 0 ? "," : "") << "{\"uuid\":\"" << juce::Uuid().toDashedString()
             << "\",\"harmony\":" << block (192) << ",\"rhythm\":" << block (704) << "}";
    }
    return json + "]}";
}

void parseHundredItemReply (benchmark::State& state)
{
    const auto reply = makeReply();
    for (auto _ : state)
    {
        auto items = CoreVectorsFetch::parseResponse (reply);
        benchmark::DoNotOptimize (items);
    }
    state.counters["replyBytes"] = (double) reply.getNumBytesAsUTF8();
}
BENCHMARK (parseHundredItemReply)->Unit (benchmark::kMillisecond);

juce::File home;

void fetchCycleOfTenThousandItems (benchmark::State& state)
{
    auto& account = getBenchDevCloud().getAccountState();
    std::vector<VectorsTable::ItemRef> candidates;
    for (int i = 0; i < 10000; ++i)
    {
        const juce::Uuid uuid;
        const auto text = uuid.toDashedString().toStdString();
        account.addItem (text, "Bench " + std::to_string (i) + ".wav", 900);
        account.setItemVectorState (text, "harmony", "ok");
        // Items 0, 10, 20 and so on have a pending rhythm: 1,000 of the 10,000.
        account.setItemVectorState (text, "rhythm", i % 10 == 0 ? "pending" : "ok");
        candidates.push_back ({(juce::int64) i + 1, uuid});
    }
    CoreApi api;
    configureForDevCloud (api);

    int failures = 0;
    for (auto _ : state)
    {
        // A new library each time keeps one cycle's rows from being counted in the next; making it
        // is not timed.
        state.PauseTiming();
        std::unique_ptr<LocalSampleDatabase> library;
        failures += LocalSampleDatabase::create (library, {}, true).wasOk() ? 0 : 1;
        auto* store = svtest::installRecordingVectorStore (*library).first;
        store->setCandidates (candidates);
        state.ResumeTiming();

        // A true result from run counts as a failure here.
        failures += CoreVectorsFetch (api, *library).run ([] { return false; }, [] {}) ? 1 : 0;

        state.PauseTiming();
        // Two rows for each of the 10,000 items are expected, so a pending rhythm must leave a row
        // as well.
        failures += store->getNumRows() == 20000 ? 0 : 1;
        // Closed while the timer is stopped, so the teardown stays out of the figure.
        library.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * 10000);
    state.counters["failures"] = failures;
}
BENCHMARK (fetchCycleOfTenThousandItems)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "vectors_fetch_bench", home);
}
