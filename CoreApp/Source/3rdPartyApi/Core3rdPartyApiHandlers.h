#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class LocalApi;
class ScopedLocalApiRoute;
struct CoreContext;

/** Owns every route of the plug-in API: constructing it registers the 42 routes in their
    fixed table order (the order also decides which pattern wins when two could match),
    destroying it removes them in reverse order. Created by the plug-in API start-up step after the
    server and destroyed before it. Message thread. */
class Core3rdPartyApiHandlers
{
public:
    Core3rdPartyApiHandlers (LocalApi& server, CoreContext& context);
    ~Core3rdPartyApiHandlers();

    /** The 42 route patterns in table order. */
    static juce::StringArray getRoutePatterns();

private:
    LocalApi& server;
    CoreContext& context;
    std::vector<std::unique_ptr<ScopedLocalApiRoute>> routes;

    JUCE_DECLARE_NON_COPYABLE (Core3rdPartyApiHandlers)
};
