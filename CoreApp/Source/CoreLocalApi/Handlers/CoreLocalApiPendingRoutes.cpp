// Routes 40-43, whose services come with later parts of the core. Each pattern is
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
    CoreLocalApiUnavailableHandler (std::initializer_list<Method> allowed, juce::String unavailableMessage)
        : methods (allowed), message (std::move (unavailableMessage))
    {
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (std::find (methods.begin(), methods.end(), request.getMethod()) == methods.end())
            response.sendErrorState (405, {}, "Method not allowed");
        else
            response.sendErrorState (503, {}, message);
    }

private:
    const std::vector<Method> methods;
    const juce::String message;
};

void addPending (CoreLocalApiRouteTable& table, const juce::String& pattern, std::initializer_list<Method> methods,
                 const juce::String& message)
{
    table.addGatedRoute (pattern, std::make_unique<CoreLocalApiUnavailableHandler> (methods, message));
}

constexpr auto get = CoreLocalApiRequest::httpGet;
constexpr auto post = CoreLocalApiRequest::httpPost;
} // namespace

void registerVectorsRoutes (CoreLocalApiRouteTable& table)
{
    const juce::String message ("Vector jobs not yet available in Core");
    addPending (table, "/api/v1/vectors/analyse$", {post}, message);
    addPending (table, "/api/v1/vectors/state$", {get}, message);
    addPending (table, "/api/v1/vectors/shift$", {get, post}, message);
    addPending (table, "/api/v1/vectors/transpose$", {get, post}, message);
}
