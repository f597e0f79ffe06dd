/*
 * Searches the local sample database in two stages: an SQL statement narrows the rows, then the
 * compiled search expression tests each row that comes back. Matches gather in `pending`, move to
 * `delivered` under resultsLock and are announced on the message thread, where the listener
 * collects them. prepareQuery() has to run before runStatement(), because the statement is built
 * from the tag restrictions it leaves behind. The same path serves the search's own thread through
 * run() and a direct, synchronous check of given row ids through filterCandidates(); searchLock
 * keeps the two apart.
 */
#include "BackgroundSearchDatabase.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"
#include "Process/SvThreadStop.h"
#include "Search/TSearchStringNodes.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "Tags/TagCountMap.h"

#include <openssl/evp.h>

namespace
{
/** Rows examined before the first partial hand-over; each hand-over multiplies it by 8. */
constexpr int firstHandOverStep = 32;
constexpr int maxFolderRecursionDepth = 999;
constexpr auto hiddenFlag = (juce::int64) CloudItemFlags::bit (CloudItemFlags::HIDDEN);

// filterCandidates() may run on a thread that JUCE did not create; the current thread is then null
// and the search runs to its end.
bool callingThreadShouldExit()
{
    const auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}

// A count of 3 with "(?)" gives "(?),(?),(?)"; a count of 0 gives an empty string.
juce::String placeholders (size_t count, const juce::String& one)
{
    juce::StringArray parts;
    parts.ensureStorageAllocated ((int) count);
    for (size_t i = 0; i < count; ++i)
        parts.add (one);
    return parts.joinIntoString (",");
}

juce::String stripSurroundingQuotes (const juce::String& text)
{
    // Trimming comes first because unquoted() looks only at the first and last characters, where a
    // stray space would hide the quotes.
    return text.trim().unquoted();
}

// The column numbers follow the SELECT list in buildStatementText(); the two must change together.
CloudItemPreloadedData readRow (const SqlStatement& statement)
{
    CloudItemPreloadedData row;
    row.uuid = statement.getColumnUuid (0);
    row.bpm = statement.getColumnString (1).getDoubleValue();
    row.parentUuid = statement.getColumnUuid (2);
    row.isDirectory = statement.getColumnInt (3) == 1;
    row.flags = CloudItemFlags::fromInt64 (statement.getColumnInt64 (4));
    row.name = statement.getColumnStringShowingNul (5);
    row.rowId = statement.getColumnInt64 (6);
    return row;
}
} // namespace

//==============================================================================
BackgroundSearchDatabase::BackgroundSearchDatabase (LocalSampleDatabase& searched,
                                                    std::unique_ptr<SearchRequirements> searchRequirements,
                                                    bool shouldRandomise, HiddenLogic hidden, bool withFolders)
    : database (searched), requirements (std::move (searchRequirements)),
      queryTextForLog (requirements != nullptr ? requirements->getQueryText() : juce::String()),
      randomOrder (shouldRandomise), hiddenLogic (hidden), includeFolders (withFolders)
{
}

BackgroundSearchDatabase::~BackgroundSearchDatabase()
{
    ScopedTimeTakenLogger timer ("~BackgroundSearchDatabase", 500);
    // Updates already posted find no search from here on.
    alive->store (nullptr);
    signalThreadShouldExit();
    // An interrupt that arrives before the thread's next step is lost, so it is repeated
    // until the thread has left its statement.
    for (int i = 0; i < 200 && isThreadRunning(); ++i)
    {
        // At most 200 rounds with a wait of 5 ms each, about a second, before the final stop below
        // takes over.
        database.getDatabase().interruptConnectionForThread (this);
        waitForThreadToExit (5);
    }
    Sv::stopThreadAndExitOnFailure (*this);
}

//==============================================================================
void BackgroundSearchDatabase::start()
{
    startThread (juce::Thread::Priority::normal);
}

std::vector<CloudItem> BackgroundSearchDatabase::getAndClearResults()
{
    const juce::ScopedLock guard (resultsLock);
    std::vector<CloudItem> taken;
    // The swap leaves `delivered` empty, which is the condition for the running search to hand
    // over its next partial batch.
    taken.swap (delivered);
    return taken;
}

std::vector<CloudItem> BackgroundSearchDatabase::filterCandidates (const std::vector<juce::int64>& rowIds)
{
    // An empty list has to return here: runStatement() takes an empty candidate list to mean no
    // restriction and would search every row.
    if (rowIds.empty() || requirements == nullptr)
        return {};

    const juce::ScopedLock guard (searchLock);
    foundCount.store (0, std::memory_order_relaxed);
    searchedCount.store (0, std::memory_order_relaxed);
    // The caller gets the matches as the return value, so no partial batches are announced to the
    // listener.
    progressive = false;
    prepareQuery();
    requirements->candidateRowIds = rowIds;
    runStatement();
    // runStatement() puts the full list back when it ends; clearing it keeps these candidates from
    // limiting a later run.
    requirements->candidateRowIds.clear();
    return getAndClearResults();
}

juce::String BackgroundSearchDatabase::getLastStatementText() const
{
    // A lock of its own lets this be read while a search holds searchLock for its whole run.
    const juce::ScopedLock guard (lastStatementLock);
    return lastStatementText;
}

// Empty when the last statement did not filter by name.
juce::String BackgroundSearchDatabase::getLastNamePattern() const
{
    const juce::ScopedLock guard (lastStatementLock);
    return lastNamePattern;
}

// Turns a seed into a fixed row of digits, so the same seed repeats the same order.
// buildStatementText() writes them after "0." as a multiplier.
juce::String BackgroundSearchDatabase::orderDigitsForSeed (int storedSeed)
{
    const auto text = juce::String (storedSeed).toStdString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest (text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
        length = 0;

    // The hexadecimal digest with 0 and a-f mapped onto digits gives a decimal fraction.
    static constexpr char hexToDigit[] = "7123456789315984";
    juce::String digits;
    digits.preallocateBytes (2 * length + 1);
    for (unsigned int i = 0; i < length; ++i)
    {
        // The high half of each byte comes before the low half, so the 16 bytes of an MD5 digest
        // give 32 digits.
        digits << hexToDigit[digest[i] >> 4];
        digits << hexToDigit[digest[i] & 0xf];
    }
    return digits;
}

//==============================================================================
void BackgroundSearchDatabase::run()
{
    foundCount.store (0, std::memory_order_relaxed);
    searchedCount.store (0, std::memory_order_relaxed);
    const SqlScopedConnectionManager connection (database.getDatabase(), true);

    ScopedTimeTakenLogger timer ("db search time for queryString: " + queryTextForLog, 1000);
    const juce::ScopedLock guard (searchLock);
    if (requirements != nullptr)
    {
        prepareQuery();
        runStatement();

        // Only the first restriction is logged in detail, since it is the one that goes into the
        // SQL.
        const auto& restrictions = requirements->getTagRestrictions();
        if (restrictions.empty())
        {
            timer.addField ("prefilter", "off");
        }
        else
        {
            timer.addField ("prefilter", "on");
            timer.addField ("vitalTags", juce::String ((int) requirements->getVitalTags().size()));
            timer.addField ("tagRestrictions", juce::String ((int) restrictions.size()));
            timer.addField ("optimizeGroup", restrictions.front().groupName);
            timer.addField ("tagsInFilter", juce::String ((int) restrictions.front().tagIds.size()));
        }
        timer.addField ("searched", juce::String (searchedCount.load (std::memory_order_relaxed)));
        timer.addField ("found", juce::String (foundCount.load (std::memory_order_relaxed)));

        if (debugLog.isActive())
        {
            svsdk::AudioAttributeFilter filter;
            filter.entries = requirements->audioAttributeEntries;
            debugLog.debug ("searchString: " + queryTextForLog);
            debugLog.debug ("audioAttributeFilter: " + filter.serialize().toXmlString());
        }
    }

    // Has to be set before triggerUpdate(), which notes the flag when it posts; the other way
    // round, onSearchComplete() would not be sent. It is set even when there are no requirements,
    // so such a search still finishes.
    complete = true;
    // A search told to exit posts no final update.
    if (! threadShouldExit())
        triggerUpdate();
}

void BackgroundSearchDatabase::prepareQuery()
{
    // The expression and tag restrictions are worked out once per object, so repeated
    // filterCandidates() calls reuse them.
    if (prepared)
        return;

    requirements->compileSearchString (juce::Thread::getCurrentThread(), &database);
    if (requirements->getExpression() != nullptr)
    {
        // With the option on, tag counts taken from the root folder guide which tags narrow the
        // SQL; otherwise the tag nodes are loaded before any row is tested.
        if (Sv::getAppOptionsFlag (Sv::optionPrefilterSearch))
        {
            const auto counts = database.getAggregateTagCounts (LocalSampleDatabase::rootDirUuid);
            requirements->optimizeForSqlExecution (svsdk::TagCountMap (counts.begin(), counts.end()), database);
        }
        else
        {
            ScopedTimeTakenLogger preloadTimer ("SearchTagPreloadStrategy: ALL NODES", 10000);
            requirements->preloadAllTagNodes (database);
        }
    }
    prepared = true;
}

// The order of the placeholders is a contract with runStatement(), which binds folders, then tags,
// then candidate row ids, and the name last. Nothing is bound for the audio attribute filter. A
// clause with a new placeholder needs its binding at the same position.
juce::String BackgroundSearchDatabase::buildStatementText (int folderCount, bool nameShortcut) const
{
    // No folders means no folder limit. From rowByRowFolderCount upwards the SQL leaves folders
    // out and runStatement() checks them for each match instead.
    const bool folderPrefix = folderCount >= 1 && folderCount < rowByRowFolderCount;
    juce::String sql;

    if (folderPrefix)
    {
        sql << "WITH RECURSIVE relevantParentFolders(itemUuid) AS (";
        for (int first = 0; first < folderCount; first += foldersPerValuesGroup)
        {
            if (first > 0)
                sql << " UNION ";
            sql << "VALUES " << placeholders ((size_t) juce::jmin (foldersPerValuesGroup, folderCount - first), "(?)");
        }
        // Adds the subfolders of each folder found so far. UNION drops folders already listed, so
        // circular parent references cannot keep the recursion going; LIMIT caps the list at
        // 10,000 folders.
        sql << " UNION SELECT CLOUDITEMS.itemUuid from CLOUDITEMS, relevantParentFolders where CLOUDITEMS.parentUUID "
               "= relevantParentFolders.itemUuid AND CLOUDITEMS.isDirectory = 1 LIMIT 10000 ) ";
    }

    // The tag join yields one row per matching tag, so an item carrying two of the listed tags
    // would appear twice without DISTINCT.
    sql << "SELECT DISTINCT CLOUDITEMS.itemuuid, CLOUDITEMS.bpm, CLOUDITEMS.parentuuid, CLOUDITEMS.isDirectory, "
           "CLOUDITEMS.syncFlag, CLOUDITEMS.name, CLOUDITEMS.rowid FROM CLOUDITEMS ";

    // Only the first restriction becomes a join; each returned row is still tested against the
    // whole expression. The first "?" is written out, so three tags add two repeats.
    const auto& restrictions = requirements->getTagRestrictions();
    if (! restrictions.empty())
        sql << "INNER JOIN AssignedTags on AssignedTags.itemrowid = CLOUDITEMS.rowid AND tagid in (?"
            << juce::String::repeatedString (",?", juce::jmax (0, (int) restrictions.front().tagIds.size() - 1))
            << ") ";

    if (! requirements->audioAttributeEntries.empty())
    {
        svsdk::AudioAttributeFilter filter;
        filter.entries = requirements->audioAttributeEntries;
        sql << "INNER JOIN audio_attributes ON audio_attributes.item_row_id = CLOUDITEMS.rowid AND "
            << AudioAttributesTable::getSqlQueryString (filter) << " ";
    }

    // The optional conditions each end in AND, so the last clause must always supply a condition;
    // "1=1" does so when nothing else is left.
    sql << "WHERE ";
    // In SQLite, NOT binds more loosely than &, so this reads as NOT (syncflag & flag).
    if (hiddenLogic == HiddenLogic::excludeHidden)
        sql << "NOT syncflag&" << hiddenFlag << " AND";
    else if (hiddenLogic == HiddenLogic::onlyHidden)
        sql << "syncflag&" << hiddenFlag << " AND";

    if (! requirements->candidateRowIds.empty())
        sql << " CLOUDITEMS.rowid IN (" << placeholders (requirements->candidateRowIds.size(), "?") << ") AND";
    if (folderPrefix)
        sql << " CLOUDITEMS.parentuuid in relevantParentFolders AND";

    if (includeFolders)
        sql << (nameShortcut ? " name LIKE :name " : " 1=1 ");
    else
        sql << (nameShortcut ? " name LIKE :name AND isDirectory = 0 " : " isDirectory = 0 ");

    // Multiplies the row id by the seed's fraction and sorts by the text from position length + 2,
    // dropping leading digits that grow with the id. With a multiplier of 0.71, row 42 gives 29.82
    // and sorts as "82". The order looks shuffled but repeats for the same seed.
    if (randomOrder)
        sql << " ORDER BY (substr(CLOUDITEMS.rowid * 0." << orderDigitsForSeed (randomSeed)
            << ", length (CLOUDITEMS.rowid) + 2)) ";
    return sql;
}

void BackgroundSearchDatabase::runStatement()
{
    auto* expression = requirements->getExpression();
    // Without an expression nothing is delivered and the counts stay at 0.
    if (expression == nullptr)
        return;

    pending.clear();
    matchingFolders.clear();
    const auto folderCount = (int) requirements->folders.size();
    if (folderCount > foldersPerValuesGroup && folderCount < rowByRowFolderCount)
        SvError ("Using new folder limiting search, user selected folder count: " + juce::String (folderCount),
                 __FILE__, __LINE__, SvStructuredLogger::info)
            .raise();
    else if (folderCount >= rowByRowFolderCount)
        SvError ("Using old folder limiting search, user selected folder count: " + juce::String (folderCount),
                 __FILE__, __LINE__, SvStructuredLogger::info)
            .raise();
    // Must be the same test as in buildStatementText(), or the bindings below would not line up
    // with the placeholders.
    const bool folderPrefix = folderCount >= 1 && folderCount < rowByRowFolderCount;
    const bool rowByRowFolders = folderCount >= rowByRowFolderCount;

    const auto& queryText = requirements->getQueryText();
    // A plain file name search without spaces can let SQL discard most rows by name before they
    // are read.
    const bool nameShortcut =
        dynamic_cast<TSearchString::SearchFilenameContains*> (expression) != nullptr && ! queryText.containsChar (' ');
    // The text kick becomes %kick%. A % or _ in the query acts as a wildcard in LIKE and lets more
    // rows through, which the expression then tests.
    const auto namePattern = "%" + stripSurroundingQuotes (queryText) + "%";

    // Over a long candidate list the statement runs once per chunk, in list order.
    const auto allCandidates = std::move (requirements->candidateRowIds);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
    requirements->candidateRowIds.clear();
    // Rounds up, so one candidate more than the maximum makes two chunks. Without candidates there
    // is still one pass, over the whole table.
    const size_t chunkCount =
        allCandidates.empty() ? 1 : (allCandidates.size() + maxCandidatesPerStatement - 1) / maxCandidatesPerStatement;

    // One item is refilled for each row; only matches get an item of their own.
    CloudItem scratch (&database, CloudItemPreloadedData{});
    int found = 0, examined = 0;
    bool stopped = false;

    for (size_t chunk = 0; chunk < chunkCount && ! stopped; ++chunk)
    {
        const auto first = chunk * (size_t) maxCandidatesPerStatement;
        const auto last = juce::jmin (allCandidates.size(), first + (size_t) maxCandidatesPerStatement);
        // Without candidates both ends are 0, the list stays empty and the statement gets no row
        // id clause.
        requirements->candidateRowIds.assign (allCandidates.begin() + (std::ptrdiff_t) juce::jmin (first, last),
                                              allCandidates.begin() + (std::ptrdiff_t) last);

        const auto sql = buildStatementText (folderCount, nameShortcut);
        {
            const juce::ScopedLock guard (lastStatementLock);
            lastStatementText = sql;
            lastNamePattern = nameShortcut ? namePattern : juce::String();
        }

        // Prepared anew for each chunk, since the last one may hold fewer ids and so need fewer
        // placeholders.
        SqlScopedStatement statement (database.getDatabase(), sql);
        int index = 1;
        if (folderPrefix)
            for (const auto& folder : requirements->folders)
                statement->bind (index++, folder);
        if (const auto& restrictions = requirements->getTagRestrictions(); ! restrictions.empty())
            for (const auto& tag : restrictions.front().tagIds)
                statement->bind (index++, database.getTagIdMap().getOrCreateId (tag, false));
        for (const auto rowId : requirements->candidateRowIds)
            statement->bind (index++, rowId);
        if (nameShortcut)
            statement->bind (index, namePattern);

        int step = firstHandOverStep, foundAtLastHandOver = 0;
        // The assignment keeps the reason for leaving: a stop request also ends the chunk loop,
        // while running out of rows, or a failed step, breaks out with `stopped` false and goes on
        // to the next chunk.
        while (! (stopped = callingThreadShouldExit()))
        {
            if (! statement->step() || statement->isDone())
                break;

            const auto row = readRow (*statement);
            scratch.replaceWithPreloadedData (row);
            // The folder check comes second because it may query the database for each parent;
            // rows that do not match never pay for it.
            if (expression->matches (scratch) && (! rowByRowFolders || isInMatchingFolder (row.parentUuid)))
            {
                pending.emplace_back (&database, row);
                ++found;
            }
            ++examined;
            searchedCount.store (examined, std::memory_order_relaxed);
            foundCount.store (found, std::memory_order_relaxed);

            // With hand-overs at the first chance, they fall at 32, 256 and 2,048 rows: the first
            // results appear quickly and long searches send few updates. A chance that is missed
            // comes round again at the next multiple of the step.
            if (progressive && examined % step == 0 && found != foundAtLastHandOver)
            {
                // The search never waits for the receiver. If the lock is taken or the last batch
                // is uncollected, matches keep gathering in `pending`.
                const juce::ScopedTryLock tryLock (resultsLock);
                if (tryLock.isLocked() && delivered.empty())
                {
                    delivered.swap (pending);
                    foundAtLastHandOver = found;
                    triggerUpdate();
                    step *= 8;
                }
            }
        }
    }
    // Puts back the full list, which the chunks had replaced piece by piece.
    requirements->candidateRowIds = allCandidates;

    {
        const juce::ScopedLock guard (resultsLock);
        // Appends rather than swaps, because an earlier batch may still be uncollected. This also
        // happens after a stop, so matches found up to then are kept.
        delivered.insert (delivered.end(), pending.begin(), pending.end());
        pending.clear();
    }
    totalAvailable.store (found, std::memory_order_relaxed);
}

// Climbs from a folder through its parents until it meets a selected one. With A selected, C
// inside B inside A asks for B, then A; B and C are then remembered, so later rows in them need no
// climb. Negative answers are not remembered.
bool BackgroundSearchDatabase::isInMatchingFolder (const juce::Uuid& folder)
{
    // Lowers the depth again on every way out, including the early returns.
    struct DepthScope
    {
        explicit DepthScope (int& d) : depth (d) { ++depth; }
        ~DepthScope() { --depth; }
        int& depth;
    } scope (folderRecursionDepth);

    // The outermost call has depth 1, so 1,000 nested calls are allowed and the next gives up. Its
    // false passes back through all the callers, and the row is left out.
    if (folderRecursionDepth - 1 > maxFolderRecursionDepth)
    {
        SvError ("Recursion depth exceeded. Database error with circular folder references?", __FILE__, __LINE__,
                 SvStructuredLogger::error)
            .raise();
        return false;
    }
    if (matchingFolders.count (folder) > 0)
        return true;
    const auto& selected = requirements->folders;
    if (std::find (selected.begin(), selected.end(), folder) != selected.end())
        return true;

    const auto parent = database.getParent (folder);
    // Reaching the root, or a folder without a parent, ends the climb without a match.
    if (parent.isNull() || parent == LocalSampleDatabase::rootDirUuid)
        return false;
    if (! isInMatchingFolder (parent))
        return false;
    matchingFolders.insert (folder);
    return true;
}

//==============================================================================
void BackgroundSearchDatabase::triggerUpdate()
{
    // Noted at posting time: a partial update that is delivered late, after the search has
    // completed, must not announce completion ahead of the final one.
    const bool completeWhenPosted = complete.load();
    // The posted call holds `alive` instead of `this`, so it can still run after the search has
    // been destroyed.
    updater.callOnMessageThread (
        [self = alive, completeWhenPosted]
        {
            if (auto* search = self->load())
                search->deliver (completeWhenPosted);
        });
}

void BackgroundSearchDatabase::deliver (bool completeWhenPosted)
{
    // Sent for the final update even when nothing new was found, so a listener must accept an
    // empty batch.
    if (auto* receiver = listener.load())
        receiver->onSearchResultsAvailable (*this);
    // The listener is loaded again because the first callback may have called shutdown().
    if (completeWhenPosted && complete.load())
        if (auto* receiver = listener.load())
            receiver->onSearchComplete (*this);
}
