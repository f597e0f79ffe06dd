#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One applied row of a merge of the server's collections into the index. */
struct CollectionIndexChange
{
    enum Type : int
    {
        written = 0,
        deleted = 1
    };

    juce::Uuid uuid;
    int type = written;

    bool operator== (const CollectionIndexChange& other) const { return uuid == other.uuid && type == other.type; }
};

/** The outcome of CollectionsDatabase::writeCollectionIndexFromServer. */
struct [[nodiscard]] CollectionIndexWriteResult
{
    /** False when a batch's transaction could not begin or commit: that batch and the later
        ones were not applied, and the rest of the result describes only the batches before. */
    bool ok = true;
    int changeCount = 0;
    /** Server deletions that were not applied (a newer local row, or a failed statement). */
    int deletionsFailed = 0;
    /** Server rows that were not written. */
    int updatesFailed = 0;
    /** Written collections whose item databases must be filled from the start. */
    std::vector<juce::Uuid> collectionsToRefill;
    /** One entry per applied row, in processing order. */
    std::vector<CollectionIndexChange> changes;
};
