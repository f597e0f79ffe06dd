#pragma once

#include "Databases/LocalSampleDatabase.h"
#include "Items/Item.h"
#include "Network/CloudApiInterfaces.h"
#include "Network/PagedDownloadKinds.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace svtest
{
/** A cloud client that answers item pages from a script, one reply per request in turn (the
    last one repeats), and records what was asked and logged. Items are new files under the
    root of an item database. Any thread. */
class ScriptedPageServer : public InboundSyncApiInterface, public SearchApiInterface
{
public:
    struct Reply
    {
        ServerOutcome outcome = ServerOutcome::completed;
        int pagesCount = -1; ///< -1: the reply has no paging data
        int items = 0;
        int total = -1;
        /** The first item has no parent: a record the databases refuse. */
        bool firstItemInvalid = false;
    };

    void script (std::vector<Reply> replies)
    {
        const std::lock_guard<std::mutex> guard (lock);
        pending.assign (replies.begin(), replies.end());
    }

    ServerOutcome requestTimeStamp (juce::int64& serverTime) override
    {
        serverTime = 0;
        return ServerOutcome::completed;
    }

    ServerOutcome requestDatabaseCopyXml (int page, int& pagesCount, int& totalCount, std::vector<svsdk::Item>& items,
                                          const DownloadSpecification& specification, std::set<juce::Uuid>*) override
    {
        Reply reply;
        {
            const std::lock_guard<std::mutex> guard (lock);
            requestedPages.push_back (page);
            requestedTypes.push_back (specification.getType());
            if (const auto* search = dynamic_cast<const SearchSpecification*> (&specification))
            {
                searchQueries.add (search->query);
                searchSeeds.add (search->seed);
                referenceHashes.add (search->referenceContentHash);
            }
            if (! pending.empty())
            {
                reply = pending.front();
                if (pending.size() > 1)
                    pending.pop_front();
            }
        }
        if (onRequest)
            onRequest (page);
        if (reply.pagesCount >= 0)
            pagesCount = reply.pagesCount;
        if (reply.total >= 0)
            totalCount = reply.total;
        for (int i = 0; i < reply.items; ++i)
            items.push_back (makeFile ("Page " + juce::String (page) + " Item " + juce::String (i) + ".wav"));
        if (reply.firstItemInvalid && ! items.empty())
            items.front().parentUuid = juce::Uuid::null();
        return reply.outcome;
    }

    void logToApiLog (ApiLogCriticality criticality, const juce::String& text) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        logged.add (juce::String ((int) criticality) + " " + text);
    }

    static svsdk::Item makeFile (const juce::String& name)
    {
        svsdk::Item item;
        item.uuid = juce::Uuid();
        item.parentUuid = LocalSampleDatabase::rootDirUuid;
        item.name = name;
        item.flags = 1;
        return item;
    }

    std::vector<int> getRequestedPages() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return requestedPages;
    }

    /** Called on the requesting thread before the reply is made. */
    std::function<void (int)> onRequest;

    mutable std::mutex lock;
    std::deque<Reply> pending;
    std::vector<int> requestedPages, requestedTypes;
    juce::StringArray searchQueries, searchSeeds, referenceHashes;
    juce::StringArray logged;
};
} // namespace svtest
