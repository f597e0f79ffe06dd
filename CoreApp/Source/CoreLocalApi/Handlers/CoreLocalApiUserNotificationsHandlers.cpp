// Routes 28-30: the user notifications the user-interface application shows. The list is
// open; dismissing needs the token. The store exists as long as the services, so these
// routes never answer 503.
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Text/UuidText.h"
#include "UserNotifications/CoreUserNotifications.h"

#include <nlohmann/json.hpp>

namespace
{
// Replies to a GET with one JSON object built from a snapshot of the store, each entry turning
// itself into JSON.
class CoreLocalApiUserNotificationsListHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiUserNotificationsListHandler (CoreUserNotifications& store) : notifications (store) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        // On false the handler only returns: requireMethod was given the response to refuse with.
        if (! requireMethod (request, response, CoreLocalApiRequest::httpGet))
            return;
        // Made an array up front so that an empty store yields "entries": [] and not null, which a
        // default-constructed json would give.
        auto entries = nlohmann::json::array();
        for (const auto& entry : notifications.snapshot())
            entries.push_back (entry.toJson());
        response.sendSimpleJson ({{"entries", std::move (entries)}}, 200, false);
    }

private:
    // Not owned: the store must outlive the handler.
    CoreUserNotifications& notifications;
};

// Checks the id in two steps, empty first and unreadable second, so that the 400 message names the
// actual mistake.
class CoreLocalApiUserNotificationsDismissHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiUserNotificationsDismissHandler (CoreUserNotifications& store) : notifications (store) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        const auto text = request.getSimpleUrlParam ("id");
        if (text.isEmpty())
        {
            response.sendErrorState (400, {}, "Missing required parameter: id");
            return;
        }
        const auto id = svsdk::uuidFromText (text);
        // A null uuid stands for text that could not be read, so it never reaches the store.
        if (id.isNull())
        {
            response.sendErrorState (400, {}, "Invalid uuid: " + text);
            return;
        }
        notifications.dismiss (id); // an id no entry has is not an error: it may be gone already
        sendStatusOk (response);
    }

private:
    CoreUserNotifications& notifications;
};

// Takes no parameters. The reply is ok even if there was nothing to dismiss, so repeating the call
// is harmless to the client.
class CoreLocalApiUserNotificationsDismissAllHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiUserNotificationsDismissAllHandler (CoreUserNotifications& store) : notifications (store) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        notifications.dismissAll();
        sendStatusOk (response);
    }

private:
    CoreUserNotifications& notifications;
};
} // namespace

void registerUserNotificationsRoutes (CoreLocalApiRouteTable& table)
{
    // All three handlers get the same store, so a dismissal shows in the next list request.
    auto& notifications = table.getServices().getUserNotifications();
    table.addOpenRoute ("/api/v1/userNotifications/list$",
                        std::make_unique<CoreLocalApiUserNotificationsListHandler> (notifications));
    table.addGatedRoute ("/api/v1/userNotifications/dismiss$",
                         std::make_unique<CoreLocalApiUserNotificationsDismissHandler> (notifications));
    table.addGatedRoute ("/api/v1/userNotifications/dismissAll$",
                         std::make_unique<CoreLocalApiUserNotificationsDismissAllHandler> (notifications));
}
