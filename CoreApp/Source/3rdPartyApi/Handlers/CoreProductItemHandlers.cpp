#include "CoreProductItemHandlers.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "3rdPartyApi/LocalApiSession.h"
#include "3rdPartyApi/SessionItem.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Files/SvFileExtensions.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "Network/ProductOrCollectionId.h"
#include "PluginItemListing.h"
#include "Previews/PreviewDownloadAgent.h"
#include "Previews/SvPreviewCachePaths.h"
#include "ServerApi/CoreApi.h"
#include "Startup/CoreContext.h"
#include "SvAttribs.h"
#include "Text/UuidText.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>

namespace
{
/** The listing of one store product for one session, downloaded once when the item is
    made and fixed from then on. Made on a request thread; destroyed on the message thread. */
class CoreProductSessionItem : public SessionItem
{
public:
    inline static const juce::String id{"ProductSessionItem"};
    static constexpr juce::int64 lifetimeMs = 30000;

    CoreProductSessionItem (CoreContext& coreContext, int product, const PluginItemListing::ShouldStop& shouldStop)
        : SessionItem (lifetimeMs), context (coreContext), productId (product)
    {
        juce::String error;
        database = PluginItemListing::createDatabase (error);
        if (database == nullptr)
        {
            SvError ("product item database cannot be created", __FILE__, __LINE__, SvStructuredLogger::error)
                .withProductId (productId)
                .withAdditionalData (error)
                .raise();
            return;
        }
        ProductOrCollectionId listing;
        listing.productId = productId;
        PluginItemListing::download (*database, *context.api, listing, shouldStop);
    }

    ~CoreProductSessionItem() override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            SvError ("~CoreProductSessionItem not called on message thread during shutdown.", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .raise();
    }

    juce::String toString() const override { return "CoreProductSessionItem " + juce::String (productId); }

    int getProductId() const noexcept { return productId; }
    LocalSampleDatabase* getDatabase() const noexcept { return database.get(); }

private:
    CoreContext& context;
    const int productId;
    std::unique_ptr<LocalSampleDatabase> database;
};

/** Notes that the preview agent finished the download of one content hash. Lives on the
    waiting request's stack; the agent calls it on the message thread, the request thread
    polls the flag. */
class ProductPreviewWaitListener : public PreviewDownloadAgent::Listener
{
public:
    explicit ProductPreviewWaitListener (const juce::String& contentHash) : hash (contentHash) {}

    void previewDownloadFolderUpdated (const juce::File&, const juce::String& finishedHash, bool,
                                       PreviewDownloadAgent::DownloadResult) override
    {
        if (finishedHash == hash)
            updated = true;
    }

    const juce::String hash;
    std::atomic<bool> updated{false};
};

/** The session's item for the request's product, made and stored when needed; null once an
    error answer went out. */
std::shared_ptr<CoreProductSessionItem> getCoreProductSessionItem (CoreContext& context,
                                                                   const LocalApiRequest& request,
                                                                   LocalApiResponse& response, LocalApiSession& session)
{
    int productId = 0;
    if (! CoreItemServiceHelpers::extractProductId (request, response, productId))
        return {};
    auto held = std::dynamic_pointer_cast<CoreProductSessionItem> (session.getSessionItem (CoreProductSessionItem::id));
    if (held != nullptr && held->getProductId() == productId)
        return held;

    auto item = std::make_shared<CoreProductSessionItem> (context, productId,
                                                          [&request] { return request.isServerStopping(); });
    if (item->getDatabase() == nullptr)
    {
        response.sendErrorState (500, {}, "Product item database unavailable");
        // Never stored, so the session cannot release it: it still goes on the message thread.
        juce::MessageManager::callAsync ([doomed = std::move (item)] {});
        return {};
    }
    session.addOrReplaceSessionItem (CoreProductSessionItem::id, item, -1);
    return item;
}

/** The product database's item named by wildcard 1; null once an error answer went out. */
std::unique_ptr<CloudItem> findItemFromProductOrSendError (LocalSampleDatabase& products,
                                                           const LocalApiRequest& request, LocalApiResponse& response)
{
    const auto text = request.getUriWildcard (1);
    const auto uuid = svsdk::uuidFromText (text);
    if (text.isEmpty() || uuid.isNull())
    {
        response.sendErrorState (400, {}, "Invalid UUID");
        return {};
    }
    auto item = std::make_unique<CloudItem> (&products, uuid);
    if (! item->isValid())
    {
        response.sendErrorState (404, {}, "No such item in product specified.");
        return {};
    }
    return item;
}

/** The requested item of the session's product, upgraded to the library's record when the
    library holds it, with the product item that keeps its database open. */
struct ProductItem
{
    std::shared_ptr<CoreProductSessionItem> product;
    CloudItem item;
};

/** Checks the services (the third one named by its 503 text), then finds the item; empty
    once an error answer went out. */
std::optional<ProductItem> findProductItemOrSendError (CoreContext& context, bool thirdServiceRunning,
                                                       const char* missingServices, const LocalApiRequest& request,
                                                       LocalApiResponse& response, LocalApiSession& session)
{
    const auto library = std::atomic_load (&context.database);
    if (context.api == nullptr || library == nullptr || ! thirdServiceRunning)
    {
        response.sendErrorState (503, {}, missingServices);
        return {};
    }
    auto product = getCoreProductSessionItem (context, request, response, session);
    if (product == nullptr)
        return {};
    const auto found = findItemFromProductOrSendError (*product->getDatabase(), request, response);
    if (found == nullptr)
        return {};
    return ProductItem{std::move (product), CloudItem::upgradeToLocal (*found, *library)};
}

bool isTrue (const LocalApiRequest& request, const char* name)
{
    return request.getSimpleUrlParam (name).equalsIgnoreCase ("true");
}

/** The plain preview of the hash when it is cached, else the noised one (which may not exist). */
juce::File cachedPreview (const juce::String& hash)
{
    const auto plain = Sv::getPreviewCachePathForHash (hash, false);
    return plain.existsAsFile() ? plain : Sv::getPreviewCachePathForHash (hash, true);
}

/** Asks for the item's preview at the head of the agent's request queue and waits until it
    is cached, the queue has nothing left, the server stops or queueWaitLimitMs pass; then
    gives the agent up to 4 s to report the download. The cached file, or a missing one. */
juce::File fetchPreview (PreviewDownloadAgent& agent, const CloudItem& item, const juce::String& hash,
                         const LocalApiRequest& request)
{
    ProductPreviewWaitListener listener (hash);
    agent.addListener (&listener);
    item.downloadPreview (agent.requestQueue, true);

    auto file = cachedPreview (hash);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) CoreGetProductItemFileHandler::queueWaitLimitMs;
    bool gaveUp = false;
    while (! file.existsAsFile() && ! agent.requestQueue.isEmpty())
    {
        if (request.isServerStopping() || juce::Time::getMillisecondCounter() >= deadline)
        {
            gaveUp = true;
            break;
        }
        juce::Thread::sleep (250);
        file = cachedPreview (hash);
    }
    for (int i = 0; i < 40 && ! gaveUp && ! listener.updated.load(); ++i)
    {
        gaveUp = request.isServerStopping();
        juce::Thread::sleep (100);
    }
    agent.removeListener (&listener);
    return gaveUp ? juce::File() : cachedPreview (hash);
}
} // namespace

void CoreGetProductItemsHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                LocalApiSession& session, SvLogger&)
{
    const auto library = std::atomic_load (&context.database);
    auto* tags = context.tagManager.get();
    if (context.api == nullptr || library == nullptr || tags == nullptr)
    {
        response.sendErrorState (503, {}, "API, database or tag manager not started yet");
        return;
    }
    const bool withTags = isTrue (request, "tags");
    const auto product = getCoreProductSessionItem (context, request, response, session);
    if (product == nullptr)
        return;
    auto& database = *product->getDatabase();
    for (const auto& uuid : database.loadAllItemUuids (-1, CloudItem::files))
        response.sendJsonArrayItem (
            PluginItemListing::listedItem (*tags, *library, CloudItem (&database, uuid), withTags), false);
    response.completeJsonArray();
}

void CoreGetProductItemInfoHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                   LocalApiSession& session, SvLogger& logger)
{
    auto* tags = context.tagManager.get();
    const auto found = findProductItemOrSendError (context, tags != nullptr,
                                                   "API, database or tag manager not started yet", request, response,
                                                   session);
    if (! found.has_value())
        return;
    const auto& item = found->item;
    const bool held = item.isUserLibraryItem();

    // A store item is "master" only when the user holds it in the library.
    const auto quality = CoreItemServiceHelpers::qualityOf (item, held);
    logger.debug ("Getting item info for " + item.getFileName() + " which is available as " + quality);

    const nlohmann::json details{
        {"uuid", CoreItemServiceHelpers::dashed (item.getUuid())},
        {"parentuuid", CoreItemServiceHelpers::dashed (item.getParentUuid())},
        {"name", item.getFileName().toStdString()},
        {"path", held && CoreItemServiceHelpers::hasLocalFile (item) ? item.getLocalFile().toStdString() : std::string()},
        {"isDirectory", item.isDirectory()},
        {"isUserContent", item.isUserContent()},
        {"ownership", held ? "BoughtContent" : "NotOwned"},
        {"isPinnedToTop", item.getAttribute (SvAttribs::pinned).isNotEmpty()},
        {"bpm", item.getAttribute (SvAttribs::bpm).getDoubleValue()},
        {"flags", item.getFlags().toInt64()}};
    const nlohmann::json answer{{"isAudio", Sv::hasAudioExtension (item.getFileName(), false)},
                                {"quality", quality.toStdString()},
                                {"isOffline", ! item.isUserContentRootOnline()},
                                {"item", details},
                                {"attributes", CoreItemServiceHelpers::getAttributes (item)},
                                {"tags", CoreItemServiceHelpers::getTags (*tags, item)}};
    response.sendSimpleJson (answer, 200, false);
}

void CoreGetProductItemFileHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                   LocalApiSession& session, SvLogger&)
{
    auto* agent = context.previewAgent.get();
    const auto found = findProductItemOrSendError (context, agent != nullptr,
                                                   "API, database or preview agent not started yet", request, response,
                                                   session);
    if (! found.has_value())
        return;
    const auto& item = found->item;

    const bool wantWav = isTrue (request, "wav");
    if (pathOnly && wantWav)
    {
        response.sendErrorState (400, {}, "Previews are not stored on disk in wav format");
        return;
    }
    const auto hash = item.getSHA256();
    auto file = cachedPreview (hash);
    // A hash with no cache path can never be fetched: do not wait for it.
    if (! file.existsAsFile() && file != juce::File())
        file = fetchPreview (*agent, item, hash, request);
    if (! file.existsAsFile())
    {
        response.sendErrorState (502, {}, "Could not get preview");
        return;
    }
    if (pathOnly)
        response.sendSimpleJson ({{"filepath", file.getFullPathName().toStdString()}}, 200, false);
    else if (wantWav)
        response.sendAsWav (file);
    else
        response.sendAudioFile (file);
}
