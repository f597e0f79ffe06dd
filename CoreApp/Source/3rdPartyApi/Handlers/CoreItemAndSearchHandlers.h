#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** The item information routes of the plug-in API: a plug-in identifies an item of the
    user's library by local path, by content hash or by uuid, and reads what the library
    knows of it. All look only in the CoreContext's library database (taken at request time
    and held for the request), answer whatever method reaches them and write their JSON with
    sorted keys. Any worker thread; no state of their own.

    The information and hash routes tell which form of the audio is on disk in one
    "quality" word: "master" (the local file), "preview" and "previewWithNoise" (the
    preview cache), "userContentAndOffline" or "none". */

/** "/api/v1/finduuid?path=…": {"uuid" (32 hex digits, no hyphens), "awaitingAnalysis"
    (only when true), "sha" (files only)}; 404 for a path the library does not know. */
class CoreFindUuidHandler : public LocalApiUrlHandler
{
public:
    explicit CoreFindUuidHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};

/** "/api/v1/searchbysha?sha=…": every library item whose content hash is the 64 hex digits
    given, in either case (stored hashes are lower case), as a streamed array. */
class CoreSearchByShaHandler : public LocalApiUrlHandler
{
public:
    explicit CoreSearchByShaHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};

/** "/api/v1/item/<uuid>/info": "isAudio", "quality", "isOffline", "item" (with "path" when
    the local file exists and "productID", so spelled, unless the ownership is "Unclear"),
    "attributes" (null without any) and "tags". Needs the tag manager too. */
class CoreGetItemInfoHandler : public LocalApiUrlHandler
{
public:
    explicit CoreGetItemInfoHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};

/** "/api/v1/item/<uuid>/children": the direct children, files and folders, hidden ones
    included, in the database's order, as a streamed array; "[]" for a file. */
class CoreGetChildListHandler : public LocalApiUrlHandler
{
public:
    explicit CoreGetChildListHandler (CoreContext& context) : context (context) {}
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};
