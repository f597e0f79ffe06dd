#include "CoreCollectionHandlers.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "3rdPartyApi/LocalApiSession.h"
#include "3rdPartyApi/SessionItem.h"
#include "Collections/CoreCollections.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Items/Item.h"
#include "Logging/SvError.h"
#include "Network/ProductOrCollectionId.h"
#include "PluginItemListing.h"
#include "ServerApi/CoreApi.h"
#include "Startup/CoreContext.h"
#include "Text/UuidText.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace
{
/** The items of one collection for one session, kept between the pages a plug-in asks for:
    the collection's own database when the collection service knows it, else an in-memory
    copy of the server's listing made once. A database that could not be had stays missing
    for the item's lifetime. Made on a request thread; destroyed on the message thread by the
    session. */
class CoreCollectionSessionItem : public SessionItem
{
public:
    inline static const juce::String id{"CollectionSessionItem"};
    static constexpr juce::int64 lifetimeMs = 30000;

    CoreCollectionSessionItem (CoreContext& coreContext, const juce::Uuid& collection)
        : SessionItem (lifetimeMs), context (coreContext), uuid (collection)
    {
    }

    ~CoreCollectionSessionItem() override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            SvError ("~CoreCollectionSessionItem not called on message thread during shutdown.", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .raise();
        downloaded.reset();
        contents.reset(); // MessageThreadDeleter closes it on the message thread
    }

    juce::String toString() const override { return "CoreCollectionSessionItem " + uuid.toDashedString(); }

    /** Opens the local contents, or downloads the server's listing into a new database. */
    void populateData (const PluginItemListing::ShouldStop& shouldStop)
    {
        if (context.collections->getCollectionRow (uuid) != nullptr)
        {
            local = true;
            contents = context.collections->openCollectionContents (uuid);
            return;
        }
        juce::String error;
        downloaded = PluginItemListing::createDatabase (error);
        if (downloaded == nullptr)
        {
            SvError ("collection item database cannot be created", __FILE__, __LINE__, SvStructuredLogger::error)
                .withUuid (uuid)
                .withAdditionalData (error)
                .raise();
            return;
        }
        ProductOrCollectionId collection;
        collection.collectionUuid = uuid;
        PluginItemListing::download (*downloaded, *context.api, collection, shouldStop);
    }

    const juce::Uuid& getUuid() const noexcept { return uuid; }

    /** The database the listing reads, or null. */
    LocalSampleDatabase* getItemDatabase() const
    {
        if (local)
            return contents != nullptr ? &contents->getDatabase() : nullptr;
        return downloaded.get();
    }

private:
    CoreContext& context;
    const juce::Uuid uuid;
    bool local = false;
    SvCollectionContents::Ptr contents;
    std::unique_ptr<LocalSampleDatabase> downloaded;
};

std::shared_ptr<CoreCollectionSessionItem> getOrMakeSessionItem (CoreContext& context, const juce::Uuid& uuid,
                                                                 const LocalApiRequest& request,
                                                                 LocalApiSession& session)
{
    auto held = std::dynamic_pointer_cast<CoreCollectionSessionItem> (
        session.getSessionItem (CoreCollectionSessionItem::id));
    if (held != nullptr && held->getUuid() == uuid)
        return held;
    auto item = std::make_shared<CoreCollectionSessionItem> (context, uuid);
    item->populateData ([&request] { return request.isServerStopping(); });
    session.addOrReplaceSessionItem (CoreCollectionSessionItem::id, item, -1);
    return item;
}

bool isTrue (const LocalApiRequest& request, const char* name)
{
    return request.getSimpleUrlParam (name).equalsIgnoreCase ("true");
}

nlohmann::json fullInfoOf (const CloudItem& item, LocalSampleDatabase& library)
{
    const auto upgraded = CloudItem::upgradeToLocal (item, library);
    const bool held = upgraded.isUserLibraryItem();
    auto converted = upgraded.createSvsdkItem (held);
    if (held)
        converted.flags |= 0x40;
    return converted.toJson();
}
} // namespace

void CoreGetCollectionInfoHandler::populateCollectionInfo (nlohmann::json& object, const SvCollectionRow& row,
                                                           svsdk::TagManager& tags)
{
    const auto flag = [] (bool value) { return value ? "true" : "false"; };
    object["id"] = row.id.toString().toLowerCase().toStdString();
    object["name"] = row.name.toStdString();
    object["description"] = row.description.toStdString();
    object["versionNumber"] = row.versionNumber;
    object["deleted"] = flag (row.deleted);
    object["author"] = row.author.toStdString();
    object["authorImageUrl"] = row.authorImageUrl.toStdString();
    object["itemsUpdatedAt"] = row.updatedAt;
    object["userOwned"] = flag (row.owned);
    object["favourited"] = flag (row.favourited);
    object["shared"] = row.shared;
    object["keywords"] = row.keywordsAsString().toStdString();
    object["order"] = row.position;
    object["tags"] = CoreItemServiceHelpers::getTags (tags, row.tags);
}

void CoreLocalCollectionsHandler::handleRequest (const LocalApiRequest&, LocalApiResponse& response,
                                                 LocalApiSession&, SvLogger&)
{
    auto* tags = context.tagManager.get();
    if (context.collections == nullptr || tags == nullptr)
    {
        response.sendErrorState (503, {}, "Collections not started yet");
        return;
    }
    for (const auto& row : context.collections->getLocalCollectionList())
    {
        nlohmann::json object;
        CoreGetCollectionInfoHandler::populateCollectionInfo (object, row, *tags);
        response.sendJsonArrayItem (object, false);
    }
    response.completeJsonArray();
}

std::pair<std::unique_ptr<SvCollectionRow>, bool>
CoreGetCollectionInfoHandler::getCollectionForUuid (const juce::Uuid& id) const
{
    if (auto row = context.collections->getCollectionRow (id))
        return {std::move (row), true};
    std::vector<SvCollectionRow> rows;
    context.api->getCollectionInformation (juce::StringArray (id.toDashedString()), &rows);
    if (rows.empty())
        return {nullptr, false};
    return {std::make_unique<SvCollectionRow> (rows.front()), false};
}

void CoreGetCollectionInfoHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                  LocalApiSession&, SvLogger&)
{
    auto* tags = context.tagManager.get();
    if (context.collections == nullptr || tags == nullptr || context.api == nullptr)
    {
        response.sendErrorState (503, {}, "Collections or API not started yet");
        return;
    }
    const auto found = getCollectionForUuid (svsdk::uuidFromText (request.getUriWildcard (0)));
    if (found.first == nullptr)
    {
        response.sendErrorState (404, {}, "Could not locate collection locally or remotely");
        return;
    }
    nlohmann::json object;
    populateCollectionInfo (object, *found.first, *tags);
    response.sendSimpleJson (object, 200, false);
}

bool CoreGetCollectionItemsHandler::isValidCollectionId (const juce::String& text)
{
    const int length = text.length();
    if (length != 32 && length != 36)
        return false;
    for (int i = 0; i < length; ++i)
    {
        const auto c = text[i];
        const bool dashPlace = length == 36 && (i == 8 || i == 13 || i == 18 || i == 23);
        if (dashPlace ? c != '-' : juce::CharacterFunctions::getHexDigitValue (c) < 0)
            return false;
    }
    return true;
}

CoreGetCollectionItemsHandler::Page CoreGetCollectionItemsHandler::pageFor (const juce::String& pageText,
                                                                            const juce::String& pageSizeText)
{
    const auto page = std::max<juce::int64> (0, CoreItemServiceHelpers::leadingInteger (pageText, 0));
    auto size = pageSizeText.isEmpty() ? defaultPageSize : CoreItemServiceHelpers::leadingInteger (pageSizeText, 0);
    if (size < 0)
        size = defaultPageSize;
    constexpr auto limit = std::numeric_limits<juce::int64>::max();
    Page result;
    result.start = size > 0 && page > limit / size ? limit : page * size;
    result.count = (int) std::min<juce::int64> (size, std::numeric_limits<int>::max());
    return result;
}

void CoreGetCollectionItemsHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                   LocalApiSession& session, SvLogger&)
{
    const auto library = std::atomic_load (&context.database);
    auto* tags = context.tagManager.get();
    if (context.collections == nullptr || tags == nullptr || context.api == nullptr || library == nullptr)
    {
        response.sendErrorState (503, {}, "Collections, API or database not started yet");
        return;
    }
    const auto idText = request.getUriWildcard (0);
    if (! isValidCollectionId (idText))
    {
        response.sendErrorState (400, {}, "Collection ID invalid, should be a UUID");
        return;
    }
    const auto item = getOrMakeSessionItem (context, svsdk::uuidFromText (idText), request, session);

    const bool fullInfo = isTrue (request, "fullInfo"), withTags = isTrue (request, "tags");
    const auto pageText = request.getSimpleUrlParam ("page"), pageSizeText = request.getSimpleUrlParam ("pageSize");
    auto* database = item->getItemDatabase();
    if (database == nullptr)
    {
        response.sendErrorState (500, {}, "Collection item database unavailable");
        return;
    }
    std::vector<juce::Uuid> uuids;
    if (pageText.isNotEmpty() || pageSizeText.isNotEmpty())
    {
        const auto page = pageFor (pageText, pageSizeText);
        if (page.count > 0)
            uuids = database->loadItemUuidRange (page.start, page.count, CloudItem::files);
    }
    else
    {
        uuids = database->loadAllItemUuids (-1, CloudItem::files);
    }
    for (const auto& uuid : uuids)
    {
        const CloudItem listed (database, uuid);
        response.sendJsonArrayItem (fullInfo ? fullInfoOf (listed, *library)
                                             : PluginItemListing::listedItem (*tags, *library, listed, withTags),
                                    false);
    }
    response.completeJsonArray();
}
