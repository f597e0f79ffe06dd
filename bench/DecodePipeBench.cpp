// The decode pipe and the child's decoder: assembling and parsing a 500 MB payload against a
// plain copy of the same bytes, decoding five minutes of 44.1 kHz stereo FLAC into an
// in-memory WAV on one core, and the peak memory of one decode against its sample data.
#include "AnalyseProcess/SvAnalyseConnectionBase.h"
#include "AnalyseProcess/SvAnalyseProcessFileLoader.h"
#include "Logging/SvLogger.h"

#include <benchmark/benchmark.h>

#include <fstream>

namespace
{
// Sets the payload code against a bare memory copy and runs the file loader inside this process.
// plainCopy, payloadAssembly and payloadParse handle the same payloadBinaryBytes, 500 << 20 =
// 524,288,000, and report that count as bytes processed, so their throughputs compare directly.
// The decoding benchmarks get their input from fixture(), which writes a file on first use, and
// pass it through decode(), so the encoding stays outside the timed loops. flacDecodeToWav and
// peakMemoryFlac16 share one fixture by using the same name.
constexpr size_t payloadBinaryBytes = 500u << 20;

class SilentLogger final : public SvLogger
{
public:
    void debug (juce::String const&) override {}
    void warn (juce::String const&) override {}
    void error (juce::String const&) override {}
    void log (SvError const&) override {}
};

/** A connection end that is never opened: only its payload code runs. */
class KeepingEnd final : public SvAnalyseConnectionBase
{
public:
    using SvAnalyseConnectionBase::SvAnalyseConnectionBase;
    void connectionMade() override {}
    void connectionLost() override {}
    std::unique_ptr<svwp::SvAnalyseConnectionMessage> last;

protected:
    void handleDecodedMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message) override
    {
        last = std::move (message);
    }
};

nlohmann::json replyBody()
{
    SampleLoadedVO reply;
    reply.sampleFile = juce::File ("/samples/loop.flac");
    reply.loadState = SampleLoadState::kLoaded;
    return reply.toJson();
}

void plainCopy (benchmark::State& state)
{
    juce::MemoryBlock source (payloadBinaryBytes, true);
    for (auto _ : state)
    {
        juce::MemoryBlock copy (source.getData(), source.getSize());
        benchmark::DoNotOptimize (copy.getData());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) payloadBinaryBytes);
}

void payloadAssembly (benchmark::State& state)
{
    const juce::MemoryBlock binary (payloadBinaryBytes, true);
    const auto body = replyBody();
    for (auto _ : state)
    {
        auto payload = SvAnalyseConnectionBase::makePayload (svwp::MessageType::kSampleLoaded, body, binary);
        benchmark::DoNotOptimize (payload.getData());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) payloadBinaryBytes);
}

void payloadParse (benchmark::State& state)
{
    SilentLogger logger;
    KeepingEnd end (logger);
    // Built once before the loop, so that only the parsing is timed.
    const auto payload = SvAnalyseConnectionBase::makePayload (svwp::MessageType::kSampleLoaded, replyBody(),
                                                               juce::MemoryBlock (payloadBinaryBytes, true));
    for (auto _ : state)
    {
        // The next line dereferences last, so this call must deliver the message to
        // handleDecodedMessage before it returns.
        end.messageReceived (payload);
        benchmark::DoNotOptimize (end.last->binary.getData());
        // Frees the decoded block before the next pass, so two decoded payloads are not held at
        // once.
        end.last.reset();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) payloadBinaryBytes);
}

/** Five minutes of stereo at 44.1 kHz in the given format, made once and kept in the temp folder. */
juce::File fixture (juce::AudioFormat& format, const juce::String& name, int bits)
{
    constexpr int rate = 44100, frames = rate * 300;
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    // An existing file is taken by its name alone, so a change to the signal or format needs a new
    // name or the old file removed.
    if (file.existsAsFile())
        return file;

    juce::AudioBuffer<float> audio (2, rate);
    juce::Random random (7);
    // The writer owns the released stream, and its destruction on return completes the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (file.createOutputStream().release(), rate, 2, bits, {}, 0));
    for (int second = 0; second < frames / rate; ++second)
    {
        for (int i = 0; i < rate; ++i)
        {
            // The sample index peaks at 13,229,999, below 2^24, so the float holds it exactly.
            // 0.0627 radians a sample is about 440 Hz at 44,100 samples a second.
            const auto tone = 0.4f * std::sin ((float) (second * rate + i) * 0.0627f);
            audio.setSample (0, i, tone + 0.05f * (random.nextFloat() - 0.5f));
            audio.setSample (1, i, -tone);
        }
        writer->writeFromAudioSampleBuffer (audio, 0, rate);
    }
    return file;
}

// loadSample fills in the reply made from the request; callers judge the result by its loadState
// or read its audio.
SampleLoadedVO decode (SvAnalyseProcessFileLoader& loader, const juce::File& file)
{
    SampleLoadRequestVO request;
    request.sampleFile = file;
    auto reply = SampleLoadedVO::fromRequest (request);
    loader.loadSample (request, reply);
    return reply;
}

void flacDecodeToWav (benchmark::State& state)
{
    juce::FlacAudioFormat flac;
    const auto file = fixture (flac, "sv-bench-5min-stereo-16.flac", 16);
    SilentLogger logger;
    SvAnalyseProcessFileLoader loader (logger);
    for (auto _ : state)
    {
        const auto reply = decode (loader, file);
        if (reply.loadState != SampleLoadState::kLoaded)
            state.SkipWithError ("decode failed");
    }
}

// Finds the line that begins with the field, so pass the colon too. stoll skips the blanks and
// stops at the unit: "VmRSS:   2048 kB" gives 2048. A missing field gives -1.
juce::int64 statusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stoll (line.substr (std::strlen (field)));
    return -1;
}

/** Peak resident memory of one decode over its float sample data (frames × channels × 4). */
void peakMemoryPerDecode (benchmark::State& state, juce::AudioFormat& format, const juce::String& name, int bits)
{
    const auto file = fixture (format, name, bits);
    SilentLogger logger;
    SvAnalyseProcessFileLoader loader (logger);
    const double sampleBytes = 44100.0 * 300.0 * 2.0 * 4.0;
    double ratio = 0;
    for (auto _ : state)
    {
        // The temporary stream closes at the end of this statement, so the reset is written before
        // VmRSS is read.
        std::ofstream ("/proc/self/clear_refs") << "5"; // resets the peak to the current size
        const auto before = statusKiB ("VmRSS:");
        const auto reply = decode (loader, file);
        // The sample data is 105,840,000 bytes, so a rise of 206,719 KiB gives a ratio of about
        // 2.0.
        ratio = (double) (statusKiB ("VmHWM:") - before) * 1024.0 / sampleBytes;
        benchmark::DoNotOptimize (reply.audio.getData());
    }
    state.counters["peak_over_sample_data"] = ratio;
}

void peakMemoryFlac16 (benchmark::State& state)
{
    juce::FlacAudioFormat flac;
    peakMemoryPerDecode (state, flac, "sv-bench-5min-stereo-16.flac", 16);
}

// At 32 bits a sample the file's own sample data is as large as the float data the ratio divides
// by.
void peakMemoryFloatWav (benchmark::State& state)
{
    juce::WavAudioFormat wav;
    peakMemoryPerDecode (state, wav, "sv-bench-5min-stereo-float.wav", 32);
}
} // namespace

BENCHMARK (plainCopy)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (payloadAssembly)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (payloadParse)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (flacDecodeToWav)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (peakMemoryFlac16)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (peakMemoryFloatWav)->Unit (benchmark::kMillisecond)->Iterations (1);

BENCHMARK_MAIN();
