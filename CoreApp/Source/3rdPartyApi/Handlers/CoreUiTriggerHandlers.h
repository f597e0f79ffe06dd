#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** "/api/v1/ui/search": opens a search in the user-interface application by handing
    "stemvault://search?text=…&tag=…" to the core's URL receiver. Answers 202 once the URL is
    handed on, whether or not the application could be started. Request threads. */
class CoreTriggerSearchHandler : public LocalApiUrlHandler
{
public:
    explicit CoreTriggerSearchHandler (CoreContext& context);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};

/** "/api/v1/ui/show": shows an item ("stemvault://library/<uuid>"), or just the library, in
    the user-interface application through the URL receiver. The uuid is not checked: the
    application decides what to show. Request threads. */
class CoreTriggerOpenInLibraryHandler : public LocalApiUrlHandler
{
public:
    explicit CoreTriggerOpenInLibraryHandler (CoreContext& context);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};
