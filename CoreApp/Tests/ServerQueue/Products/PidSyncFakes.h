#pragma once

#include "ServerApi/CoreApi.h"
#include "Support/SharedTestEnvironment.h"
#include "notification_bus/NotificationBusServer.h"

#include <functional>
#include <map>
#include <vector>

namespace svtest
{
/** A cloud client whose product catalogue and favourites answers are scripted; counts
    every request. */
class ScriptedProductApi : public CoreApi
{
public:
    ServerOutcome md5Outcome = ServerOutcome::completed;
    juce::String md5;
    ServerOutcome zipOutcome = ServerOutcome::completed;
    juce::MemoryBlock zip;
    ServerOutcome pagedOutcome = ServerOutcome::completed;
    juce::StringArray changedProducts; ///< one product element's XML each
    // Called during each paged request before any change is delivered, so a test can act in the
    // middle of a sync.
    std::function<void()> duringPaging;
    ServerOutcome favouritesOutcome = ServerOutcome::completed;
    std::vector<std::pair<int, juce::int64>> favourites;

    int md5Requests = 0, zipRequests = 0, pagedRequests = 0, favouritesRequests = 0;
    // The start time of each paged request, oldest first.
    std::vector<juce::int64> pagedSince;

    int totalRequests() const { return md5Requests + zipRequests + pagedRequests + favouritesRequests; }

    ServerOutcome getProductInformationDatabaseMd5 (juce::String* checksum) override
    {
        // The text is handed out whatever the outcome, so a test can pair a failed request with an
        // error page as its answer.
        ++md5Requests;
        *checksum = md5;
        return md5Outcome;
    }

    ServerOutcome getProductInformationDatabaseZip (const juce::File& target) override
    {
        ++zipRequests;
        // The target is written only for a completed download; with another outcome it stays
        // untouched. A failed write is reported as rejected, not as success.
        if (zipOutcome == ServerOutcome::completed && ! target.replaceWithData (zip.getData(), zip.getSize()))
            return ServerOutcome::rejected;
        return zipOutcome;
    }

    ServerOutcome getPagedProductInformation (juce::int64 since, const PagedElementCallback& callback) override
    {
        ++pagedRequests;
        pagedSince.push_back (since);
        if (duringPaging)
            duringPaging();
        // Changes are delivered before the scripted outcome is returned, so a connectionError
        // arrives after the callback has seen all of them. XML that cannot be parsed, or a
        // callback returning false, ends the request as cancelled.
        for (const auto& text : changedProducts)
            if (const auto element = juce::parseXML (text); element == nullptr || ! callback (*element))
                return ServerOutcome::cancelled;
        return pagedOutcome;
    }

    ServerOutcome getPackFavourites (std::vector<std::pair<int, juce::int64>>* list) override
    {
        ++favouritesRequests;
        // Unlike the checksum, the list is left alone unless the request completes.
        if (favouritesOutcome == ServerOutcome::completed)
            *list = favourites;
        return favouritesOutcome;
    }
};

/** A bus server that is never started and records what is broadcast. */
class RecordingBus : public NotificationBusServer
{
public:
    RecordingBus() : NotificationBusServer (anyPort()) {}

    void broadcast (const juce::String& topic, const juce::String& payload, const juce::String&) override
    {
        const juce::ScopedLock scope (lock);
        // Topic and payload are added under one lock, so equal indexes in the two lists belong to
        // the same broadcast; getPayloads() relies on this.
        topics.add (topic);
        payloads.add (payload);
    }

    juce::StringArray getTopics() const
    {
        const juce::ScopedLock scope (lock);
        return topics;
    }

    /** The payloads broadcast on one topic, oldest first. */
    juce::StringArray getPayloads (const juce::String& topic) const
    {
        const juce::ScopedLock scope (lock);
        juce::StringArray found;
        for (int i = 0; i < topics.size(); ++i)
            if (topics[i] == topic)
                found.add (payloads[i]);
        return found;
    }

    void clear()
    {
        const juce::ScopedLock scope (lock);
        topics.clear();
        payloads.clear();
    }

private:
    // Static because it supplies the argument of the base constructor, before any member of this
    // object exists.
    static Environment anyPort()
    {
        Environment environment;
        environment.preferredPort = 0;
        return environment;
    }

    juce::CriticalSection lock;
    juce::StringArray topics, payloads;
};

/** The product element's XML from (name, text) children; a name beginning with "<" is
    written as it stands. */
inline juce::String productXml (const std::vector<std::pair<juce::String, juce::String>>& children)
{
    juce::String xml = "<product>";
    // Texts are not escaped, so a "&" or "<" in them gives broken XML. {"id", "1"} becomes
    // <id>1</id>; for a name beginning with "<" the text is ignored.
    for (const auto& [name, text] : children)
        xml += name.startsWith ("<") ? name : "<" + name + ">" + text + "</" + name + ">";
    return xml + "</product>";
}

inline juce::MemoryBlock gzip (const juce::String& text)
{
    juce::MemoryOutputStream out;
    {
        // The inner block matters: the compressor writes its last data when destroyed, so reading
        // the buffer earlier would give a truncated file. The window bits select the gzip format
        // instead of plain zlib.
        juce::GZIPCompressorOutputStream compressor (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        compressor.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    return out.getMemoryBlock();
}

// The products are joined without being parsed, so a test can include a broken one.
inline juce::String catalogueXml (const juce::StringArray& products)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n" + products.joinIntoString ("\n") +
           "\n</products>\n";
}
} // namespace svtest
