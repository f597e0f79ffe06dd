/*
 * Finds library items in order of vector distance to a reference sound, one page per run of the
 * thread. The first run obtains the query vector, stored or freshly analysed, and opens a ranking;
 * every run that has a ranking then draws slabs of row ids from it, passes them through the
 * library filter and queues the surviving items for getAndClearResults. The ranking outlives the
 * run, so the next page goes on where the last one stopped. Results, distances and engine details
 * cross threads under the lock, the state flags as atomics.
 */
#include "Vectors/VectorRankedLibrarySearch.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Logging/SvError.h"
#include "Process/SvThreadStop.h"
#include "Search/SearchRequirements.h"
#include "Vectors/CoreVectorFileResolver.h"
#include "Vectors/VectorEncoding.h"
#include "Vectors/VectorsTable.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
const juce::String sourceFile ("Shared/Source/Vectors/VectorRankedLibrarySearch");
const juce::String noAudio ("The reference has no audio to match against.");
constexpr int repeatsBeforeDemotion = 6;
constexpr double slowPageMs = 500.0;

juce::String roundedTimesTen (float distance)
{
    // Single precision product, rounded half to even (the default rounding mode).
    const float product = distance * 10.0f;
    // 0.25 gives 2.5 and so "2", while 0.75 gives 7.5 and so "8": a tie goes to the even
    // neighbour.
    return juce::String ((juce::int64) std::nearbyint (product));
}
} // namespace

VectorRankedLibrarySearch::VectorRankedLibrarySearch (LocalSampleDatabase& libraryToUse,
                                                      std::unique_ptr<SearchRequirements> requirements,
                                                      BackgroundSearchDatabase::HiddenLogic hiddenLogic,
                                                      const Reference& referenceToUse)
    : juce::Thread ("sv vector ranked search"), library (libraryToUse), reference (referenceToUse),
      filter (libraryToUse, std::move (requirements), false, hiddenLogic, false)
{
}

VectorRankedLibrarySearch::~VectorRankedLibrarySearch()
{
    // The thread has to be gone before anything it uses is taken down, and before the pending
    // update is cancelled, since a running search could trigger another one.
    Sv::stopThreadAndExitOnFailure (*this, httpManager);
    cancelPendingUpdate();
    // The ranking refers to the VectorSearch that made it, so it goes first.
    ranking.reset();
    vectorSearch.reset();
}

//==============================================================================
void VectorRankedLibrarySearch::start()
{
    startThread (juce::Thread::Priority::normal);
}

void VectorRankedLibrarySearch::continueSearch()
{
    // The ranking belongs to one run at a time, so a new run starts only once the last has ended.
    // If it has not ended within the wait, no further page is started by this call.
    if (waitForThreadToExit (continueWaitMs))
        startThread (juce::Thread::Priority::normal);
}

bool VectorRankedLibrarySearch::canContinueSearch()
{
    // Both flags come from the latest finished page or failure; a page can deliver items and set
    // exhausted at the same time.
    return ! failed.load() && ! exhausted.load();
}

std::vector<CloudItem> VectorRankedLibrarySearch::getAndClearResults()
{
    const juce::ScopedLock guard (lock);
    // Swapped out under the lock, so each queued item is handed over once and the search thread
    // goes on with an empty list.
    return std::exchange (pending, {});
}

QueryEngineInfo VectorRankedLibrarySearch::queryEngine() const
{
    const juce::ScopedLock guard (lock);
    return engineInfo;
}

std::optional<float> VectorRankedLibrarySearch::distanceForRow (juce::int64 rowId) const
{
    const juce::ScopedLock guard (lock);
    if (const auto found = distances.find (rowId); found != distances.end())
        return found->second;
    return std::nullopt;
}

void VectorRankedLibrarySearch::setQueryEngine (QueryEngineInfo info)
{
    const juce::ScopedLock guard (lock);
    engineInfo = std::move (info);
}

VectorFeature VectorRankedLibrarySearch::feature() const
{
    // Modes other than 2 fall back to harmony, the unset mode included.
    return (int) reference.mode == 2 ? VectorFeature::rhythm : VectorFeature::harmony;
}

//==============================================================================
void VectorRankedLibrarySearch::run()
{
    // The system keeps 15 characters of a thread's name; the framework's longer one is lost.
    juce::Thread::setCurrentThreadName (getThreadName().substring (0, 15));
    complete = false;
    const SqlScopedConnectionManager connection (library.getDatabase(), true);

    // Only needed until a ranking exists. A run told to exit before this finishes leaves neither a
    // ranking nor a failure, so the next run tries again from the start.
    if (ranking == nullptr && ! failed)
    {
        juce::String message;
        const auto query = resolveQueryVector (message);
        // openRanking reports its own failures, so only a missing query is reported here. A
        // cancelled run is not a failure.
        if (query && ! threadShouldExit())
            openRanking (*query, message);
        else if (! query && ! threadShouldExit())
            fail ("no query vector", {}, message);
    }

    if (ranking != nullptr && ! failed && ! threadShouldExit())
        produceSlab();

    // Set before the update is triggered, because handleAsyncUpdate reads it to decide whether to
    // report completion.
    complete = true;
    if (! threadShouldExit())
        triggerAsyncUpdate();
}

std::optional<std::vector<float>> VectorRankedLibrarySearch::resolveQueryVector (juce::String& message)
{
    // With a non-standard engine the reference has to be analysed by that engine, so a stored
    // vector is passed over when there is audio to analyse. Rhythm always tries the stored vector
    // first.
    const bool analyseAudio = feature() == VectorFeature::harmony && reference.engine != Sv::HarmonicMatchEngine::standard
                              && (reference.file != juce::File() || reference.audioSource != nullptr);

    if (reference.rowId > 0 && ! analyseAudio)
    {
        auto& vectors = *library.getVectorsTable();
        if (const auto engine = vectors.findEngineId (VectorsTable::serverZezevaru))
        {
            if (auto stored = vectors.readOkVector (reference.rowId, *engine, feature()))
            {
                setQueryEngine ({"zezevaru", {}, "stored", false});
                return stored;
            }
        }
    }

    const auto cancelled = [this] { return threadShouldExit(); };
    // Starts from the plain file and tempo. The audio source is asked only when analysis was
    // chosen above, and its answer then replaces all of this, including the mark.
    ReferenceAudioSource::ReferenceAudio audio{reference.file, false, reference.bpm, {}};
    if (analyseAudio && reference.audioSource != nullptr)
        audio = reference.audioSource->provideAudio (cancelled);

    if (audio.file == juce::File())
    {
        message = audio.message.isNotEmpty() ? audio.message : noAudio;
        return std::nullopt;
    }

    CoreVectorFileResolver resolver (analysisTimeLimitMs, CoreLocalApiClient (clientTimeoutMs));
    const auto resolved = resolver.resolve (audio.file, reference.mode, reference.engine, audio.bpm, cancelled);
    if (! resolved.ok)
    {
        message = resolved.message;
        return std::nullopt;
    }

    auto vector = VectorEncoding::decodeF32Base64 (resolved.data);
    // The resolver can succeed with text that does not decode to floats; that counts as a failed
    // analysis.
    if (vector.empty())
    {
        message = CoreVectorFileResolver::couldNotAnalyse;
        return std::nullopt;
    }
    setQueryEngine ({resolved.engine, resolved.engineVersion, {}, audio.mark});
    return vector;
}

bool VectorRankedLibrarySearch::openRanking (const std::vector<float>& query, juce::String& message)
{
    auto& vectors = *library.getVectorsTable();
    // Whichever engine produced the query, the library rows it is ranked against are those stored
    // under this one engine.
    const auto engine = vectors.findEngineId (VectorsTable::serverZezevaru);
    if (! engine)
    {
        fail ("no engine", {}, "Your library's sounds have not been analysed for matching yet.");
        return false;
    }

    vectorSearch = std::make_unique<VectorSearch> (vectors, library.getDatabase());
    auto opened = vectorSearch->rankAll (*engine, feature(), query, {-6, 6}, minClusters);
    // rankAll hands back an object even when it fails, with the reason in error. The member is set
    // only on success, so a non-null ranking is always usable in run.
    if (opened->error.isNotEmpty())
    {
        fail ("ranking", opened->error, "Your library's sounds have not been indexed for matching yet.");
        return false;
    }
    ranking = std::move (opened);
    message.clear();
    return true;
}

void VectorRankedLibrarySearch::produceSlab()
{
    const double started = juce::Time::getMillisecondCounterHiRes();
    std::vector<CloudItem> items;
    std::vector<float> pageDistances;
    std::unordered_map<juce::int64, float> itemDistances;
    int slabsTaken = 0;
    juce::int64 rankedRows = 0;

    // A strict filter can reject a whole slab, so further slabs are drawn until one leaves items.
    // The cap bounds a page at 8 * 250 = 2000 ranked rows, after which it may end empty with the
    // ranking still open.
    while (items.empty() && slabsTaken < maxSlabsPerPage && ! ranking->isExhausted() && ! threadShouldExit())
    {
        const auto slab = ranking->nextSlab (slabRows);
        std::unordered_map<juce::int64, float> slabDistances;
        std::vector<juce::int64> rowIds;
        for (const auto& row : slab)
        {
            // The reference would otherwise match itself at or near distance 0 and head the list.
            if (row.rowid == reference.rowId)
                continue;
            rowIds.push_back (row.rowid);
            slabDistances[row.rowid] = row.distance;
        }
        if (! rowIds.empty())
        {
            items = filter.filterCandidates (rowIds);
            // The order is restored from the slab's distances rather than taken from the filter's
            // output.
            std::sort (items.begin(), items.end(), [&slabDistances] (const CloudItem& a, const CloudItem& b)
                       { return slabDistances[a.getRowId()] < slabDistances[b.getRowId()]; });
            for (const auto& item : items)
            {
                const auto distance = slabDistances[item.getRowId()];
                pageDistances.push_back (distance);
                itemDistances[item.getRowId()] = distance;
            }
        }
        ++slabsTaken;
        rankedRows += (juce::int64) slab.size();
        // A ranking can give an empty slab before it has reported itself exhausted; there is
        // nothing more to draw from it then.
        if (slab.empty())
            break;
    }

    exhausted = ranking->isExhausted();
    const auto summary = summariseDistances (pageDistances);
    {
        const juce::ScopedLock guard (lock);
        // Stored before the items are queued below, so a listener that receives an item can
        // already ask for its distance.
        for (const auto& [rowId, distance] : itemDistances)
            distances[rowId] = distance;
    }

    const bool wasFirstPage = firstPage;
    // Only the first page is rearranged; later ones stay in distance order. The summary was made
    // beforehand and does not depend on this order.
    if (firstPage)
        demoteRepeatedProducts (items);
    firstPage = false;
    ++pagesProduced;
    itemsDelivered += (int) items.size();

    const auto durationMs = juce::Time::getMillisecondCounterHiRes() - started;
    if (wasFirstPage || durationMs > slowPageMs)
    {
        SvError ("Vector ranked search: page " + juce::String (pagesProduced) + ", " + juce::String ((int) items.size())
                     + " of " + juce::String (rankedRows) + " ranked rows passed the filter, "
                     + juce::String (ranking->clustersProbed) + " clusters probed, " + juce::String (ranking->scored)
                     + " scored of " + juce::String (ranking->totalRows) + " in the index",
                 sourceFile, __LINE__, SvStructuredLogger::info)
            .withDurationMs ((juce::int64) durationMs)
            .withStringArray (summary)
            .raise();
    }

    // The items and the new total are published together; pages not yet collected stay in front.
    const juce::ScopedLock guard (lock);
    pending.insert (pending.end(), items.begin(), items.end());
    foundCount = itemsDelivered;
}

void VectorRankedLibrarySearch::fail (const juce::String& stage, const juce::String& detail,
                                      const juce::String& message)
{
    auto text = "Vector ranked search: " + stage;
    if (detail.isNotEmpty())
        text << " - " << detail;
    SvError (text, sourceFile, __LINE__, SvStructuredLogger::warning).raise();
    // The message is written before the failed flag, so a thread that sees the flag set also sees
    // the text. Setting exhausted as well ends paging.
    failureMessage = message;
    failed = true;
    exhausted = true;
}

void VectorRankedLibrarySearch::handleAsyncUpdate()
{
    auto* target = listener.load();
    if (target == nullptr)
        return;
    // One update may stand for everything that happened since it was triggered, so the current
    // flags are read here. A failure is followed by the results call too, which may then find
    // nothing queued.
    if (failed)
        target->onSearchFailed (*this, failureMessage);
    target->onSearchResultsAvailable (*this);
    if (complete)
        target->onSearchComplete (*this);
}

//==============================================================================
juce::StringPairArray VectorRankedLibrarySearch::summariseDistances (std::vector<float> values)
{
    juce::StringPairArray summary (true);
    if (values.empty())
        return summary;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    summary.set ("vector_search_nearest_x10_int", roundedTimesTen (values[0]));
    // With fewer than five distances this is the farthest. The median takes the upper middle: of
    // four sorted values, the one at index 2.
    summary.set ("vector_search_fifth_x10_int", roundedTimesTen (values[std::min<size_t> (4, n - 1)]));
    summary.set ("vector_search_median_x10_int", roundedTimesTen (values[n / 2]));
    summary.set ("vector_search_page_rows_int", juce::String ((juce::int64) n));
    return summary;
}

void VectorRankedLibrarySearch::demoteRepeatedProducts (std::vector<CloudItem>& items)
{
    std::map<int, int> seen;
    std::vector<CloudItem> first, demoted;
    for (auto& item : items)
    {
        const auto productId = item.findProductId();
        // The count is read before it is raised, so the first six items see 0 to 5 and stay, and
        // the seventh sees 6 and moves back. Items without a positive product id are neither
        // counted nor moved.
        if (productId > 0 && seen[productId]++ >= repeatsBeforeDemotion)
            demoted.push_back (std::move (item));
        else
            first.push_back (std::move (item));
    }
    first.insert (first.end(), std::make_move_iterator (demoted.begin()), std::make_move_iterator (demoted.end()));
    items = std::move (first);
}
