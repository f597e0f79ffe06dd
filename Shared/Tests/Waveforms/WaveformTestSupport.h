#pragma once

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Network/CloudApiInterfaces.h"
#include "Waveforms/WaveformClock.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Waveforms/WaveformPreviewCache.h"
#include "Waveforms/WaveformPreviewData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace svtest
{
/** A clock that never waits: each wait moves its time on by the wait's length and is recorded. */
class ManualWaveformClock final : public WaveformClock
{
public:
    juce::uint32 getMillisecondCounter() const override { return counter; }
    juce::int64 currentTimeMillis() const override { return wallClock; }
    void wait (juce::Thread&, int ms) override
    {
        waits.push_back (ms);
        advance (ms);
    }
    void advance (int ms)
    {
        counter += (juce::uint32) ms;
        wallClock += ms;
    }

    juce::uint32 counter = 100000;
    juce::int64 wallClock = 1700000000000;
    std::vector<int> waits;
};

/** The cloud's waveform operation as a script: each call takes the next outcome (completed once
    the script is used up) and answers every fingerprint found in `overviews`. */
class FakeWaveformApi final : public WaveformApiInterface
{
public:
    ServerOutcome getCloudItemWaveformBulk (const juce::StringArray& shas,
                                            std::vector<WaveformResults>& results) override
    {
        const std::lock_guard<std::mutex> guard (mutex);
        calls.push_back (shas);
        auto outcome = ServerOutcome::completed;
        if (! outcomes.empty())
        {
            outcome = outcomes.front();
            outcomes.pop_front();
        }
        if (outcome == ServerOutcome::completed)
            for (const auto& sha : shas)
                if (const auto found = overviews.find (sha); found != overviews.end())
                    results.push_back ({replyInUpperCase ? sha.toUpperCase() : sha, found->second});
        return outcome;
    }

    std::vector<juce::StringArray> getCalls() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return calls;
    }

    std::deque<ServerOutcome> outcomes;
    /** Base64 texts by lower-case hex fingerprint. */
    std::map<juce::String, juce::String> overviews;
    bool replyInUpperCase = false;

private:
    mutable std::mutex mutex;
    std::vector<juce::StringArray> calls;
};

/** The cache database with its loads recorded instead of queued. */
class LoadRecordingWaveformCache final : public WaveformPreviewCache
{
public:
    using WaveformPreviewCache::loadAndAddToCache;
    using WaveformPreviewCache::WaveformPreviewCache;

    void loadAndAddToCache (const CloudItem& item, const juce::MemoryBlock& sha) override
    {
        loads.push_back ({item.getUuid(), sha});
    }
    bool clearCache() override { return false; }

    std::vector<std::pair<juce::Uuid, juce::MemoryBlock>> loads;
};

/** Sets an item attribute the way the library does, inside a transaction (a new attribute
    name needs one). */
inline void setAttributes (CloudItem& item, const juce::Identifier& name, const juce::String& value)
{
    SqlScopedTransaction transaction (item.getDatabase()->getDatabase());
    item.setAttribute (name, value);
}

/** A 32-byte fingerprint whose bytes hold the value, but for a last byte of 0xEF: the item
    database would read a hex text of digits alone back as a number. */
inline juce::MemoryBlock fingerprint (int value)
{
    juce::MemoryBlock block (32);
    block.fillWith ((juce::uint8) value);
    block[31] = (char) 0xEF;
    return block;
}

inline juce::String hexOf (const juce::MemoryBlock& bytes)
{
    return juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0);
}

/** The rows of cachedata as (lastTouched, data) for a fingerprint; lastTouched -2 when absent. */
struct CacheRow
{
    int lastTouched = -2;
    juce::MemoryBlock data;
};

inline CacheRow readRow (const SqliteDB& database, const juce::MemoryBlock& hash)
{
    SqlScopedStatement statement (database, "select lastTouched, data from cachedata where hash = ?");
    statement->bind (1, hash);
    if (! statement->step() || statement->isDone())
        return {};
    return {statement->getColumnInt (0), statement->getColumnBytes (1)};
}

inline void insertRow (SqliteDB& database, const juce::MemoryBlock& hash, int lastTouched,
                       const juce::MemoryBlock& data)
{
    SqlScopedStatement statement (database, "insert into cachedata (hash, lastTouched, data) values (?, ?, ?)");
    statement->bind (1, hash);
    statement->bind (2, lastTouched);
    statement->bind (3, data);
    EXPECT_TRUE (statement->step());
}

inline juce::MemoryBlock packedOf (const WaveformPreviewData& record)
{
    juce::MemoryBlock block;
    record.outputBinaryData (block);
    return block;
}

/** Writes a mono 16-bit WAV of the given number of samples (a quiet saw tooth) at 44.1 kHz. */
inline void writeWav (const juce::File& file, int samples)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer (1, samples);
    for (int i = 0; i < samples; ++i)
        buffer.setSample (0, i, (float) (i % 100) / 200.0f);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, samples));
}
} // namespace svtest
