// Steps 6 to 9 of VectorStoreSuite: which items the two work queries pick, the local sweep
// and its record, removal and purge of vector rows, and the vectors-fetch reply.
#include "VectorStoreSteps.h"

#include "Databases/CloudItemFlags.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Files/SvFileExtensions.h"
#include "ServerQueue/CoreVectorsFetch.h"

#include <map>

namespace VectorStoreSteps
{
namespace
{
// Bit 8 of the flag word. Of the items planted below, the local work query may pick those that
// carry it, and the server work query those that do not.
constexpr juce::int64 userContent = 256;
// Bits 1, 32 to 44 and 49 of the flag word. They are tested together on the one-shot after the
// sweep, where any one of them set counts as flagged.
constexpr juce::uint64 pendingAnalysisMask = 0x21fff00000002ull;
// The digest the local queries are asked about. Local rows stored under this same text count as up
// to date, those under another one as stale.
const juce::String currentBuild = "0.2.1/260722";

std::vector<float> quarter (int n)
{
    return std::vector<float> ((size_t) n, 0.25f);
}

// Takes a bit index, not a mask: bit 8 tests the value 256.
bool hasBit (juce::int64 word, int bit)
{
    return CloudItemFlags::fromInt64 (word).test (bit);
}

/** Runs one statement with the given parameters; "" or why it failed. */
juce::String run (SqliteDB& database, const juce::String& sql, std::initializer_list<juce::var> values)
{
    SqlScopedStatement statement (database, sql);
    // SQLite numbers parameters from 1, so the increment comes before each bind.
    int index = 0;
    for (const auto& value : values)
        statement->bind (++index, value);
    // Steps once, which completes an INSERT, UPDATE or DELETE; a query's rows would not be read.
    if (! statement->step())
        return "could not run " + sql + ": " + statement->getLastError();
    return {};
}

/** The one integer the query answers; fallback when no row or NULL comes back. */
juce::int64 single (SqliteDB& database, const juce::String& sql, std::initializer_list<juce::int64> values,
                    juce::int64 fallback)
{
    SqlScopedStatement query (database, sql);
    int index = 0;
    for (const auto value : values)
        query->bind (++index, value);
    // The order matters: the column is read only once a row is known to be there. For example,
    // max(rowid) over an empty table still answers one row, but with NULL in it, so the fallback
    // is returned.
    if (! query->step() || query->isDone() || query->getColumnVar (0).isVoid() || query->getColumnVar (0).isString())
        return fallback;
    return query->getColumnInt64 (0);
}

/** Inserts an item with a fresh uuid; its row id, 0 when the insert failed. */
VectorsTable::ItemRef insertItem (SqliteDB& database, const juce::String& sql,
                                  std::initializer_list<juce::var> valuesAfterUuid)
{
    SqlScopedStatement insert (database, sql);
    // A default-constructed juce::Uuid is a new random one, so each item gets its own.
    const juce::Uuid uuid;
    insert->bind (1, uuid);
    // Parameter 1 is taken by the uuid, so the SQL must name that column first; the caller's
    // values go to 2 onwards.
    int index = 1;
    for (const auto& value : valuesAfterUuid)
        insert->bind (++index, value);
    if (! insert->step())
        return {};
    // The last row id belongs to the connection, so it has to be read before anything else is
    // inserted.
    return {database.getRowIdOfLastInsert(), uuid};
}
} // namespace

// Plants twelve items that each differ in one respect, compares what the local work query picks
// for loops and for untagged files, then sweeps and expects the flagged items to drop out of the
// same query. The sweep must therefore come after the first two comparisons.
juce::String localWorkQueryAndSweep (SqliteDB* database)
{
    const ServerEngineStore opened (database);
    if (opened.failure.isNotEmpty())
        return opened.failure;
    auto& store = *opened.store;
    const auto engine = opened.engine;

    // How an item's tempo is marked: by an attribute row, by one of two tag rows, or not at all.
    enum Mark
    {
        none,
        bpm,
        loopTag,
        oneShotTag
    };
    struct Item
    {
        const char* name;
        juce::int64 flags;
        Mark mark;
    };
    // Four of these need vectors as loops: fresh.wav has none, old-build.wav has them from another
    // build, half.wav lacks rhythm, and tagged.wav is a loop by its tag alone. mystery.wav has no
    // mark and belongs to the untagged query. The rest must stay out: up to date, served by the
    // server, a one-shot, already queued, bit 48 set, not an audio file, or without the user
    // content bit.
    const Item items[] = {
        {"fresh.wav", userContent, bpm},
        {"old-build.wav", userContent, bpm},
        {"current.wav", userContent, bpm},
        {"server.wav", userContent, bpm},
        {"half.wav", userContent, bpm},
        {"tagged.wav", userContent, loopTag},
        {"hit.wav", userContent, oneShotTag},
        {"mystery.wav", userContent, none},
        {"queued.wav", userContent | (juce::int64 (1) << CloudItemFlags::ANALYSE_VECTORS), bpm},
        {"broken.wav", userContent | (juce::int64 (1) << 48), bpm},
        {"notes.mid", userContent, bpm},
        {"owned.wav", 0, bpm},
    };
    // The same ids go into the tag and attribute rows and into the queries, so both sides agree on
    // what marks a tempo.
    const VectorsTable::TempoMarkers markers{11, 12, 21};
    std::map<juce::String, juce::int64> rowIds;
    {
        StepTransaction transaction (*database);
        for (const auto& item : items)
        {
            const auto ref = insertItem (
                *database, "INSERT INTO CLOUDITEMS (itemuuid, name, isDirectory, syncFlag) VALUES (?,?,0,?)",
                {item.name, item.flags});
            if (ref.rowId == 0)
                return juce::String ("could not insert ") + item.name;
            // Later lookups go by name, so the names in the table above must be unique.
            rowIds[item.name] = ref.rowId;
            juce::String failed;
            if (item.mark == bpm)
                failed =
                    run (*database, "INSERT INTO AssignedAttributes (itemrowId, attributeId, value) VALUES (?,?,'120')",
                         {ref.rowId, markers.bpmAttributeId});
            else if (item.mark != none)
                failed = run (*database, "INSERT INTO AssignedTags (tagId, itemrowId) VALUES (?,?)",
                              {item.mark == loopTag ? markers.loopTagId : markers.oneShotTagId, ref.rowId});
            if (failed.isNotEmpty())
                return failed;
        }
        // One uuid of no item serves every write, so these rows belong to no item by uuid.
        const juce::Uuid vectorsUuid;
        const auto h = VectorFeature::harmony;
        const auto r = VectorFeature::rhythm;
        // The same two features as current.wav, under a different digest: only the build tells the
        // two items apart.
        store.writeLocalVectors (rowIds["old-build.wav"], vectorsUuid, engine, "0.2.1/250101",
                                 {{h, quarter (192)}, {r, quarter (704)}});
        store.writeLocalVectors (rowIds["current.wav"], vectorsUuid, engine, currentBuild,
                                 {{h, quarter (192)}, {r, quarter (704)}});
        // Harmony alone is current here; the missing rhythm must be enough for the item to be
        // picked.
        store.writeLocalVectors (rowIds["half.wav"], vectorsUuid, engine, currentBuild, {{h, quarter (192)}});
        store.writeServerVectors (rowIds["server.wav"], vectorsUuid, engine,
                                  {okVector (h, "ffff0006", 192), okVector (r, "ffff0007", 704)});
        // An explicit commit, because the destructor's commit has no way to return an error to the
        // step.
        if (auto f = transaction.commit(); f.isNotEmpty())
            return f;
    }

    const auto& extensions = Sv::getAudioFileExtensions (true);
    const auto namesNeedingLocalVectors = [&] (VectorsTable::Tempo tempo)
    {
        // The map turned round, since the query answers row ids and the messages should show
        // names.
        std::map<juce::int64, juce::String> names;
        for (const auto& [name, rowId] : rowIds)
            names[rowId] = name;
        // Keeps the order of the query's answer. Comparing two StringArrays depends on order, so a
        // wrong sequence fails as well as a wrong set.
        juce::StringArray found;
        for (const auto& ref : store.itemsNeedingLocalVectors (engine, currentBuild, extensions, markers, tempo, -1))
        {
            if (const auto known = names.find (ref.rowId); known != names.end())
                found.add (known->second);
            else // an item the step did not add still shows, by its own name
            {
                SqlScopedStatement name (*database, "SELECT name FROM CLOUDITEMS WHERE rowid=?");
                name->bind (1, ref.rowId);
                // Falls back to the row id as text, so an unexpected row cannot vanish from the
                // message.
                found.add (name->step() && ! name->isDone() ? name->getColumnString (0) : juce::String (ref.rowId));
            }
        }
        return found;
    };
    const auto flagWordOf = [&] (const char* name)
    { return single (*database, "SELECT syncFlag FROM CLOUDITEMS WHERE rowid=?", {rowIds[name]}, 0); };

    // Listed in the order of insertion, which is also rowid order.
    const juce::StringArray loops{"fresh.wav", "old-build.wav", "half.wav", "tagged.wav"};
    if (const auto got = namesNeedingLocalVectors (VectorsTable::Tempo::loops); got != loops)
        return "loops: expected [" + joined (loops) + "], got [" + joined (got) + "]";
    if (const auto got = namesNeedingLocalVectors (VectorsTable::Tempo::untagged);
        got != juce::StringArray ("mystery.wav"))
        return "untagged: expected [mystery.wav], got [" + joined (got) + "]";
    // Checked first, so that the positive answer after the sweep is known to come from
    // recordLocalSweep.
    if (store.hasLocalSweep (engine, currentBuild))
        return "a sweep was recorded before one ran";

    {
        // Both flagging calls and the record share one transaction, so on disk or in memory they
        // take effect together.
        StepTransaction sweep (*database);
        CloudItemFlags vectors;
        vectors.set (CloudItemFlags::ANALYSE_VECTORS);
        // The return value is the number of items flagged: the four names in loops. queued.wav
        // already has the flag and must not be counted.
        if (store.flagItemsNeedingLocalVectors (engine, currentBuild, extensions, markers, VectorsTable::Tempo::loops,
                                                vectors) != 4)
            return "the sweep did not flag the four loops the query found";
        // A copy with one more bit: the untagged file is flagged for BPM as well, while the loops
        // above get the vectors bit alone.
        auto vectorsAndBpm = vectors;
        vectorsAndBpm.set (CloudItemFlags::ANALYSE_BPM_WIDE);
        if (store.flagItemsNeedingLocalVectors (engine, currentBuild, extensions, markers,
                                                VectorsTable::Tempo::untagged, vectorsAndBpm) != 1)
            return "the sweep did not flag the one untagged file the query found";
        store.recordLocalSweep (engine, currentBuild);
        if (auto f = sweep.commit(); f.isNotEmpty())
            return f;
    }
    // A sweep counts for the build it ran under, so another digest must still report none.
    if (! store.hasLocalSweep (engine, currentBuild) || store.hasLocalSweep (engine, "0.2.1/270101"))
        return "the sweep was not recorded under its digest";
    // Both halves are needed: the vectors bit must be set and the BPM bit must not have leaked in
    // from the untagged call.
    for (const auto& name : loops)
        if (const auto word = flagWordOf (name.toRawUTF8());
            ! hasBit (word, CloudItemFlags::ANALYSE_VECTORS) || hasBit (word, CloudItemFlags::ANALYSE_BPM_WIDE))
            return name + " was not flagged for vectors alone";
    if (const auto word = flagWordOf ("mystery.wav");
        ! hasBit (word, CloudItemFlags::ANALYSE_VECTORS) || ! hasBit (word, CloudItemFlags::ANALYSE_BPM_WIDE))
        return "mystery.wav was not flagged for BPM and vectors";
    // hit.wav started with the user content bit alone, so a match here could only come from the
    // sweep.
    if (CloudItemFlags::fromInt64 (flagWordOf ("hit.wav")).anyOf (pendingAnalysisMask))
        return "the one-shot was flagged";
    // The flag itself takes an item out of the query, although no vectors have been written for it
    // yet. Without that, the same files would be reported again while they wait.
    if (! namesNeedingLocalVectors (VectorsTable::Tempo::loops).isEmpty() ||
        ! namesNeedingLocalVectors (VectorsTable::Tempo::untagged).isEmpty())
        return "flagged items were still reported as needing vectors";
    return {};
}

// Gives three items two vector rows each and sends them different ways: a is removed and written
// again, b gets a new uuid, and c loses its item. The purge must then drop the rows of b and c and
// keep a's.
juce::String removeItemAndPurgeOrphans (SqliteDB* database)
{
    if (auto notOpen = checkOpen (database); notOpen.isNotEmpty())
        return notOpen;
    VectorsTable store (*database);
    const auto harmony = VectorFeature::harmony;
    const auto rhythm = VectorFeature::rhythm;
    int engine = 0;
    VectorsTable::ItemRef a, b, c;
    {
        StepTransaction transaction (*database);
        engine = store.engineId (VectorsTable::serverZezevaru);
        // Loops over pointers so that the references declared outside the transaction are filled
        // in.
        for (auto* item : {&a, &b, &c})
        {
            *item = insertItem (*database, "INSERT INTO CLOUDITEMS (itemuuid, name) VALUES (?, 'x')", {});
            if (item->rowId == 0)
                return "could not insert an item";
            store.writeServerVectors (item->rowId, item->uuid, engine,
                                      {okVector (harmony, "eeee0005", 192), okVector (rhythm, "eeee0006", 704)});
        }
        if (auto f = transaction.commit(); f.isNotEmpty())
            return f;
    }
    const auto countRows = [database] { return (int) single (*database, "SELECT count(*) FROM Vectors", {}, -1); };
    // Earlier steps have left rows of their own, so the check below is on the difference and not
    // on a fixed total.
    const auto n = countRows();
    {
        StepTransaction transaction (*database);
        store.removeItem (a.rowId);
        if (auto f = transaction.commit(); f.isNotEmpty())
            return f;
    }
    // a had one harmony and one rhythm row, hence two fewer.
    if (countRows() != n - 2)
        return "removeItem did not remove both features";
    {
        StepTransaction transaction (*database);
        // Written back under the item's own row id and uuid, this is the intact row the purge has
        // to spare.
        store.writeServerVectors (a.rowId, a.uuid, engine, {okVector (harmony, "eeee0005", 192)});
        if (auto f = transaction.commit(); f.isNotEmpty())
            return f;
    }
    {
        StepTransaction transaction (*database);
        // b's rows now carry a uuid its item no longer has; c's rows have no item at all.
        {
            // The inner scope ends the statement's use before the delete and the commit that
            // follow.
            SqlScopedStatement update (*database, "UPDATE CLOUDITEMS SET itemuuid=? WHERE rowid=?");
            update->bind (1, juce::Uuid());
            update->bind (2, b.rowId);
            if (! update->step())
                return "could not give an item a new uuid: " + update->getLastError();
        }
        if (auto f = run (*database, "DELETE FROM CLOUDITEMS WHERE rowid=?", {c.rowId}); f.isNotEmpty())
            return f;
        if (auto f = transaction.commit(); f.isNotEmpty())
            return f;
    }
    // b and c account for two rows each, so at least four must go. It is a lower bound because
    // earlier steps leave rows too, such as those localWorkQueryAndSweep wrote under a uuid of no
    // item.
    if (const auto purged = store.purgeOrphans(); purged <= 3)
        return "purge removed " + juce::String (purged) + " rows";
    if (! readRow (*database, a.rowId, harmony, engine).found)
        return "purge removed the intact item's row";
    // Tests both kinds of orphan, a uuid that no longer matches and a missing item, and one
    // feature of each sort.
    if (readRow (*database, b.rowId, harmony, engine).found || readRow (*database, c.rowId, rhythm, engine).found)
        return "purge left an orphan";
    return {};
}

// Adds eight items beyond the cursor, three of which still need server vectors, and checks the
// query's selection, its limit and its cursor. Vector rows left pending are due again only once
// they are old enough, so two of the items are backdated.
juce::String serverWorkQuery (SqliteDB* database)
{
    if (auto notOpen = checkOpen (database); notOpen.isNotEmpty())
        return notOpen;
    VectorsTable store (*database);
    const auto now = juce::Time::currentTimeMillis();
    // Only the items added here lie beyond the cursor, whatever earlier steps left.
    const auto cursor = single (*database, "SELECT max(rowid) FROM CLOUDITEMS", {}, 0);
    const auto h = VectorFeature::harmony;
    const auto r = VectorFeature::rhythm;
    const auto pending = VectorsTable::pending;
    const auto unavailable = VectorsTable::unavailable;

    int engine = 0;
    std::vector<VectorsTable::ItemRef> refs;
    {
        StepTransaction transaction (*database);
        engine = store.engineId (VectorsTable::serverZezevaru);
        struct Added
        {
            int isDirectory;
            juce::int64 flags;
            std::vector<VectorsTable::ServerVector> vectors;
        };
        // By index, 0 and 1 are ruled out as a folder and a user file, 2 and 3 are settled as ok
        // or unavailable, and 4 is pending but recent. That leaves 5, pending for long, 6, with
        // one feature still pending for long, and 7, which has no rows at all.
        const Added added[] = {
            {1, 0, {}},           // folder
            {0, userContent, {}}, // user file
            {0, 0, {okVector (h, "a1", 192), okVector (r, "a2", 704)}},
            {0, 0, {statusOnly (h, unavailable), statusOnly (r, unavailable)}},
            {0, 0, {statusOnly (h, pending), statusOnly (r, pending)}},
            {0, 0, {statusOnly (h, pending), statusOnly (r, pending)}},
            {0, 0, {okVector (h, "a3", 192), statusOnly (r, pending)}},
            {0, 0, {}},
        };
        for (const auto& item : added)
        {
            const auto ref = insertItem (
                *database, "INSERT INTO CLOUDITEMS (itemuuid, name, isDirectory, syncFlag) VALUES (?, 'x', ?, ?)",
                {item.isDirectory, item.flags});
            if (ref.rowId == 0)
                return "could not insert an item";
            refs.push_back (ref);
            // An item without vectors is not written at all, so that the last case really has no
            // rows.
            if (! item.vectors.empty())
                store.writeServerVectors (ref.rowId, ref.uuid, engine, item.vectors);
        }
        // 172800 seconds are two days, and updatedAt is in seconds while now is in milliseconds.
        // This must follow the writes above; refs[4] is left out and keeps the time of its write.
        if (auto f = run (*database, "UPDATE Vectors SET updatedAt = ? WHERE itemrowid IN (?, ?)",
                          {now / 1000 - 172800, refs[5].rowId, refs[6].rowId});
            f.isNotEmpty())
            return f;
        if (auto f = transaction.commit(); f.isNotEmpty())
            return f;
    }
    // One text serves both for the comparison, order included, and for the failure message.
    const auto joinRowids = [] (const std::vector<VectorsTable::ItemRef>& list)
    {
        juce::StringArray ids;
        for (const auto& ref : list)
            ids.add (juce::String (ref.rowId));
        return ids.joinIntoString (",");
    };
    // One day back: the backdated rows, two days old, lie before it, and those of refs[4], just
    // written, after it.
    const auto since = now / 1000 - 86400;
    // The number in each name is one less than the index in refs.
    const auto r4 = refs[5], r5 = refs[6], r6 = refs[7];
    const auto expected = joinRowids ({r4, r5, r6});
    if (const auto got = joinRowids (store.itemsNeedingServerVectors (engine, since, cursor, 100)); got != expected)
        return "expected rows " + expected + ", got " + got;
    // The limit must cut from the end of the rowid order, leaving the first two of the three.
    if (const auto got = joinRowids (store.itemsNeedingServerVectors (engine, since, cursor, 2));
        got != joinRowids ({r4, r5}))
        return "limit 2 gave " + got;
    // The cursor is exclusive: passing r4's own row id must continue with r5, so a caller can hand
    // in the last row it got without seeing it twice.
    if (const auto got = joinRowids (store.itemsNeedingServerVectors (engine, since, r4.rowId, 100));
        got != joinRowids ({r5, r6}))
        return "cursor gave " + got;
    return {};
}

// Parses a fixed reply and needs no database. The two items cover a full vector, a pending one, a
// not_found one and a block that is absent.
juce::String vectorsFetchReply()
{
    const juce::String reply = "{\"items\": ["
                               "\n            {\"uuid\": \"36817b94-9eb7-4eed-a0ac-414eedf380b5\", "
                               "\"harmony\": {\"status\": \"ok\", \"digest\": \"9ee92442\", \"vector\": [0,1,-1,0.5]}, "
                               "\"rhythm\": {\"status\": \"pending\"}},"
                               "\n            {\"uuid\": \"f8779e78-3031-46ea-b270-509ceb48b458\", "
                               "\"harmony\": {\"status\": \"not_found\"}}]}";
    const auto items = CoreVectorsFetch::parseResponse (reply);
    if (items.size() != 2)
        return "expected 2 items, got " + juce::String ((int) items.size());
    const auto& first = items[0];
    if (first.uuid.toDashedString() != "36817b94-9eb7-4eed-a0ac-414eedf380b5" || first.vectors.size() != 2)
        return "first item wrong";
    // Status 1 stands for "ok". The four values are exactly representable as floats, so comparing
    // with != is reliable.
    if (const auto& h = first.vectors[0];
        h.status != 1 || h.digest != "9ee92442" || h.data != std::vector<float>{0.0f, 1.0f, -1.0f, 0.5f})
        return "first item's harmony wrong";
    // Harmony comes first and rhythm second; "pending" becomes 2.
    if (const auto& r = first.vectors[1]; r.feature != VectorFeature::rhythm || r.status != 2)
        return "first item's rhythm wrong";
    // The second item names harmony only, yet two vectors are expected: the absent rhythm is
    // filled in with status 3, the same as not_found.
    if (const auto& second = items[1].vectors; second.size() != 2 || second[0].status != 3 || second[1].status != 3)
        return "not_found and a missing block should both be unavailable";
    // Two different failures: text that is not JSON, and valid JSON whose items is a number and
    // not an array.
    if (! CoreVectorsFetch::parseResponse ("not json").empty() ||
        ! CoreVectorsFetch::parseResponse ("{\"items\": 5}").empty())
        return "malformed replies should give nothing";
    return {};
}
} // namespace VectorStoreSteps
