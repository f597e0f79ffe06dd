#pragma once

#include "Waveforms/WaveformPreviewData.h"

#include <juce_core/juce_core.h>

#include <memory>

class CloudItem;
class SqliteDB;
class SvDebugLogger;

/** The answer for one item's overview: a result word ("useError", "awaitingAnalysis",
    "failed", "loading", "loaded", "noAudioItem"), a text that explains it and, for a stored
    record, a copy of it. */
struct WaveformCacheResult
{
    juce::String outcome;
    juce::String message;
    std::unique_ptr<WaveformPreviewData> data;
};

/** The cache of the small waveform overviews that the user-interface application and the
    plug-ins draw for items: one row per audio content in "cachedata", keyed by the content's
    32-byte SHA-256, holding the packed overview. This class owns the file and answers
    requests; filling the cache is the concrete cache's job (WaveformPreviewCacheController).
    Every operation may be called from a request's worker thread; each thread uses its own
    connection. */
class WaveformPreviewCache
{
public:
    /** Opens or creates the file and prepares the table. A file SQLite finds corrupt is only a
        cache: it is deleted and made anew, once. When the open fails the object still exists
        and every read finds nothing. */
    explicit WaveformPreviewCache (const juce::File& file);
    virtual ~WaveformPreviewCache();

    /** Returns at once; fills the overview for the 32-byte content hash in the background. */
    virtual void loadAndAddToCache (const CloudItem& item, const juce::MemoryBlock& sha) = 0;
    /** The item overload with an invalid item: the uuid is not used, so the overview is
        asked of the server. */
    virtual void loadAndAddToCache (const juce::Uuid& item, const juce::MemoryBlock& sha);

    /** Empties the cache; false when that failed. */
    virtual bool clearCache() = 0;

    /** The item's overview, the reason there is none, or "loading" after queueing a load. */
    WaveformCacheResult getDataOrStartLoad (const CloudItem& item);
    /** The stored record for a 32-byte fingerprint; an empty record when there is no row or
        the read failed. */
    WaveformPreviewData getDataFromCache (const juce::MemoryBlock& hash) const;
    /** The number of rows, or -1 when the count failed. */
    juce::int64 getCacheSize() const;

    SqliteDB& getDatabase() const noexcept { return *database; }
    SvDebugLogger& getDebugLogger() const noexcept { return *debugLogger; }

    static constexpr int userVersion = 1;

private:
    void openAndPrepare (const juce::File& file);
    /** The table, then (only when it exists) its indexes and the settings. */
    void prepareTable();

    std::unique_ptr<SqliteDB> database;
    std::unique_ptr<SvDebugLogger> debugLogger;

    JUCE_DECLARE_NON_COPYABLE (WaveformPreviewCache)
};
