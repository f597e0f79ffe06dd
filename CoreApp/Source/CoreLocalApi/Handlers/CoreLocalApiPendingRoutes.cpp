// Routes 13-43, whose services come with later parts of the core. Each pattern is
// registered now, at its place in the table and with its gate, and answers as its route
// does while its service is not running: the method check, then 503. A family's own
// handler file replaces its function here when its service exists.
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace
{
using Method = CoreLocalApiRequest::Method;

class CoreLocalApiUnavailableHandler final : public CoreLocalApiHandler
{
public:
    CoreLocalApiUnavailableHandler (std::initializer_list<Method> allowed, juce::String unavailableMessage,
                                    bool needsBody = false)
        : methods (allowed), message (std::move (unavailableMessage)), bodyRequired (needsBody)
    {
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (std::find (methods.begin(), methods.end(), request.getMethod()) == methods.end())
            response.sendErrorState (405, {}, "Method not allowed");
        else if (bodyRequired && request.readIncomingDataAsString().isEmpty())
            response.sendErrorState (400, {}, "Missing JSON body");
        else
            response.sendErrorState (503, {}, message);
    }

private:
    const std::vector<Method> methods;
    const juce::String message;
    const bool bodyRequired;
};

void addPending (CoreLocalApiRouteTable& table, bool open, const juce::String& pattern,
                 std::initializer_list<Method> methods, const juce::String& message, bool needsBody = false)
{
    auto handler = std::make_unique<CoreLocalApiUnavailableHandler> (methods, message, needsBody);
    if (open)
        table.addOpenRoute (pattern, std::move (handler));
    else
        table.addGatedRoute (pattern, std::move (handler));
}

constexpr bool openRoute = true, gatedRoute = false;
constexpr auto get = CoreLocalApiRequest::httpGet;
constexpr auto post = CoreLocalApiRequest::httpPost;
} // namespace

void registerUserContentRoutes (CoreLocalApiRouteTable& table)
{
    const juce::String message ("User content engine not yet available in Core");
    addPending (table, openRoute, "/api/v1/usercontent/status$", {get}, message);
    for (const auto* name : {"addRoot", "asyncAddRoot", "replaceRootsWithParent", "removeRoot", "rescanRoot",
                             "cancelRootIndexing", "addItems", "prioritiseAnalysis", "wakeWorker", "markRootOffline"})
        addPending (table, gatedRoute, "/api/v1/usercontent/" + juce::String (name) + "$", {post}, message);
}

void registerCloudStorageRoutes (CoreLocalApiRouteTable& table)
{
    const juce::String message ("Cloud storage engine not yet available in Core");
    addPending (table, gatedRoute, "/api/v1/cloudstorage/enqueueAdd$", {post}, message, true);
    addPending (table, gatedRoute, "/api/v1/cloudstorage/enqueueRemove$", {post}, message, true);
}

void registerWaveformRoutes (CoreLocalApiRouteTable& table)
{
    const juce::String message ("Waveform cache or database not started yet");
    addPending (table, gatedRoute, "/api/v1/waveform/prefetch$", {post}, message);
    addPending (table, gatedRoute, "/api/v1/waveform/clear$", {post}, message);
}

void registerUserNotificationsRoutes (CoreLocalApiRouteTable& table)
{
    const juce::String message ("User notifications not yet available in Core");
    addPending (table, openRoute, "/api/v1/userNotifications/list$", {get}, message);
    addPending (table, gatedRoute, "/api/v1/userNotifications/dismiss$", {post}, message);
    addPending (table, gatedRoute, "/api/v1/userNotifications/dismissAll$", {post}, message);
}

void registerUiRoutes (CoreLocalApiRouteTable& table)
{
    addPending (table, gatedRoute, "/api/v1/ui/open$", {post}, "User interface launcher not yet available in Core");
}

void registerCloudDataRoutes (CoreLocalApiRouteTable& table)
{
    const juce::String message ("Cloud data uploads not yet available in Core");
    addPending (table, gatedRoute, "/api/v1/clouddata/upload$", {post}, message);
    addPending (table, gatedRoute, "/api/v1/clouddata/uploadState$", {get}, message);
}

void registerVectorsRoutes (CoreLocalApiRouteTable& table)
{
    const juce::String message ("Vector jobs not yet available in Core");
    addPending (table, gatedRoute, "/api/v1/vectors/analyse$", {post}, message);
    addPending (table, gatedRoute, "/api/v1/vectors/state$", {get}, message);
    addPending (table, gatedRoute, "/api/v1/vectors/shift$", {get, post}, message);
    addPending (table, gatedRoute, "/api/v1/vectors/transpose$", {get, post}, message);
}
