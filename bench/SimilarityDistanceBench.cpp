// Ranking similar sounds: getDistanceTo over one million pairs of realistic positions.
#include "Similarity/SimilaritySearchDebugLogger.h"
#include "Similarity/SimilaritySearchPosition.h"

#include <benchmark/benchmark.h>

namespace
{
// Makes a set of sound positions with varied lengths, tones, tempos and genres, and times
// getDistanceTo between them. The fixed seed repeats the numeric values from run to run, while the
// ids are new each time.
std::vector<svsdk::SimilaritySearchPosition> makePositions (int count)
{
    juce::Random random (7);
    std::vector<juce::Uuid> genrePool (12);
    std::vector<svsdk::SimilaritySearchPosition> positions;
    for (int i = 0; i < count; ++i)
    {
        svsdk::SimilaritySearchPosition p;
        p.uuid = juce::Uuid();
        p.fileName = "sample_" + juce::String (random.nextInt (5000)) + "_" + juce::String (i) + ".wav";
        p.folderName = "/Users/someone/Samples/Pack " + juce::String (random.nextInt (40)) + "/Loops";
        p.isOneShot = random.nextBool();
        p.length = 0.05f + random.nextFloat() * 20.0f;
        p.tone = 40.0f + random.nextFloat() * 8000.0f;
        p.attackTime = random.nextFloat() * 0.2f;
        p.decayTime = random.nextFloat() * 2.0f;
        p.rhythmicDensity = random.nextFloat();
        p.bpm = 70.0f + (float) random.nextInt (110);
        // Gives -1 to 11.
        p.note.set (random.nextInt (13) - 1);
        // Adds 0 to 3 genres from the pool of 12. The same one may be drawn twice for a position.
        for (int g = random.nextInt (4); --g >= 0;)
            p.genres.push_back (genrePool[(size_t) random.nextInt ((int) genrePool.size())]);
        positions.push_back (std::move (p));
    }
    return positions;
}

void distanceOverOneMillionPairs (benchmark::State& state)
{
    const auto positions = makePositions (1000);
    svsdk::SimilaritySearchDebugLogger logger;
    for (auto _ : state)
    {
        float total = 0.0f;
        // Takes ordered pairs, so a to b and b to a both count, as does each position against
        // itself: 1,000 * 1,000 calls.
        for (const auto& a : positions)
            for (const auto& b : positions)
                total += a.getDistanceTo (b, logger);
        benchmark::DoNotOptimize (total);
    }
    // Must match the number of pairs above, or the reported rate is wrong.
    state.SetItemsProcessed ((int64_t) state.iterations() * 1000 * 1000);
}
} // namespace

BENCHMARK (distanceOverOneMillionPairs)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
