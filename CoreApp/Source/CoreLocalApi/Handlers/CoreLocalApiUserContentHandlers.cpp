// Routes 13-23: the user's own sample folders. Each handler checks the method, its
// parameters, then that the user-content engine runs (503 before its start-up agent), and
// hands the request to the engine; only removeRoot and wakeWorker post to the message
// thread. Status is open; the others need the token.
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiJsonBody.h"
#include "CoreLocalApi/CoreLocalApiMessageThreadPoster.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Text/UuidText.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "UserContent/UserContent.h"
#include "UserContent/UserContentControl.h"
#include "UserContent/UserContentRootStatus.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace
{
const juce::String engineUnavailable ("User content engine not yet available in Core");

/** The query parameter "folder" as a file; nothing after answering 400. Only an absolute
    path is taken: the framework would resolve any other text against the core's own working
    folder. */
std::optional<juce::File> requireFolder (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
{
    const auto text = requireParam (request, response, "folder");
    if (text.isEmpty())
        return std::nullopt;
    if (! juce::File::isAbsolutePath (text))
    {
        response.sendErrorState (400, {}, "Invalid 'folder' param: '" + text + "' is not an absolute path");
        return std::nullopt;
    }
    return juce::File (text);
}

/** False, after answering 400 with the reason, when the folder can never be a root. */
bool requireRootFolder (const juce::File& folder, CoreLocalApiResponse& response)
{
    const auto reason = UserContent::whyFolderCannotBeRoot (folder);
    if (reason.isEmpty())
        return true;
    response.sendErrorState (400, {}, "Folder cannot be added as user content: " + reason);
    return false;
}

/** The uuids of the comma-separated "roots"; empty pieces are skipped. */
std::vector<juce::Uuid> readRoots (const CoreLocalApiRequest& request)
{
    std::vector<juce::Uuid> roots;
    for (const auto& piece : juce::StringArray::fromTokens (request.getSimpleUrlParam ("roots"), ",", {}))
        if (piece.isNotEmpty())
            roots.push_back (svsdk::uuidFromText (piece));
    return roots;
}

/** What a route requires before the engine is asked for, in the order it is checked. */
enum Requirement : int
{
    folderParam = 1,
    rootsParam = 2,
    uuidParam = 4,
    jsonBody = 8
};

/** The checked request of a user-content route. */
struct Checked
{
    juce::File folder;
    std::vector<juce::Uuid> roots;
    juce::String uuid;
    juce::String body;
};

/** The flow every user-content route shares: the method, the route's required parameters
    (400), the engine (503), then the route's action, answered ok unless the action answers
    itself. */
class UserContentHandler : public CoreLocalApiHandler
{
public:
    UserContentHandler (CoreLocalApiServices& coreServices, int requiredParts,
                        CoreLocalApiRequest::Method allowedMethod = CoreLocalApiRequest::httpPost)
        : services (coreServices), required (requiredParts), method (allowedMethod)
    {
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) final
    {
        if (! requireMethod (request, response, method))
            return;
        Checked checked;
        if ((required & folderParam) != 0)
        {
            const auto folder = requireFolder (request, response);
            if (! folder)
                return;
            checked.folder = *folder;
        }
        if ((required & rootsParam) != 0)
        {
            checked.roots = readRoots (request);
            if (checked.roots.empty())
            {
                response.sendErrorState (400, {}, "Missing 'roots' param");
                return;
            }
        }
        if ((required & uuidParam) != 0 && (checked.uuid = requireParam (request, response, "uuid")).isEmpty())
            return;
        if ((required & jsonBody) != 0 && (checked.body = requireBody (request, response)).isEmpty())
            return;

        const auto engine = services.getUserContent();
        if (engine == nullptr)
        {
            response.sendErrorState (503, {}, engineUnavailable);
            return;
        }
        if (act (engine, checked, request, response))
            sendStatusOk (response);
    }

protected:
    /** @returns false when it answered the request itself. */
    virtual bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked,
                      const CoreLocalApiRequest& request, CoreLocalApiResponse& response) = 0;

    /** The item with the uuid in the user library; invalid when it has none (the engine
        decides what that means). Keeps the database alive while the handle is in use. */
    struct ItemHandle
    {
        std::shared_ptr<LocalSampleDatabase> database;
        CloudItem item;
    };

    ItemHandle makeItem (const juce::Uuid& uuid) const
    {
        auto database = services.getLibraryDatabase();
        CloudItem item (database.get(), uuid);
        return {std::move (database), std::move (item)};
    }

    CoreLocalApiServices& services;

private:
    const int required;
    const CoreLocalApiRequest::Method method;
};

class CoreLocalApiUserContentStatusHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentStatusHandler (CoreLocalApiServices& s)
        : UserContentHandler (s, 0, CoreLocalApiRequest::httpGet)
    {
    }

private:
    bool act (const std::shared_ptr<UserContentControl>&, const Checked&, const CoreLocalApiRequest&,
              CoreLocalApiResponse&) override
    {
        return true;
    }
};

class CoreLocalApiUserContentAddRootHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentAddRootHandler (CoreLocalApiServices& s) : UserContentHandler (s, folderParam) {}

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked,
              const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requireRootFolder (checked.folder, response))
            return false;
        engine->addNewUserContentRoot (checked.folder, svsdk::uuidFromText (request.getSimpleUrlParam ("replaces")));
        return true;
    }
};

class CoreLocalApiUserContentAsyncAddRootHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentAsyncAddRootHandler (CoreLocalApiServices& s) : UserContentHandler (s, folderParam)
    {
    }

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked, const CoreLocalApiRequest&,
              CoreLocalApiResponse& response) override
    {
        if (! requireRootFolder (checked.folder, response))
            return false;
        engine->asyncAddNewUserContentRoot (checked.folder);
        return true;
    }
};

class CoreLocalApiUserContentReplaceRootsWithParentHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentReplaceRootsWithParentHandler (CoreLocalApiServices& s)
        : UserContentHandler (s, folderParam | rootsParam)
    {
    }

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked, const CoreLocalApiRequest&,
              CoreLocalApiResponse& response) override
    {
        if (! requireRootFolder (checked.folder, response))
            return false;
        engine->replaceRootsWithParent (checked.folder, checked.roots);
        return true;
    }
};

class CoreLocalApiUserContentRemoveRootHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentRemoveRootHandler (CoreLocalApiServices& s) : UserContentHandler (s, uuidParam) {}

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked, const CoreLocalApiRequest&,
              CoreLocalApiResponse&) override
    {
        poster.post ([engine, root = makeItem (svsdk::uuidFromText (checked.uuid))]
                     { engine->removeUserContentRoot (root.item); });
        return true;
    }

    CoreLocalApiMessageThreadPoster poster;
};

class CoreLocalApiUserContentRescanRootHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentRescanRootHandler (CoreLocalApiServices& s) : UserContentHandler (s, uuidParam) {}

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked,
              const CoreLocalApiRequest& request, CoreLocalApiResponse&) override
    {
        // The leading integer of "level"; 0 when absent or not a number.
        const auto level = (user_content::IndexingOptimisation) request.getSimpleUrlParam ("level").getIntValue();
        engine->rescanExistingFolder (makeItem (svsdk::uuidFromText (checked.uuid)).item, level);
        return true;
    }
};

class CoreLocalApiUserContentCancelRootIndexingHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentCancelRootIndexingHandler (CoreLocalApiServices& s)
        : UserContentHandler (s, folderParam)
    {
    }

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked,
              const CoreLocalApiRequest& request, CoreLocalApiResponse&) override
    {
        engine->cancelUserContentRootIndexing (checked.folder, request.getSimpleUrlParam ("deleteRoot") == "true");
        return true;
    }
};

class CoreLocalApiUserContentAddItemsHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentAddItemsHandler (CoreLocalApiServices& s) : UserContentHandler (s, jsonBody) {}

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked, const CoreLocalApiRequest&,
              CoreLocalApiResponse& response) override
    {
        juce::Uuid target;
        std::vector<DraggedItem> items;
        try
        {
            const auto json = parseJsonBody (checked.body);
            target = svsdk::uuidFromText (readJsonString (json, "target"));
            items = readDraggedItems (json);
        }
        catch (const std::exception& error)
        {
            sendInvalidJsonBody (response, error);
            return false;
        }
        engine->addItemsToUserContent (target, items);
        return true;
    }
};

class CoreLocalApiUserContentPrioritiseAnalysisHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentPrioritiseAnalysisHandler (CoreLocalApiServices& s)
        : UserContentHandler (s, jsonBody)
    {
    }

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked& checked, const CoreLocalApiRequest&,
              CoreLocalApiResponse& response) override
    {
        // Each uuid is queued as it is read: a bad element ends the request, and the ones
        // before it stay queued.
        try
        {
            forEachUuidIn (parseJsonBody (checked.body), "uuids",
                           [&] (const juce::Uuid& uuid) { engine->addToPriorityQueue (makeItem (uuid).item); });
        }
        catch (const std::exception& error)
        {
            sendInvalidJsonBody (response, error);
            return false;
        }
        return true;
    }
};

class CoreLocalApiUserContentWakeWorkerHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentWakeWorkerHandler (CoreLocalApiServices& s) : UserContentHandler (s, 0) {}

private:
    bool act (const std::shared_ptr<UserContentControl>& engine, const Checked&, const CoreLocalApiRequest&,
              CoreLocalApiResponse&) override
    {
        poster.post ([engine] { engine->startWorkerWakeTimer (200); });
        return true;
    }

    CoreLocalApiMessageThreadPoster poster;
};

class CoreLocalApiUserContentMarkRootOfflineHandler final : public UserContentHandler
{
public:
    explicit CoreLocalApiUserContentMarkRootOfflineHandler (CoreLocalApiServices& s) : UserContentHandler (s, uuidParam)
    {
    }

private:
    bool act (const std::shared_ptr<UserContentControl>&, const Checked& checked, const CoreLocalApiRequest&,
              CoreLocalApiResponse& response) override
    {
        // The engine starts after the library database, so the cache is there; should it
        // not be, the request is refused rather than answered ok with nothing done.
        const auto roots = services.getUserContentRootStatus();
        if (roots == nullptr)
        {
            response.sendErrorState (503, {}, engineUnavailable);
            return false;
        }
        // The uuid goes as it is; what a uuid of no root means is the cache's business.
        roots->setOnlineStatus (svsdk::uuidFromText (checked.uuid), false);
        return true;
    }
};
} // namespace

void registerUserContentRoutes (CoreLocalApiRouteTable& table)
{
    auto& services = table.getServices();
    table.addOpenRoute ("/api/v1/usercontent/status$",
                        std::make_unique<CoreLocalApiUserContentStatusHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/addRoot$",
                         std::make_unique<CoreLocalApiUserContentAddRootHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/asyncAddRoot$",
                         std::make_unique<CoreLocalApiUserContentAsyncAddRootHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/replaceRootsWithParent$",
                         std::make_unique<CoreLocalApiUserContentReplaceRootsWithParentHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/removeRoot$",
                         std::make_unique<CoreLocalApiUserContentRemoveRootHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/rescanRoot$",
                         std::make_unique<CoreLocalApiUserContentRescanRootHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/cancelRootIndexing$",
                         std::make_unique<CoreLocalApiUserContentCancelRootIndexingHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/addItems$",
                         std::make_unique<CoreLocalApiUserContentAddItemsHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/prioritiseAnalysis$",
                         std::make_unique<CoreLocalApiUserContentPrioritiseAnalysisHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/wakeWorker$",
                         std::make_unique<CoreLocalApiUserContentWakeWorkerHandler> (services));
    table.addGatedRoute ("/api/v1/usercontent/markRootOffline$",
                         std::make_unique<CoreLocalApiUserContentMarkRootOfflineHandler> (services));
}
