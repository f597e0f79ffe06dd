/*
 * Walks the local library by ascending row id, asks the server for the vectors of items that need
 * them and stores the answers. Each pass of run selects a batch, sends its uuids, turns the JSON
 * reply into ItemVectors and writes the vectors and their cluster assignments in one transaction.
 * A failed request or an unusable reply ends the run before anything of that batch is written, so
 * a later run can select the same items again. The parsing helpers work on the reply text alone
 * and do not touch the database.
 */
#include "ServerQueue/CoreVectorsFetch.h"

#include "Data/SvUuidText.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Logging/CoreLogger.h"
#include "ServerApi/CoreApi.h"
#include "Vectors/VectorClusterIndex.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace
{
using Json = nlohmann::json;

// Counts one feature's vectors by status for the closing log line; a status that is neither ok nor
// pending counts as unavailable.
struct Tally
{
    int ok = 0, pending = 0, unavailable = 0;

    void add (int status)
    {
        if (status == VectorsTable::ok)
            ++ok;
        else if (status == VectorsTable::pending)
            ++pending;
        else
            ++unavailable;
    }

    juce::String describe() const
    {
        return juce::String (ok) + " ok, " + juce::String (pending) + " pending, " + juce::String (unavailable) +
               " unavailable";
    }
};

/** The value as a float, or NaN for a value that is no number or lies beyond float's range
    (converting such a double is undefined); the store refuses a vector holding a NaN. */
float toStoredValue (const Json& value)
{
    if (! value.is_number())
        return std::numeric_limits<float>::quiet_NaN();
    const auto number = value.get<double>();
    // For example 1e39 is finite as a double but above float's maximum of about 3.4e38, so it
    // becomes NaN.
    if (! std::isfinite (number) || std::abs (number) > (double) std::numeric_limits<float>::max())
        return std::numeric_limits<float>::quiet_NaN();
    return (float) number;
}

VectorsTable::ServerVector readBlock (const Json& item, const char* name, VectorFeature feature)
{
    // Starting from unavailable means that a missing block, a malformed one or an unknown status
    // text yields a definite answer instead of an error.
    VectorsTable::ServerVector vector;
    vector.feature = feature;
    vector.status = VectorsTable::unavailable;

    const auto block = item.find (name);
    if (block == item.end() || ! block->is_object())
        return vector;
    const auto status = block->find ("status");
    if (status == block->end() || ! status->is_string())
        return vector;

    const auto& text = status->get_ref<const std::string&>();
    if (text == "pending")
        vector.status = VectorsTable::pending;
    // Digest and values are read for an ok block only; a pending vector returns here with both
    // empty.
    if (text != "ok")
        return vector;

    vector.status = VectorsTable::ok;
    if (const auto digest = block->find ("digest"); digest != block->end() && digest->is_string())
        vector.digest = juce::String::fromUTF8 (digest->get_ref<const std::string&>().c_str());
    if (const auto values = block->find ("vector"); values != block->end() && values->is_array())
    {
        vector.data.reserve (values->size());
        // A bad value becomes a NaN in its place instead of being left out, so the vector keeps
        // its length and the later values their positions.
        for (const auto& value : *values)
            vector.data.push_back (toStoredValue (value));
    }
    return vector;
}

std::vector<CoreVectorsFetch::ItemVectors> readItems (const Json& reply, bool& understood)
{
    std::vector<CoreVectorsFetch::ItemVectors> items;
    if (! reply.is_object())
        return items;
    const auto list = reply.find ("items");
    if (list == reply.end() || ! list->is_array())
        return items;
    // Set before the entries are looked at, so a list that is empty, or whose entries are all
    // dropped below, still counts as a reply.
    understood = true;

    for (const auto& entry : *list)
    {
        if (! entry.is_object())
            continue;
        const auto uuidText = entry.find ("uuid");
        if (uuidText == entry.end() || ! uuidText->is_string())
            continue;
        const auto uuid =
            Sv::uuidFromHexText (juce::String::fromUTF8 (uuidText->get_ref<const std::string&>().c_str()));
        if (uuid.isNull())
            continue;
        items.push_back (
            {uuid,
             {readBlock (entry, "harmony", VectorFeature::harmony), readBlock (entry, "rhythm", VectorFeature::rhythm)}});
    }
    return items;
}

// One spelling for both sides of the lookup in run: the map compares text exactly, so a uuid from
// the reply must be formatted like the one that was sent.
juce::String key (const juce::Uuid& uuid)
{
    return uuid.toDashedString().toLowerCase();
}
} // namespace

CoreVectorsFetch::CoreVectorsFetch (CoreApi& cloudApi, LocalSampleDatabase& library)
    : api (cloudApi), database (library)
{
}

std::vector<CoreVectorsFetch::ItemVectors> CoreVectorsFetch::parseResponse (const juce::String& json)
{
    bool understood = false;
    return parseResponse (json, understood);
}

std::vector<CoreVectorsFetch::ItemVectors> CoreVectorsFetch::parseResponse (const juce::String& json, bool& understood)
{
    understood = false;
    // Json::parse throws on malformed text. understood is still false at that point, and run takes
    // that as an unusable reply.
    try
    {
        return readItems (Json::parse (json.toStdString()), understood);
    }
    catch (const std::exception&)
    {
        return {};
    }
}

bool CoreVectorsFetch::run (std::function<bool()> shouldExit, std::function<void()> waitBeforeRetry)
{
    auto* vectors = database.getVectorsTable();
    auto* index = database.getVectorClusterIndex();
    if (vectors == nullptr || index == nullptr)
        return false;

    auto& sql = database.getDatabase();
    int engine = 0;
    {
        // The engine id is looked up in a short transaction of its own, closed before the loop, so
        // this one is not held open while run waits for the server.
        SqlScopedTransaction transaction (sql);
        engine = vectors->engineId (VectorsTable::serverZezevaru);
    }

    // In seconds, not milliseconds: at a clock of 1,000,000 s the cutoff is 1,000,000 - 86,400 =
    // 913,600.
    const auto cutoff = juce::Time::currentTimeMillis() / 1000 - pendingRetrySeconds;
    int calls = 0, itemCount = 0;
    juce::int64 afterRowId = 0;
    bool failed = false;
    // Index 0 is harmony and index 1 rhythm; the lambda below and the closing log line must agree
    // on this.
    std::array<Tally, 2> tallies;
    const auto tally = [&tallies] (const VectorsTable::ServerVector& vector)
    { tallies[vector.feature == VectorFeature::harmony ? 0 : 1].add (vector.status); };
    const auto exitRequested = [&shouldExit] { return shouldExit != nullptr && shouldExit(); };

    for (;;)
    {
        if (calls >= maxRequestsPerRun || exitRequested())
            break;

        const auto batch = vectors->itemsNeedingServerVectors (engine, cutoff, afterRowId, itemsPerRequest);
        if (batch.empty())
            break;
        // The next selection starts after this row, so the run moves forward even past items that
        // were answered as pending. This relies on the batch being in ascending row id order.
        afterRowId = batch.back().rowId;

        juce::StringArray uuids;
        // Holds the items still unanswered. Answered ones are erased as they are written, and what
        // remains at the end was left out of the reply.
        std::map<juce::String, VectorsTable::ItemRef> asked;
        for (const auto& item : batch)
        {
            uuids.add (key (item.uuid));
            asked[key (item.uuid)] = item;
        }

        juce::String body;
        int status = 0;
        auto outcome = ServerOutcome::connectionError;
        // Up to four attempts, repeated only after HTTP 429. The pauses are 60, 120 and 180
        // seconds, six minutes in all; the fourth answer is taken as it is. Each attempt counts
        // towards calls.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            outcome = api.requestVectors (uuids, body, status);
            ++calls;
            if (attempt > 2 || status != 429)
                break;

            const int seconds = 60 * (attempt + 1);
            SV_CORE_LOG (info, "CoreVectorsFetch: HTTP 429 after " + juce::String (calls) + " calls, backing off " +
                                   juce::String (seconds) + "s");
            // The pause is cut into single waits with an exit check before each, so a shutdown
            // need not sit out the whole back-off.
            for (int wait = 0; wait < seconds && ! exitRequested(); ++wait)
                if (waitBeforeRetry != nullptr)
                    waitBeforeRetry();
            if (exitRequested())
                break;
        }

        if (outcome != ServerOutcome::completed)
        {
            failed = true;
            SV_CORE_LOG (warn,
                         "CoreVectorsFetch: request failed with HTTP " + juce::String (status) + ", ending this cycle");
            break;
        }

        // A reply that lists none of the items asked for settles them all below; only one
        // that is not a reply ends the cycle, else those items would be asked for forever.
        bool understood = false;
        const auto reply = parseResponse (body, understood);
        if (! understood)
        {
            failed = true;
            SV_CORE_LOG (warn, "CoreVectorsFetch: reply did not parse, ending this cycle");
            break;
        }

        {
            SqlScopedTransaction transaction (sql);
            if (transaction.hasBegun())
                sql.getConnection()->getLockTimings().setPurpose ("vectors-fetch");

            for (const auto& item : reply)
            {
                const auto found = asked.find (key (item.uuid));
                if (found == asked.end())
                    continue; // not asked, or answered twice
                for (const auto& vector : item.vectors)
                    tally (vector);
                // The local row id comes from the asked map, since the reply carries only the
                // uuid. The entry is erased last because that invalidates found, and a second
                // answer for the same uuid then finds nothing.
                const auto written = vectors->writeServerVectors (found->second.rowId, item.uuid, engine, item.vectors);
                [[maybe_unused]] const int assigned = index->assign (engine, written);
                asked.erase (found);
            }

            // The server has nothing for the items it left out: settle them, so they are not
            // asked again.
            for (const auto& [text, item] : asked)
            {
                const std::vector<VectorsTable::ServerVector> none{
                    {VectorFeature::harmony, VectorsTable::unavailable, {}, {}},
                    {VectorFeature::rhythm, VectorsTable::unavailable, {}, {}}};
                for (const auto& vector : none)
                    tally (vector);
                [[maybe_unused]] const auto written = vectors->writeServerVectors (item.rowId, item.uuid, engine, none);
            }

            // Runs once after all assignments of the batch, still inside its transaction, so that
            // vectors and clusters are stored together.
            index->rebuildDirtyClusters();
        }
        itemCount += (int) batch.size();
    }

    // Nothing was requested, so there is nothing to summarise in the log.
    if (calls == 0)
        return failed;

    SV_CORE_LOG (info, "CoreVectorsFetch: " + juce::String (calls) + " calls for " + juce::String (itemCount) +
                           " items; harmony " + tallies[0].describe() + "; rhythm " + tallies[1].describe() +
                           (calls >= maxRequestsPerRun || failed ? "; more next cycle" : "; library complete"));
    return failed;
}
