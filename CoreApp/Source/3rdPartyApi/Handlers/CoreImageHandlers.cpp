#include "CoreImageHandlers.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Collections/CoreCollections.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "ImageHandling/ProductImageFileLookup.h"
#include "ImageHandling/RemoteImageCache.h"
#include "ImageHandling/UserContentImageCache.h"
#include "ServerApi/CoreApi.h"
#include "Startup/CoreContext.h"

#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

namespace
{
const char* const itemImageWhat = "Item, it may be user content without an image or default image specified";

void sendPath (LocalApiResponse& response, const juce::File& file)
{
    response.sendSimpleJson (nlohmann::json{{"filepath", file.getFullPathName().toStdString()}}, 200, false);
}

/** Decoded and encoded again as PNG; a file that is no image the framework reads is a 404. */
void sendImageAsPng (LocalApiResponse& response, const juce::File& file, const juce::String& what)
{
    const auto image = file.existsAsFile() ? juce::ImageFileFormat::loadFrom (file) : juce::Image();
    if (image.isValid())
        response.sendAsPNG (image);
    else
        response.sendErrorState (404, {}, "No Image For " + what + ".");
}

void sendImageFileOrPng (LocalApiResponse& response, const juce::File& file, bool answerWithPath,
                         const juce::String& what)
{
    if (answerWithPath)
        sendPath (response, file);
    else
        sendImageAsPng (response, file, what);
}
} // namespace

//==============================================================================
CoreGetItemImageHandler::CoreGetItemImageHandler (CoreContext& coreContext, bool withPath)
    : context (coreContext), answerWithPath (withPath)
{
}

int CoreGetItemImageHandler::findProductIdOfCopyInPack (const CloudItem& item)
{
    auto* database = item.getDatabase();
    const auto hash = item.getAttribute ("fingerprint");
    if (database == nullptr || hash.isEmpty())
        return -1;
    for (const auto rowId : database->getItemsWithAttribute ("fingerprint", hash, -1))
    {
        const CloudItem copy (database, rowId);
        if (copy.isValid() && ! copy.isUserContent())
            if (const auto productId = copy.findProductId(); productId > 0)
                return productId;
    }
    return -1;
}

void CoreGetItemImageHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                             LocalApiSession& session, SvLogger&)
{
    const auto database = std::atomic_load (&context.database);
    auto* userImages = context.userContentImageCache.get();
    auto* productImages = context.productImages.get();
    if (database == nullptr || userImages == nullptr || productImages == nullptr)
    {
        response.sendErrorState (503, {}, "Database, image cache or product image lookup not started yet");
        return;
    }
    const auto item = CoreItemServiceHelpers::findItemOrSendError (*database, request, response, session);
    if (item == nullptr)
        return;

    if (item->isUserContent())
    {
        const auto file = userImages->getCustomImageFile (*item);
        if (answerWithPath)
            sendPath (response, file);
        else if (file.existsAsFile())
            sendImageFileOrPng (response, file, false, itemImageWhat);
        else
            response.sendErrorState (404, {}, "No Image For User content Item.");
        return;
    }

    auto productId = item->findProductId();
    juce::File file;
    if (productId >= 0)
        file = productImages->getProductImageFile (*userImages, *item);
    else if ((productId = findProductIdOfCopyInPack (*item)) > 0)
        file = productImages->getProductImageFile (productId);
    else
    {
        if (answerWithPath)
            sendPath (response, {});
        else
            response.sendErrorState (404, {}, "Item is not part of a product (pack), so it has no cover image.");
        return;
    }

    if (file.existsAsFile())
        sendImageFileOrPng (response, file, answerWithPath, itemImageWhat);
    else if (answerWithPath)
        sendPath (response, file);
    else
        response.sendErrorState (404, {},
                                 "Item is part of a product (pack). But there is no Image for product: " +
                                     juce::String (productId));
}

//==============================================================================
CoreGetProductImageHandler::CoreGetProductImageHandler (CoreContext& coreContext, bool withPath)
    : context (coreContext), answerWithPath (withPath)
{
}

void CoreGetProductImageHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                LocalApiSession&, SvLogger&)
{
    auto* productImages = context.productImages.get();
    if (productImages == nullptr)
    {
        response.sendErrorState (503, {}, "Product image lookup not started yet");
        return;
    }
    int productId = 0;
    if (! CoreItemServiceHelpers::extractProductId (request, response, productId))
        return;

    const auto file = productImages->getProductImageFile (productId);
    if (file.existsAsFile())
        sendImageFileOrPng (response, file, answerWithPath, "product");
    else
        response.sendErrorState (404, {}, "No Image For product.");
}

//==============================================================================
CoreGetCollectionImageHandler::CoreGetCollectionImageHandler (CoreContext& coreContext, bool withPath)
    : context (coreContext), answerWithPath (withPath)
{
}

void CoreGetCollectionImageHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                   LocalApiSession&, SvLogger&)
{
    auto* collections = context.collections;
    if (collections == nullptr)
    {
        response.sendErrorState (503, {}, "Collections not started yet");
        return;
    }
    const juce::Uuid id (request.getUriWildcard (0));

    juce::File file;
    if (const auto row = collections->getCollectionRow (id))
        file = collections->getPictureFile (*row);
    else
    {
        std::vector<SvCollectionRow> rows;
        if (context.api != nullptr)
            (void) context.api->getCollectionInformation (juce::StringArray (id.toDashedString()), &rows);
        if (rows.empty())
        {
            response.sendErrorState (404, {}, "No collection found in local list or on server.");
            return;
        }
        juce::File cached;
        if (RemoteImageCache::getCacheFileBlocking (SvURL (rows.front().imageUrl), cached).wasOk())
            file = cached;
    }

    if (answerWithPath)
        sendPath (response, file);
    else
        sendImageAsPng (response, file, "product");
}
