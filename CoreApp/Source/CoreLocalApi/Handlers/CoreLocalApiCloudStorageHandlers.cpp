// Routes 24-25: adding to and removing from the user's cloud storage. The routes check the
// request and queue the work with the cloud-storage engine, which does it later on its own
// thread and reports its failures itself. Any error while reading the body (or thrown by the
// engine call) answers 400 and queues nothing.
#include "CloudStorage/CloudStorageControl.h"
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiJsonBody.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Text/UuidText.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"

#include <nlohmann/json.hpp>

namespace
{
/** "skip" and "replace", compared case-sensitively; anything else keeps both. */
CloudStorageControl::DuplicatePolicy policyFromText (const juce::String& text)
{
    if (text == "skip")
        return CloudStorageControl::skip;
    if (text == "replace")
        return CloudStorageControl::replace;
    return CloudStorageControl::keepBoth;
}

/** The checks both routes share, then the action with the parsed body and the library
    database (null while it is not open: every item handle is then invalid). */
class CloudStorageHandler : public CoreLocalApiHandler
{
public:
    explicit CloudStorageHandler (CoreLocalApiServices& coreServices) : services (coreServices) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) final
    {
        if (! requirePost (request, response))
            return;
        const auto body = requireBody (request, response);
        if (body.isEmpty())
            return;
        const auto engine = services.getCloudStorage();
        if (engine == nullptr)
        {
            response.sendErrorState (503, {}, "Cloud storage engine not yet available in Core");
            return;
        }

        const auto database = services.getLibraryDatabase(); // kept open while the handles are made
        try
        {
            enqueue (*engine, parseJsonBody (body), database.get());
        }
        catch (const std::exception& error)
        {
            sendInvalidJsonBody (response, error);
            return;
        }
        sendStatusOk (response);
    }

protected:
    /** Reads the body and queues the work; throws on a body it cannot read. */
    virtual void enqueue (CloudStorageControl& engine, const nlohmann::json& body, LocalSampleDatabase* database) = 0;

private:
    CoreLocalApiServices& services;
};

class CoreLocalApiCloudStorageEnqueueAddHandler final : public CloudStorageHandler
{
public:
    using CloudStorageHandler::CloudStorageHandler;

private:
    void enqueue (CloudStorageControl& engine, const nlohmann::json& body, LocalSampleDatabase* database) override
    {
        // Reading a key of a document that is not an object throws: an array body answers 400.
        const CloudItem target (database, svsdk::uuidFromText (readJsonString (body, "target")));
        const auto policy = policyFromText (readJsonString (body, "policy")); // absent: keep both
        engine.enqueueStorageAdd (target, readDraggedItems (body), policy);
    }
};

class CoreLocalApiCloudStorageEnqueueRemoveHandler final : public CloudStorageHandler
{
public:
    using CloudStorageHandler::CloudStorageHandler;

private:
    void enqueue (CloudStorageControl& engine, const nlohmann::json& body, LocalSampleDatabase* database) override
    {
        std::vector<CloudItem> items;
        forEachUuidIn (body, "uuids", [&] (const juce::Uuid& uuid) { items.emplace_back (database, uuid); });
        engine.enqueueStorageRemove (items);
    }
};
} // namespace

void registerCloudStorageRoutes (CoreLocalApiRouteTable& table)
{
    auto& services = table.getServices();
    table.addGatedRoute ("/api/v1/cloudstorage/enqueueAdd$",
                         std::make_unique<CoreLocalApiCloudStorageEnqueueAddHandler> (services));
    table.addGatedRoute ("/api/v1/cloudstorage/enqueueRemove$",
                         std::make_unique<CoreLocalApiCloudStorageEnqueueRemoveHandler> (services));
}
