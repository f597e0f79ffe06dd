/*
 * Answers tag requests with JSON arrays built from the tag manager. Each handler works in the same
 * order: it fetches what it needs and answers 503 if that is absent, checks its parameters and
 * then sends the list, returning straight after an error so that one request gets one answer.
 * Three of the handlers only gather uuids and leave the lookup and the sending to sendTags. The
 * used-tags handler builds its own array, since each of its objects also carries a count.
 */
#include "CoreTagHandlers.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/LocalSampleDatabase.h"
#include "Startup/CoreContext.h"
#include "Tags/SvTag.h"
#include "Tags/TagManager.h"
#include "Text/UuidText.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace
{
const juce::String tagManagerMissing ("Tag manager not started yet");

// The "uuid" field is written from the id passed in, not from the tag, so it is the id the caller
// looked up.
nlohmann::json tagToJson (const juce::Uuid& id, const svsdk::SvTag& tag)
{
    return {{"isReadOnly", tag.readOnly},
            {"name", tag.name.toStdString()},
            {"parentUuid", CoreItemServiceHelpers::dashed (tag.parentId)},
            {"svUiColour", tag.colour.toDisplayString (true).toStdString()},
            {"uuid", CoreItemServiceHelpers::dashed (id)}};
}

void sendTags (const svsdk::TagManager& tags, const std::vector<juce::Uuid>& ids, LocalApiResponse& response)
{
    // Starts as an array because a default json value is null: with no ids the client gets [] and
    // not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& id : ids)
        list.push_back (tagToJson (id, tags.getTagWithId (id)));
    response.sendSimpleJson (list, 200, false);
}

/** A URL parameter decoded once more, as plug-ins that encode twice expect. */
juce::String twiceDecodedParam (const LocalApiRequest& request, const juce::String& name)
{
    // A value that still reads "a%2Bb" after the request's own decoding becomes "a+b" here. A
    // value without '%' or '+' passes through unchanged.
    return juce::URL::removeEscapeChars (request.getSimpleUrlParam (name));
}
} // namespace

void CoreParentTagsHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                           LocalApiSession&, SvLogger&)
{
    auto* tags = context.tagManager.get();
    if (tags == nullptr)
    {
        response.sendErrorState (503, {}, tagManagerMissing);
        return;
    }
    const auto text = request.getUriWildcard (0);
    const auto id = svsdk::uuidFromText (text);
    if (text.isEmpty() || id.isNull())
    {
        response.sendErrorState (400, {}, "Could not identify Tag uuid from request URL");
        return;
    }
    // A well-formed uuid must also name a tag the manager holds, so this runs after the parse and
    // before the walk up the parents.
    if (! tags->isTagUuidValid (id))
    {
        response.sendErrorState (400, {}, "Tag uuid did not identify a known tag");
        return;
    }
    sendTags (*tags, tags->getAllParentsFor (id), response);
}

void CoreAllTagsHandler::handleRequest (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&,
                                        SvLogger&)
{
    auto* tags = context.tagManager.get();
    if (tags == nullptr)
    {
        response.sendErrorState (503, {}, tagManagerMissing);
        return;
    }
    sendTags (*tags, tags->getAllTags(), response);
}

void CoreUsedTagsHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                         LocalApiSession&, SvLogger&)
{
    auto* tags = context.tagManager.get();
    // Loaded once into a local, so the null test and the later query use the same database.
    const auto database = std::atomic_load (&context.database);
    if (tags == nullptr || database == nullptr)
    {
        response.sendErrorState (503, {}, "Tag manager or database not started yet");
        return;
    }
    // A missing parameter, or a value other than "true", leaves the list at the tags in use.
    const bool populateTree = twiceDecodedParam (request, "populateTree").equalsIgnoreCase ("true");

    auto counts = database->getAggregateTagCounts (LocalSampleDatabase::rootDirUuid);
    if (populateTree)
    {
        // Collected first and added after the walk, so the map is never changed while it is read.
        std::set<juce::Uuid> ancestors;
        // The walk yields the tag itself before its ancestors. For a used tag C below B below A, C
        // is already in counts and is skipped, while B and A are collected. The set keeps one
        // entry for an ancestor that several tags share.
        for (const auto& entry : counts)
            for (const auto& id : tags->getAllParentsFor (entry.first))
                if (counts.find (id) == counts.end())
                    ancestors.insert (id);
        for (const auto& id : ancestors)
            counts.emplace (id, 0);
    }

    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, uses] : counts)
    {
        auto object = tagToJson (id, tags->getTagWithId (id));
        // Added to the common tag object, so the other fields match those of the other tag routes.
        object["uses"] = uses;
        list.push_back (std::move (object));
    }
    response.sendSimpleJson (list, 200, false);
}

void CoreSuggestTagsHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                            LocalApiSession&, SvLogger&)
{
    auto* tags = context.tagManager.get();
    if (tags == nullptr)
    {
        response.sendErrorState (503, {}, tagManagerMissing);
        return;
    }
    const auto query = twiceDecodedParam (request, "query");
    // Tested after both decodings, on the very text that is matched below.
    if (query.isEmpty())
    {
        response.sendErrorState (400, {}, "No query string detected.");
        return;
    }
    sendTags (*tags, tags->getTagsMatching (query), response);
}
