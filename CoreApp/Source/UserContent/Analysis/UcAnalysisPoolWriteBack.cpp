// The write-back half of UcAnalysisPool: it runs on the caller's (the worker's) thread with the
// pending results swapped out, so the analysis threads keep running meanwhile.

#include "UserContent/Analysis/UcAnalysisPool.h"

#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileStatus.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "SvAttribs.h"
#include "Tags/CommonTag.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorEngineFactory.h"
#include "UserContent/Analysis/ApplyArchiveData.h"
#include "UserContent/UserContentUiEvents.h"

namespace
{
// Both an empty hash and the null archive's placeholder, in any letter case, count as no hash, so
// neither is ever stored on an item by the write-back.
bool isValidHash (const juce::String& hash)
{
    return hash.isNotEmpty() && ! hash.equalsIgnoreCase (CloudItemArchive::nullItem.hash);
}

// Bounds the climb in handleMissingFile, so that parent links forming a cycle cannot hang the
// write-back; after 1000 steps the item is simply deferred.
constexpr int maxAncestorSteps = 1000;
} // namespace

// Swaps the pending results out under the lock, has writeResults store them without it, then hands
// over the counts gathered since the last call. It does not block to wait for more results: below
// the threshold it writes nothing and still returns the counts.
UcAnalysisPoolControl::WriteBackStats UcAnalysisPool::writeBackToDB (bool force)
{
    std::vector<AnalysisJobResult> results;
    {
        const juce::ScopedLock sl (lock);
        // Small batches are left to grow while the pool is busy: without force, 50 pending results
        // stay and 51 are written. Once the pool is idle no more may come, so even one result is
        // written.
        if (force || (int) pendingResults.size() > writeBackThreshold || ! busy)
            results.swap (pendingResults);
    }
    if (! results.empty())
        writeResults (results);

    // Copying and resetting happen under one lock, otherwise a count added between the two would
    // be lost.
    const juce::ScopedLock sl (lock);
    auto stats = counters;
    stats.throughput = throughput;
    counters = {};
    return stats;
}

// Ends in one of three ways: the library is busy and nothing is tried, the transaction is rolled
// back, or it is committed. In the first two the whole batch returns to pendingResults, so the
// steps for a result must bear being run again.
void UcAnalysisPool::writeResults (const std::vector<AnalysisJobResult>& results)
{
    auto& db = database.getDatabase();
    // The total is compared again after the loop, which reveals a write that failed for lack of
    // space in any of the calls between, whose own results are not checked here.
    const auto lostWritesBefore = db.countWritesFailedForLackOfSpace();
    const bool began = db.beginTransaction();
    // beginTransaction may also fail because this thread already has a transaction open. The
    // writes then join that one, and ending it is left to whoever began it.
    if (! began && ! db.isTransactionOpenOnCallingThread())
    {
        // The library stayed busy past the SQL layer's waits: written one statement at a time,
        // a result that then failed would be lost. They wait for the next call instead.
        {
            const juce::ScopedLock sl (lock);
            // Put back at the front, ahead of results that arrived meanwhile, which keeps the
            // order of arrival.
            pendingResults.insert (pendingResults.begin(), results.begin(), results.end());
            counters.unwritten += (int) results.size();
        }
        SvError ("UcAnalysisPool::writeBackToDB: the library is busy; " + juce::String ((int) results.size()) +
                     " analysis results wait for the next write-back",
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .raise();
        return;
    }
    if (began)
        if (auto* connection = db.getConnection())
            connection->getLockTimings().setPurpose ("analysis-write-back");

    // Counts go to writing rather than counters, since the transaction may yet be rolled back. The
    // lock is taken just for the addition, not for the database work around it.
    const auto count = [this] (int WriteBackStats::*field, int delta)
    {
        const juce::ScopedLock sl (lock);
        writing.*field += delta;
    };

    using Kind = AnalysisJobResult::Kind;
    bool vectorsWritten = false;
    for (const auto& result : results)
    {
        // Nothing to do for these, and an invalid result has no item to look up.
        if (result.kind == Kind::invalid || result.kind == Kind::cancelled)
            continue;

        // The row is looked up again by uuid, because the item may have been removed from the
        // library since its job was queued.
        CloudItem item (&database, result.item.getUuid());
        if (! item.isValid())
        {
            logger.debug ("UcAnalysisPool::writeBackToDB Analysis item removed prior to writing results back to DB.");
            count (&WriteBackStats::removed, 1);
            continue;
        }
        logger.debug ("Analysis " + AnalysisJobResult::getKindName (result.kind) + " for " + item.getFileName());

        switch (result.kind)
        {
        case Kind::deferred:
            ++perfStats.itemsDeferred;
            break;
        case Kind::fileReadError:
            // A read error can still bring a partial archive, which is applied. The old analysis
            // must go first, since forgetting it afterwards would also take off the tags just
            // added.
            if (result.contentChanged)
                forgetAnalysis (item);
            if (result.archive != CloudItemArchive::nullItem)
            {
                applyAnalysis (item, result.archive);
                if (isValidHash (result.archive.hash))
                    updateCloudItemHash (item, result.archive.hash, false, UcAnalyser::getFileToRead (item), true);
            }
            item.clearAnalysisFlags (true);
            count (&WriteBackStats::failed, 1);
            break;
        case Kind::fileNotFound:
            if (item.isCloudStoredItem())
            {
                item.removeFromLibrary();
                SvError ("Removed item prior to upload.", __FILE__, __LINE__, SvStructuredLogger::error).raise();
            }
            else
            {
                handleMissingFile (item);
                ++perfStats.itemsDeferred;
            }
            break;
        case Kind::restoredFromArchive:
        case Kind::completed:
            // The call stands left of the || on purpose: the other way round, short-circuiting
            // would skip all results after the first one that wrote vectors.
            vectorsWritten = handleAnalysisResult (item, result) || vectorsWritten;
            break;
        case Kind::invalid:
        case Kind::cancelled:
            break;
        }
    }

    // A write that failed for lack of space leaves the results half written: all of them go.
    const bool lostWrites = db.countWritesFailedForLackOfSpace() != lostWritesBefore;
    if (began && lostWrites)
        db.endTransaction (true);
    // With a transaction of its own the batch counts as committed when no write was lost and the
    // commit succeeds. Inside an outer transaction nothing is ended here.
    const bool committed = ! began || (! lostWrites && db.endTransaction (false));
    if (! committed)
    {
        // Nothing of the transaction stayed (a full disk, say): the results wait for the next
        // write-back, which the worker makes once the library can be written again.
        {
            const juce::ScopedLock sl (lock);
            // Dropped because the same results are counted afresh at the next attempt: 60 applied
            // results that were rolled back once would otherwise show as 120.
            writing = {};
            pendingResults.insert (pendingResults.begin(), results.begin(), results.end());
            counters.unwritten += (int) results.size();
        }
        SvError ("UcAnalysisPool::writeBackToDB: the analysis results could not be written; " +
                     juce::String ((int) results.size()) + " wait for the next write-back",
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .withAdditionalData (db.getLastTransactionEndError())
            .raise();
        return;
    }
    {
        const juce::ScopedLock sl (lock);
        // May add a negative number: each re-run lowers writing.finished by one, to offset the job
        // that has already been counted as finished.
        counters.finished += writing.finished;
        counters.applied += writing.applied;
        counters.deferred += writing.deferred;
        counters.removed += writing.removed;
        counters.failed += writing.failed;
        writing = {};
    }

    // Told only once the rows are committed: a maintenance slice that took the flag before
    // could not see them, would mark its set caught up and leave them out of the index.
    if (vectorsWritten && committed)
        if (auto* index = database.getVectorClusterIndex())
            index->newRowsWritten = true;
}

// Returns false without touching the database when the result has no vectors, there is no engine
// factory, or the library has no vectors table.
bool UcAnalysisPool::writeVectors (const CloudItem& item, const AnalysisJobResult& result) const
{
    auto* vectors = database.getVectorsTable();
    if (result.vectors.empty() || vectorEngines == nullptr || vectors == nullptr)
        return false;
    // Stored under the engine row of the server's vectors; the digest names the local build,
    // and the maintenance's top-up places the rows (no assign here).
    const int engine = vectors->engineId (VectorsTable::serverZezevaru);
    return ! vectors
                 ->writeLocalVectors (item.getRowId(), item.getUuid(), engine, vectorEngines->zezevaruVersion,
                                      result.vectors)
                 .empty();
}

// Brings one analysed or restored result onto its item, then decides between closing the requests
// and another run by comparing the requests on the item with those the result covers.
bool UcAnalysisPool::handleAnalysisResult (CloudItem& item, const AnalysisJobResult& result)
{
    // Taken before the steps below can change the flags, so that requests made during the analysis
    // are still seen in the comparison.
    auto remembered = item.getFlags();
    bool vectorsWritten = false;
    const auto file = UcAnalyser::getFileToRead (item);
    if (result.contentChanged)
        forgetAnalysis (item);
    if (result.archive == CloudItemArchive::nullItem)
    {
        const juce::ScopedLock sl (lock);
        ++writing.failed;
    }
    else
    {
        applyAnalysis (item, result.archive);
        vectorsWritten = writeVectors (item, result);

        // Vectors are not archived: a restored loop has them computed anew.
        if (result.kind == AnalysisJobResult::Kind::restoredFromArchive && vectorEngines != nullptr &&
            vectorEngines->zezevaruUsable && item.hasAudioFileExtension (true))
        {
            const auto tags = item.getSelectedTagIds();
            if (std::find (tags.begin(), tags.end(), CommonTag::oneShotTag) == tags.end())
            {
                // The vector request, joined by the wide tempo request for an item that is not a
                // loop, is set both on the row and in remembered. Without the second, the
                // comparison below would miss it and the item would not be queued again here.
                auto bits = CloudItemFlags::bit (CloudItemFlags::ANALYSE_VECTORS);
                if (! item.isLoop())
                    bits |= CloudItemFlags::bit (CloudItemFlags::ANALYSE_BPM_WIDE);
                item.updateFlags (CloudItemFlags (bits), {});
                remembered = CloudItemFlags (remembered.toUInt64() | bits);
            }
        }

        // For example, with pending requests 0110 and a result covering 0010, 0100 is left and the
        // item is analysed again; if the result covers 0110, nothing is left and the flags are
        // cleared.
        const auto uncovered = remembered.toUInt64() & UcAnalyser::pendingMask & ~result.flags.toUInt64();
        if (uncovered != 0)
        {
            // New requests arrived while the item was analysed: it goes round again.
            logger.log (SvError ("Re-running analysis for " + item.getFileName()));
            const juce::ScopedLock sl (lock);
            // Takes off just the requests this result answered; the others must stay on the row
            // for the second run to find them.
            item.updateFlags ({}, result.flags);
            --writing.finished;
            analyseAndHash (item.getUuid(), false);
        }
        else
        {
            if (result.kind == AnalysisJobResult::Kind::restoredFromArchive)
            {
                ++perfStats.filesTaggedFromArchive;
            }
            else
            {
                ++perfStats.filesAnalysed;
                ++perfStats.filesDeepTagged;
            }
            item.clearAnalysisFlags (false);
            const juce::ScopedLock sl (lock);
            ++writing.applied;
        }
        // Sent for a re-run too, since the tags and attributes of this result are already on the
        // item.
        database.getNotifier().cloudItemWasModified (item.getUuid(), CloudItemNotifier::dataChanged);
    }

    if (isValidHash (result.archive.hash))
        updateCloudItemHash (item, result.archive.hash, false, file, false);
    // Comes last, when the tags and any valid hash from this result are already on the item.
    if (item.isFlagSet (CloudItemFlags::AWAITING_UPLOAD))
        item.setSyncForDirectCloudStorageAdd (writer);
    return vectorsWritten;
}

// Merges the newly added tags into the item's stored record, which is what lets forgetAnalysis
// later tell them from tags the user set. A record of A with A and B added becomes A and B,
// without duplicates.
void UcAnalysisPool::applyAnalysis (CloudItem& item, const CloudItemArchive& archive) const
{
    const auto added = user_content::applyArchiveDataToCloudItem (item, archive);
    if (added.empty())
        return;
    auto record = analysisTagsOf (item);
    record.insert (added.begin(), added.end());
    juce::StringArray uuids;
    for (const auto& tag : record)
        uuids.add (tag.toString());
    item.setAttribute (SvAttribs::analysisTags, uuids.joinIntoString (","));
}

// Accepts the form juce::Uuid::toString writes, 32 characters without dashes. Entries of another
// length and null ids are dropped, so a damaged or empty attribute yields fewer tags or none.
std::set<juce::Uuid> UcAnalysisPool::analysisTagsOf (const CloudItem& item)
{
    std::set<juce::Uuid> tags;
    for (const auto& text : juce::StringArray::fromTokens (item.getAttribute (SvAttribs::analysisTags), ",", {}))
        if (const juce::Uuid tag (text.trim()); text.trim().length() == 32 && ! tag.isNull())
            tags.insert (tag);
    return tags;
}

void UcAnalysisPool::forgetAnalysis (CloudItem& item) const
{
    // What the analysis found and nothing else: tags the user set, the name's tags from the
    // indexer and the user's tempo options stay.
    logger.debug ("Forgetting the analysis of the old content of " + item.getFileName());
    // The record must be read before the loop below removes the attribute holding it, or the tags
    // could no longer be identified.
    if (const auto tags = analysisTagsOf (item); ! tags.empty())
        item.applyTags ({}, tags);
    for (const auto* name : {&SvAttribs::analysisTags, &SvAttribs::bpm, &SvAttribs::format})
        item.removeAttribute (*name);
    if (auto* audio = database.getAudioAttributesTable())
        audio->remove (item.getRowId());
    if (auto* vectors = database.getVectorsTable())
        vectors->removeItem (item.getRowId());
}

// The write-back passes false for ownTransaction because its own transaction is already open; with
// true, a scoped one spans both writes to the item.
void UcAnalysisPool::updateCloudItemHash (CloudItem& item, const juce::String& hash, bool ownTransaction,
                                          const juce::File& file, bool clearHashFlag) const
{
    const ScopedTimeTakenLogger timer ("analyseAndHash txn3", 10000);
    std::unique_ptr<SqlScopedTransaction> transaction;
    if (ownTransaction)
        transaction = std::make_unique<SqlScopedTransaction> (database.getDatabase());
    // One status query supplies both the modification time and the size, so the two describe the
    // file at the same moment.
    const auto status = Sv::FileStatus::of (file);
    item.setHashed (hash, status.modifiedMs, clearHashFlag);
    item.setAttribute (SvAttribs::fileSize, juce::String (status.size));
}

// Climbs from the item towards its root to find out why the file is missing. An orphan is removed,
// and a root folder that is gone is marked offline. Except for the orphan, the item ends up
// deferred, as it does at once when its root is already known to be offline.
void UcAnalysisPool::handleMissingFile (CloudItem& item)
{
    if (item.isUserContentRootOnline())
    {
        auto current = item;
        for (int step = 0; step < maxAncestorSteps; ++step)
        {
            if (current.isRoot())
            {
                const auto top = database.navigateToAncestor (item);
                if (! top.isValid())
                    logger.debug ("Item with no suitable ancestor flagged to be analysed, marking it as deferred for now.");
                else if (! Sv::FileStatus::of (juce::File (top.getLocalFile())).isDirectory)
                    database.getAncestorOnlineCache().setOnlineStatus (top.getUuid(), false);
                break;
            }
            auto parent = current.getParent();
            if (! parent.isValid())
            {
                // An orphan chain: nothing above it leads to a root.
                current.removeFromLibrary();
                // The row removed is the highest one reached, not necessarily the item: for C in B
                // in A, where A is no root and has no valid parent, it is A. The item is then
                // counted as removed and not deferred.
                const juce::ScopedLock sl (lock);
                ++writing.removed;
                return;
            }
            current = parent;
        }
    }
    item.deferAnalyseAndHash();
    const juce::ScopedLock sl (lock);
    ++writing.deferred;
}
