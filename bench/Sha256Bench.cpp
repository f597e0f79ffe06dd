// SHA-256 of a large file through the memory map, and of a stream in 256 KiB reads.
#include "FastSHA256.h"

#include <benchmark/benchmark.h>

namespace
{
// Provides a file of pseudo-random bytes and times tkf::FastSHA256 over it, once given the file
// and once given a stream. The file stays in the temporary folder and is reused when its size
// matches, so both benchmarks share it.
juce::File makeFile (juce::int64 bytes)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sv-sha256-bench.bin");
    if (file.getSize() != bytes)
    {
        juce::FileOutputStream out (file);
        // JUCE opens an existing file for appending, so going back to 0 and truncating is what
        // discards the old bytes.
        out.setPosition (0);
        out.truncate();
        juce::HeapBlock<char> block (1 << 20);
        juce::Random random (42);
        for (int i = 0; i < (1 << 20); ++i)
            block[i] = (char) random.nextInt (256);
        // Writes whole MiB blocks, so bytes must be a multiple of 1 MiB, as the shifts by 20 below
        // ensure.
        for (juce::int64 written = 0; written < bytes; written += (1 << 20))
            out.write (block.get(), 1 << 20);
    }
    return file;
}

void mappedFile (benchmark::State& state)
{
    const auto bytes = (juce::int64) state.range (0) << 20;
    const auto file = makeFile (bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize (tkf::FastSHA256 (file));
    state.SetBytesProcessed ((int64_t) state.iterations() * bytes);
}

void streamedFile (benchmark::State& state)
{
    const auto bytes = (juce::int64) state.range (0) << 20;
    const auto file = makeFile (bytes);
    for (auto _ : state)
    {
        // A new stream for each iteration, since hashing consumes the last one.
        juce::FileInputStream in (file);
        benchmark::DoNotOptimize (tkf::FastSHA256 (in, -1));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * bytes);
}
} // namespace

BENCHMARK (mappedFile)->Arg (1024)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (streamedFile)->Arg (1024)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();
