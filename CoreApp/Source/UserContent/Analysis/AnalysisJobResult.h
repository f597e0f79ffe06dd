#pragma once

#include "Databases/CloudItemArchive.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/Items/CloudItem.h"
#include "Vectors/VectorsTable.h"

#include <vector>

/** The outcome of analysing one item, handed from an analysis thread to the write-back.
    A plain value: made on a pool thread, read on the worker thread. */
struct AnalysisJobResult
{
    /** What happened; the numbers are fixed. */
    enum class Kind : int
    {
        invalid = 0,             ///< null item: the id was null, or the job stopped while waiting to decode
        cancelled = 1,           ///< told to stop; the item keeps its requests
        deferred = 2,            ///< the decoder asked to be asked again later
        fileReadError = 3,       ///< unreadable file or failed tagging; the archive holds what was found
        fileNotFound = 4,        ///< the file is gone
        restoredFromArchive = 5, ///< an archived analysis of the same content was reused
        completed = 6            ///< analysed (tagged, or untagged when the core has no decoder)
    };

    CloudItem item;
    CloudItemArchive archive = CloudItemArchive::nullItem;
    Kind kind = Kind::invalid;
    /** The analysis requests this run covered. */
    CloudItemFlags flags;
    /** The vectors the analysis computed; empty unless its vector step kept one. */
    std::vector<VectorsTable::LocalVector> vectors;
    /** The file's content is no longer the one the item's stored analysis describes: the
        write-back forgets that analysis before it applies this one. */
    bool contentChanged = false;

    AnalysisJobResult withContentChanged (bool changed) &&
    {
        contentChanged = changed;
        return std::move (*this);
    }

    static AnalysisJobResult cancelled (CloudItem item) { return {std::move (item), CloudItemArchive::nullItem, Kind::cancelled, {}, {}}; }
    static AnalysisJobResult deferred (CloudItem item) { return {std::move (item), CloudItemArchive::nullItem, Kind::deferred, {}, {}}; }
    static AnalysisJobResult fileNotFound (CloudItem item) { return {std::move (item), CloudItemArchive::nullItem, Kind::fileNotFound, {}, {}}; }
    static AnalysisJobResult fileReadError (CloudItem item, CloudItemArchive archive)
    {
        return {std::move (item), std::move (archive), Kind::fileReadError, {}, {}};
    }
    static AnalysisJobResult restoredFromArchive (CloudItem item, CloudItemArchive archive)
    {
        return {std::move (item), std::move (archive), Kind::restoredFromArchive,
                CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH)), {}};
    }
    static AnalysisJobResult completed (CloudItem item, CloudItemArchive archive, CloudItemFlags flags)
    {
        return {std::move (item), std::move (archive), Kind::completed, flags, {}};
    }

    /** The word the write-back logs for a kind: "invalid", "file read error"... */
    static juce::String getKindName (Kind kind)
    {
        switch (kind)
        {
        case Kind::invalid: return "invalid";
        case Kind::cancelled: return "cancelled";
        case Kind::deferred: return "deferred";
        case Kind::fileReadError: return "file read error";
        case Kind::fileNotFound: return "file not found";
        case Kind::restoredFromArchive: return "restored from archive";
        case Kind::completed: return "completed";
        }
        return "invalid";
    }
};
