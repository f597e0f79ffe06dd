/*
 * Merges the results of several background searches into one list that a single listener collects.
 * A source's report of results or of completion ends in refresh(), which sums the counters, moves
 * new items into each source's buffer, lets popFast() or popNextItem() choose from the buffers and
 * then tells the listener. The buffers, the place in the rotation and the merged list are shared
 * state under one re-entrant lock. Sources are added before start(), and shutdown() empties the
 * merge.
 */
#include "3rdPartyApi/CombinedCloudItemSearch.h"

CombinedCloudItemSearch::CombinedCloudItemSearch (int cleanupIntervalMs) : cleanupQueue (cleanupIntervalMs) {}

CombinedCloudItemSearch::~CombinedCloudItemSearch()
{
    const juce::ScopedLock sl (lock);
    // No source may call back into a half-destroyed merge.
    for (auto& source : sources)
        if (source.search != nullptr)
            source.search->listener = nullptr;
}

void CombinedCloudItemSearch::addSource (std::unique_ptr<BackgroundSearch> search)
{
    if (search == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    // The seed may have been set before this source was added, so it is handed over here; later
    // changes reach it through setRandomSeed().
    search->setRandomSeed (randomSeed);
    search->listener = this;
    Source source;
    source.search = std::move (search);
    sources.push_back (std::move (source));
}

int CombinedCloudItemSearch::getNumSources() const
{
    const juce::ScopedLock sl (lock);
    return (int) sources.size();
}

std::vector<CloudItem> CombinedCloudItemSearch::getAndClearResults()
{
    const juce::ScopedLock sl (lock);
    return std::exchange (results, {});
}

void CombinedCloudItemSearch::shutdown()
{
    const juce::ScopedLock sl (lock);
    for (auto& source : sources)
    {
        // This pass of the loop now owns the search, and unless the cleanup queue takes it over it
        // is deleted at the closing brace.
        auto search = std::move (source.search);
        search->shutdown();
        if (search->isWorkerThreadRunning())
        {
            search->signalWorkerThreadToExit();
            cleanupQueue.add (std::move (search));
        }
    }
    sources.clear();
    // The counters go back to 0 together with the list. currentSource is an index into sources, so
    // a leftover 2 would point past the end once a single new source is added, and fastCount at 0
    // gives later sources a fast start again.
    fastCount = 0;
    takenFromCurrent = 0;
    currentSource = 0;
    foundCount = 0;
    searchedCount = 0;
    listener = nullptr;
}

void CombinedCloudItemSearch::continueSearch()
{
    const juce::ScopedLock sl (lock);
    for (auto& source : sources)
    {
        if (source.search->canContinueSearch())
        {
            // Cleared before the call, so that a completion the source reports from inside
            // continueSearch() is not wiped out afterwards.
            source.complete = false;
            source.search->continueSearch();
        }
    }
}

bool CombinedCloudItemSearch::canContinueSearch()
{
    const juce::ScopedLock sl (lock);
    for (auto& source : sources)
        if (source.search->canContinueSearch())
            return true;
    return false;
}

int CombinedCloudItemSearch::getTotalItemsAvailable()
{
    const juce::ScopedLock sl (lock);
    int total = 0;
    for (auto& source : sources)
        total += source.search->getTotalItemsAvailable();
    return total;
}

void CombinedCloudItemSearch::setRandomSeed (int seed)
{
    const juce::ScopedLock sl (lock);
    randomSeed = seed;
    for (auto& source : sources)
        source.search->setRandomSeed (seed);
}

int CombinedCloudItemSearch::getRandomSeed()
{
    const juce::ScopedLock sl (lock);
    return randomSeed;
}

void CombinedCloudItemSearch::start()
{
    const juce::ScopedLock sl (lock);
    for (auto& source : sources)
        source.search->start();
}

bool CombinedCloudItemSearch::isComplete()
{
    const juce::ScopedLock sl (lock);
    return allFinished();
}

std::vector<ProductOrCollectionId> CombinedCloudItemSearch::getAssociatedProducts()
{
    const juce::ScopedLock sl (lock);
    std::vector<ProductOrCollectionId> all;
    for (auto& source : sources)
        for (auto& product : source.search->getAssociatedProducts())
            all.push_back (product);
    return all;
}

void CombinedCloudItemSearch::onSearchResultsAvailable (BackgroundSearch&)
{
    refresh();
}

void CombinedCloudItemSearch::onSearchComplete (BackgroundSearch& finished)
{
    // The source is marked before refresh() so that the merge can pass over it and notice when it
    // was the last one. Items it still has buffered are not lost, because isFinished() stays false
    // until they are taken.
    const juce::ScopedLock sl (lock);
    for (auto& source : sources)
        if (source.search.get() == &finished)
            source.complete = true;
    refresh();
}

void CombinedCloudItemSearch::onSearchFailed (BackgroundSearch& source, const juce::String& message)
{
    // The merge carries on; the failing source counts as running until it completes.
    if (auto* target = listener.load())
        target->onSearchFailed (source, message);
}

bool CombinedCloudItemSearch::allFinished() const
{
    for (auto& source : sources)
        if (! source.isFinished())
            return false;
    // Also reached when there are no sources, so isComplete() is true for an empty merge.
    return true;
}

void CombinedCloudItemSearch::takeFrom (Source& source)
{
    // The item is copied and next moves on, so nothing is erased from the front of the buffer. The
    // count tells popNextItem() that this source has had its turn.
    results.push_back (source.results[(size_t) source.next]);
    ++source.next;
    ++takenFromCurrent;
}

CombinedCloudItemSearch::Step CombinedCloudItemSearch::popFast()
{
    if (sources.empty())
        return Step::noSources;

    const auto count = (int) sources.size();
    // The look-round begins at the source used last and stays there while it has items, so one
    // quick source can fill the whole fast start. After a full circle without items currentSource
    // is back where it began.
    const auto startedAt = currentSource;
    do
    {
        if (sources[(size_t) currentSource].hasBuffered())
        {
            takeFrom (sources[(size_t) currentSource]);
            return Step::took;
        }
        currentSource = (currentSource + 1) % count;
    } while (currentSource != startedAt);

    return idleStatus();
}

CombinedCloudItemSearch::Step CombinedCloudItemSearch::popNextItem()
{
    // Also keeps the modulo below from dividing by zero.
    if (sources.empty())
        return Step::noSources;

    const auto count = (int) sources.size();
    const auto remembered = currentSource;
    // Moves on only after the current source has given an item or has finished. With a1, a2, a3 in
    // A and b1 in B, B complete and A's turn first, the order is a1, b1, a2, a3: B is finished
    // after b1, so the loop comes round to A again.
    if (takenFromCurrent > 0 || sources[(size_t) currentSource].isFinished())
    {
        do
        {
            currentSource = (currentSource + 1) % count;
            if (! sources[(size_t) currentSource].isFinished())
                break;
        } while (currentSource != remembered);
        takenFromCurrent = 0;
    }

    auto& chosen = sources[(size_t) currentSource];
    if (chosen.hasBuffered())
    {
        takeFrom (chosen);
        return Step::took;
    }
    // The turn stays with this source, since takenFromCurrent is 0 and it has not finished; the
    // next call asks it again before any other.
    return idleStatus();
}

void CombinedCloudItemSearch::refresh()
{
    const juce::ScopedLock sl (lock);

    int found = 0, searched = 0;
    for (auto& source : sources)
    {
        found += source.search->foundCount.load();
        searched += source.search->searchedCount.load();
    }
    // The totals are summed afresh each time because the sources' counters are running totals;
    // adding them on would count earlier items again.
    foundCount = found;
    searchedCount = searched;

    for (auto& source : sources)
        for (auto& item : source.search->getAndClearResults())
            source.results.push_back (std::move (item));

    // fastCount grows only by what popFast() really took, so three items in the first refresh
    // leave five places for a later one.
    if (fastCount < fastLimit)
    {
        // The fast start and the round robin never take items in one refresh.
        while (fastCount < fastLimit && ! allFinished() && popFast() == Step::took)
            ++fastCount;
    }
    else
    {
        while (popNextItem() == Step::took)
        {
        }
    }

    if (auto* target = listener.load(); target != nullptr && ! results.empty())
        target->onSearchResultsAvailable (*this);
    // The listener is read a second time because the call above may have changed it. If it called
    // shutdown(), the listener is now null, and no completion is reported for the emptied merge.
    if (auto* target = listener.load(); target != nullptr && allFinished())
        target->onSearchComplete (*this);
}
