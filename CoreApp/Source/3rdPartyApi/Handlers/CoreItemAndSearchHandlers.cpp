#include "CoreItemAndSearchHandlers.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Logging/SvLogger.h"
#include "Startup/CoreContext.h"
#include "SvAttribs.h"

#include <nlohmann/json.hpp>

using CoreItemServiceHelpers::dashed;

namespace
{
const juce::String databaseMissing ("Database not started yet");

/** The library database held for the request, or nothing after answering 503. */
std::shared_ptr<LocalSampleDatabase> requireDatabase (CoreContext& context, LocalApiResponse& response)
{
    auto database = std::atomic_load (&context.database);
    if (database == nullptr)
        response.sendErrorState (503, {}, databaseMissing);
    return database;
}

/** Which form of the item's audio is on disk now; with nothing on disk, user content under
    an offline root says so. */
juce::String resolveQuality (const CloudItem& item)
{
    const auto quality = CoreItemServiceHelpers::qualityOf (item, true);
    if (quality == "none" && ! item.isUserContentRootOnline())
        return "userContentAndOffline";
    return quality;
}

/** The ownership word of the hash and information routes: unlike the item object's, it
    does not ask which database the item is in. */
juce::String libraryOwnershipOf (const CloudItem& item)
{
    if (item.isCloudStoredItem())
        return "CloudStorage";
    if (item.isUserContent())
        return "UserContent";
    return item.isSyncEnabled() ? "BoughtContent" : "Unclear";
}

bool isPinned (const CloudItem& item)
{
    return item.getAttribute (SvAttribs::pinned).isNotEmpty();
}

bool isLowerCaseHash (const juce::String& text)
{
    return text.length() == 64 && text.toLowerCase().containsOnly ("0123456789abcdef");
}
} // namespace

void CoreFindUuidHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                         LocalApiSession&, SvLogger&)
{
    const auto database = requireDatabase (context, response);
    if (database == nullptr)
        return;
    const auto path = request.getSimpleUrlParam ("path");
    if (path.isEmpty())
    {
        response.sendErrorState (400, {}, "Missing path parameter");
        return;
    }
    const auto uuid = database->localFileToUUID (path, nullptr);
    if (uuid.isNull())
    {
        response.sendErrorState (404, {}, "File not in Stemvault database (yet?)");
        return;
    }

    const CloudItem item (database.get(), uuid);
    nlohmann::json answer{{"uuid", uuid.toString().toLowerCase().toStdString()}};
    if (item.awaitingAnalysis())
        answer["awaitingAnalysis"] = true;
    // The item is known, but its folder is not there now (a drive unplugged, a folder gone).
    if (! item.isUserContentRootOnline())
        answer["isOffline"] = true;
    if (! item.isDirectory())
        answer["sha"] = item.getAttribute (SvAttribs::sha256).toStdString();
    response.sendSimpleJson (answer, 200, false);
}

void CoreSearchByShaHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                            LocalApiSession&, SvLogger&)
{
    const auto database = requireDatabase (context, response);
    if (database == nullptr)
        return;
    const auto sha = request.getSimpleUrlParam ("sha");
    if (sha.isEmpty())
    {
        response.sendErrorState (400, {}, "Missing sha parameter");
        return;
    }
    if (! isLowerCaseHash (sha))
    {
        response.sendErrorState (400, {}, "Malformed SHA. SHA should be 64 characters of hex.");
        return;
    }

    // Stored hashes are lower case; the check above accepts capitals, so the look-up must too.
    for (const auto rowId : database->getItemsWithAttribute (SvAttribs::sha256, sha.toLowerCase(), -1))
    {
        const CloudItem item (database.get(), rowId);
        if (! item.isValid())
            continue;
        response.sendJsonArrayItem ({{"name", item.getFileName().toStdString()},
                                     {"uuid", dashed (item.getUuid())},
                                     {"isDirectory", item.isDirectory()},
                                     {"isOffline", ! item.isUserContentRootOnline()},
                                     {"ownership", libraryOwnershipOf (item).toStdString()},
                                     {"quality", resolveQuality (item).toStdString()},
                                     {"isSyncedToStemvaultServer", item.isSyncEnabled()},
                                     {"isAudio", item.hasAudioFileExtension (false)}},
                                    false);
    }
    response.completeJsonArray();
}

void CoreGetItemInfoHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                            LocalApiSession& session, SvLogger& logger)
{
    const auto database = std::atomic_load (&context.database);
    auto* tags = context.tagManager.get();
    if (database == nullptr || tags == nullptr)
    {
        response.sendErrorState (503, {}, "Database or tag manager not started yet");
        return;
    }
    const auto item = CoreItemServiceHelpers::findItemOrSendError (*database, request, response, session);
    if (item == nullptr)
        return;

    const auto quality = resolveQuality (*item);
    logger.debug ("Getting item info for " + item->getFileName() + " which is available as " + quality);

    nlohmann::json details{{"uuid", dashed (item->getUuid())},
                           {"parentuuid", dashed (item->getParentUuid())},
                           {"name", item->getFileName().toStdString()},
                           {"isDirectory", item->isDirectory()},
                           {"isUserContent", item->isUserContent()},
                           {"isSyncedToStemvaultServer", item->isSyncEnabled()},
                           {"isPinnedToTop", isPinned (*item)},
                           {"bpm", item->getAttribute (SvAttribs::bpm).getDoubleValue()},
                           {"flags", item->getFlags().toInt64()}};
    const auto ownership = libraryOwnershipOf (*item);
    details["ownership"] = ownership.toStdString();
    if (ownership == "BoughtContent")
        details["productID"] = item->findProductId();
    else if (ownership != "Unclear")
        details["productID"] = -1;
    if (CoreItemServiceHelpers::hasLocalFile (*item))
        details["path"] = item->getLocalFile().toStdString();

    const nlohmann::json answer{{"isAudio", item->hasAudioFileExtension (false)},
                                {"quality", quality.toStdString()},
                                {"isOffline", ! item->isUserContentRootOnline()},
                                {"item", details},
                                {"attributes", CoreItemServiceHelpers::getAttributes (*item)},
                                {"tags", CoreItemServiceHelpers::getTags (*tags, *item)}};
    response.sendSimpleJson (answer, 200, false);
}

void CoreGetChildListHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                             LocalApiSession& session, SvLogger&)
{
    const auto database = requireDatabase (context, response);
    if (database == nullptr)
        return;
    const auto item = CoreItemServiceHelpers::findItemOrSendError (*database, request, response, session);
    if (item == nullptr)
        return;

    for (const auto& child : item->getAllChildren (CloudItem::foldersAndFiles))
        response.sendJsonArrayItem ({{"name", child.getFileName().toStdString()},
                                     {"uuid", dashed (child.getUuid())},
                                     {"isDirectory", child.isDirectory()},
                                     {"isOffline", ! child.isUserContentRootOnline()},
                                     {"isSyncedToStemvaultServer", child.isSyncEnabled()},
                                     {"isPinnedToTop", isPinned (child)},
                                     {"isAudio", child.hasAudioFileExtension (false)}},
                                    false);
    response.completeJsonArray();
}
