#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** The tag routes of the plug-in API: the tag vocabulary as arrays of tag objects
    ("isReadOnly", "name", "parentUuid", "svUiColour" as eight upper-case hex digits alpha
    first, "uuid"). Each handler reads the CoreContext's tag manager (and the used-tags route
    its library) at request time and answers 503 while what it needs has not started. Any
    worker thread; no state of their own. */

/** "/api/v1/tag/<uuid>/parents": the tag, then its parent, grandparent and so on below the root
    (at most 255 entries, so a chain that loops ends). 400 for an empty or nil uuid and for
    a uuid that is no known tag. */
class CoreParentTagsHandler : public LocalApiUrlHandler
{
public:
    explicit CoreParentTagsHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};

/** "/api/v1/tags": every tag the tag manager holds, in its own order. */
class CoreAllTagsHandler : public LocalApiUrlHandler
{
public:
    explicit CoreAllTagsHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};

/** "/api/v1/tags/used": the tags carried by items of the library, in uuid order, each with
    "uses"; "populateTree=true" (any case) adds every ancestor a tree view needs, with
    "uses" 0. */
class CoreUsedTagsHandler : public LocalApiUrlHandler
{
public:
    explicit CoreUsedTagsHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};

/** "/api/v1/tagsuggest?query=…": tags whose name starts with the query, or occurs in it as a
    whole word, ignoring case. 400 without a query. */
class CoreSuggestTagsHandler : public LocalApiUrlHandler
{
public:
    explicit CoreSuggestTagsHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};
