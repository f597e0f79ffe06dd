#pragma once

#include "Logging/SvDebugLogger.h"
#include "Search/BackgroundSearch.h"
#include "Search/SearchRequirements.h"
#include "Threads/MultiAsyncUpdater.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <set>
#include <vector>

class LocalSampleDatabase;

/** A search over one item database (normally the user's library): one SQL statement over
    CLOUDITEMS shaped from the search requirements, every row re-checked with the compiled
    expression and limited to the selected folders, optionally in seeded random order. It runs
    once on its own thread "sv search" and hands results over progressively to the listener,
    through a MultiAsyncUpdater, on the message thread.

    The same object filters candidate row ids synchronously on the caller's thread
    (filterCandidates), which the ranked searches use. Destroy it from any thread: a running
    statement is interrupted and no listener call follows the destruction. */
class BackgroundSearchDatabase : public ThreadedBackgroundSearch
{
public:
    /** Which items carrying the hidden flag reach the results. */
    enum class HiddenLogic : int
    {
        excludeHidden = 0,
        includeHidden = 1,
        onlyHidden = 2
    };

    /** With includeFolders false only files are returned. */
    BackgroundSearchDatabase (LocalSampleDatabase& database,
                              std::unique_ptr<SearchRequirements> requirements, bool randomOrder,
                              HiddenLogic hiddenLogic, bool includeFolders);
    ~BackgroundSearchDatabase() override;

    // BackgroundSearch
    std::vector<CloudItem> getAndClearResults() override;
    void continueSearch() override {}
    /** A library search hands over every match itself. */
    bool canContinueSearch() override { return false; }
    /** A seed set after this takes effect only if the statement has not run yet. */
    void start() override;

    /** The candidates that match, each once, in the statement's order; chunks of at most
        maxCandidatesPerStatement ids keep the input order between them. Runs on the calling
        thread and never calls the listener; from then on this object hands over nothing
        partially. */
    std::vector<CloudItem> filterCandidates (const std::vector<juce::int64>& rowIds);

    /** The text and the ":name" pattern of the last statement run; for tests. */
    juce::String getLastStatementText() const;
    juce::String getLastNamePattern() const;

    /** The digits of the random order key of a stored seed. */
    static juce::String orderDigitsForSeed (int storedSeed);

    /** SQLite allows 32,766 variables; chunks stay well below, and few distinct chunk sizes
        keep the statement cache small. */
    static constexpr int maxCandidatesPerStatement = 10000;
    /** Selected folders per VALUES group of the recursive folder set. */
    static constexpr int foldersPerValuesGroup = 400;
    /** From this many selected folders on, membership is tested row by row. */
    static constexpr int rowByRowFolderCount = 900;

private:
    void run() override;
    void prepareQuery();
    void runStatement();
    juce::String buildStatementText (int folderCount, bool nameShortcut) const;
    bool isInMatchingFolder (const juce::Uuid& folder);
    void triggerUpdate();
    void deliver (bool completeWhenPosted);

    // Set once at construction.
    LocalSampleDatabase& database;
    const std::unique_ptr<SearchRequirements> requirements;
    const juce::String queryTextForLog;
    const bool randomOrder;
    const HiddenLogic hiddenLogic;
    const bool includeFolders;

    // Guarded by searchLock (held for a whole run or a whole filterCandidates).
    juce::CriticalSection searchLock;
    bool prepared = false;
    bool progressive = true;
    std::vector<CloudItem> pending;
    std::set<juce::Uuid> matchingFolders;
    int folderRecursionDepth = 0;

    // Guarded by resultsLock.
    juce::CriticalSection resultsLock;
    std::vector<CloudItem> delivered;

    mutable juce::CriticalSection lastStatementLock;
    juce::String lastStatementText, lastNamePattern; // guarded by lastStatementLock

    SvDebugLogger debugLog{"Search"};
    /** What posted updates reach the search through; emptied first by the destructor. */
    const std::shared_ptr<std::atomic<BackgroundSearchDatabase*>> alive =
        std::make_shared<std::atomic<BackgroundSearchDatabase*>> (this);
    tkf::MultiAsyncUpdater updater;

    JUCE_DECLARE_NON_COPYABLE (BackgroundSearchDatabase)
};
