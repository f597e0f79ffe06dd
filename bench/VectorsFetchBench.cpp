// The parse of one server vectors reply: 100 items with 192 harmony and 704 rhythm values each.
#include "ServerQueue/CoreVectorsFetch.h"

#include <benchmark/benchmark.h>

namespace
{
juce::String makeReply()
{
    juce::String json = "{\"items\":[";
    juce::Random random (7);
    for (int item = 0; item < 100; ++item)
    {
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
} // namespace

BENCHMARK_MAIN();
