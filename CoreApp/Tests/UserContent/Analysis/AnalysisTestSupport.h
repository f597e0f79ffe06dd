#pragma once

#include "AnalyseProcess/sampleLoading/SampleLoadControllerInterface.h"
#include "Databases/ArchiveDatabase.h"
#include "FastSHA256.h"
#include "UserContent/Analysis/DeepTagger.h"
#include "UserContent/UserContentWorld.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <deque>
#include <mutex>

namespace svtest
{
/** WAV bytes of a short tone, as the analysis child hands them over. */
inline juce::MemoryBlock makeWavBytes (int frames = 4410, int channels = 1, double rate = 44100.0)
{
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, rate, (unsigned int) channels, 16, {}, 0));
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (i * 0.05));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return bytes;
}

/** A decode broker that replays scripted statuses, one per poll, then answers kLoaded with
    its WAV bytes. Counts the requests and polls. Any thread. */
class ScriptedDecoder final : public SampleLoadControllerInterface
{
public:
    explicit ScriptedDecoder (std::deque<SampleLoadState> script = {}, juce::MemoryBlock bytes = makeWavBytes())
        : statuses (std::move (script)), wav (std::move (bytes))
    {
    }

    SampleLoadState requestSample (const juce::File& file) override
    {
        const std::lock_guard<std::mutex> guard (mutex);
        ++requests;
        requested.push_back (file.getFileName());
        return SampleLoadState::kRequested;
    }

    SampleLoadOutcome requestSampleAndGetData (const juce::File&) override
    {
        std::function<void()> action;
        SampleLoadOutcome outcome;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            ++polls;
            action = onPoll;
            outcome.status = SampleLoadState::kLoaded;
            if (! statuses.empty())
            {
                outcome.status = statuses.front();
                statuses.pop_front();
            }
            if (outcome.status == SampleLoadState::kLoaded)
            {
                outcome.audio = wav;
                outcome.formatName = "WAV file";
            }
        }
        if (action)
            action();
        return outcome;
    }

    int getRequests() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return requests;
    }
    int getPolls() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return polls;
    }
    bool wasAsked() const { return getRequests() + getPolls() > 0; }
    std::vector<juce::String> getRequestedNames() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return requested;
    }

    /** Runs on the polling thread after each poll, outside the decoder's lock. */
    std::function<void()> onPoll;

private:
    mutable std::mutex mutex;
    std::deque<SampleLoadState> statuses;
    juce::MemoryBlock wav;
    int requests = 0;
    int polls = 0;
    std::vector<juce::String> requested;
};

/** A tagger that runs when told to, adds one attribute and one tag, and then succeeds, fails,
    throws, runs an action, or blocks. */
class FakeTagger final : public DeepTagger
{
public:
    enum class Ending
    {
        succeed,
        fail,
        throwStd,
        throwOther
    };

    FakeTagger (juce::String tagName, std::vector<juce::String>& runLog, Ending ending = Ending::succeed)
        : name (std::move (tagName)), log (runLog), end (ending)
    {
    }

    bool shouldAnalyse (const CloudItem&, const juce::String&, CloudItemFlags) override { return runs; }

    juce::Result analyse (const CloudItem&, CloudItemFlags, CloudItemArchive& archive,
                          const SvAnalysis::DeepTaggerFileInfo& file) override
    {
        log.push_back (name);
        archive.attributes[name] = file.buffer != nullptr ? file.buffer->getNumSamples() : -1;
        if (action)
            action (file);
        switch (end)
        {
        case Ending::fail: return juce::Result::fail (name + " gave up");
        case Ending::throwStd: throw std::runtime_error ((name + " threw").toStdString());
        case Ending::throwOther: throw 42;
        case Ending::succeed: break;
        }
        return juce::Result::ok();
    }

    bool runs = true;
    std::function<void (const SvAnalysis::DeepTaggerFileInfo&)> action;

private:
    juce::String name;
    std::vector<juce::String>& log;
    Ending end;
};

/** A user-content world with the archive database beside the library. */
struct AnalysisWorld : UserContentWorld
{
    ArchiveDatabase archive{temp.getChildFile ("archive.db")};

    /** Scans the files' folder (as a new root the first time) and returns the file's item. */
    CloudItem itemFor (const juce::File& file)
    {
        if (uuidOf (file).isNull())
        {
            if (root.isNull())
                root = scanNewRoot (tree.getBase());
            else
                rescan (tree.getBase(), root, user_content::forceScan);
        }
        return itemOf (file);
    }

    juce::Uuid root = juce::Uuid::null();

    static juce::String sha256Of (const juce::File& file)
    {
        juce::FileInputStream in (file);
        return tkf::FastSHA256 (in, -1).toHexString();
    }
};
} // namespace svtest
