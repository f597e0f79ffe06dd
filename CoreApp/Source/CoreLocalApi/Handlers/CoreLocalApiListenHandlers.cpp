// Routes 31-36, all behind the token: the recorder plug-in's instances register, beat and
// report their state; the user-interface application lists sessions and recordings, sets
// the shared options and sends commands. The core relays every state report on the bus
// topic "listenState" and every command on "listenControl".
#include "CoreAuthenticationEvents.h"
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiMessageThreadPoster.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Data/SvOutsideDocument.h"
#include "Data/SvUtf8Text.h"
#include "Listen/CoreListenRecordingsIndex.h"
#include "Listen/CoreListenRegistry.h"
#include "Logging/CoreLogger.h"
#include "SvBuildId.h"
#include "Ui/UiAppLauncher.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/Payloads/ListenControl.h"
#include "notification_bus/Payloads/ListenState.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace
{
namespace ListenHandlerDetail
{
/** The body as a JSON object; anything else (nothing, not JSON, another JSON value) reads
    as an empty object, so the route's own checks answer. */
nlohmann::json parseBody (const CoreLocalApiRequest& request)
{
    // Starts as JSON null, which is no object, so it can never be returned unless the parse fills
    // it.
    nlohmann::json body;
    // Both tests are needed: "[1,2]" parses without error but is no object, and the field readers
    // below look up keys. After an unreadable body the register route answers "Missing sessionId",
    // while a POST to the options route keeps the current values and answers with them.
    if (Sv::parseOutsideJson (request.readIncomingDataAsString().toStdString(), body).failed() || ! body.is_object())
        return nlohmann::json::object();
    return body;
}

/** A text field, or the fallback when absent; a present field that is no string throws
    the library's type error, which the server answers with 500. */
juce::String readText (const nlohmann::json& body, const char* key, const juce::String& fallback = {})
{
    // Uses find because operator[] on a const JSON object must not be given a key that is absent.
    const auto found = body.find (key);
    if (found == body.end())
        return fallback;
    // A field that is present but null counts as present: {"sessionId": null} throws here and does
    // not take the fallback.
    const auto& text = found->get_ref<const std::string&>();
    // The length is passed along because a JSON string may contain a zero byte, at which a plain C
    // string would end.
    return Sv::textFromUntrustedUtf8 (text.data(), text.size());
}

/** An integer field: any JSON number (its fraction dropped) or a boolean, else the type
    error as above. Values beyond the 32-bit range are clamped rather than converted with
    undefined results. */
int readInt (const nlohmann::json& body, const char* key, int fallback)
{
    // As with texts, the fallback is for an absent key only; a null or a string under the key
    // throws in the last conversion.
    const auto found = body.find (key);
    if (found == body.end())
        return fallback;
    constexpr auto lowest = std::numeric_limits<int>::lowest(), highest = std::numeric_limits<int>::max();
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    // So 8.9 gives 8, -8.9 gives -8 and 1e12 gives 2147483647.
    if (found->is_number_float())
        return (int) juce::jlimit ((double) lowest, (double) highest, found->get<double>());
    // The parser stores non-negative integers as unsigned 64-bit. Sent through the signed path
    // below, 18446744073709551615 would turn into -1; here it is capped at 2147483647. Only the
    // upper limit needs a check.
    if (found->is_number_unsigned())
        return (int) std::min (found->get<std::uint64_t>(), (std::uint64_t) highest);
    // Negative integers arrive here: -5 stays -5, and -5000000000 becomes -2147483648.
    return (int) juce::jlimit ((juce::int64) lowest, (juce::int64) highest, found->get<juce::int64>());
}

// The JSON library cannot take a juce::String directly, so reply texts are converted to UTF-8 in a
// std::string first.
std::string toJson (const juce::String& text)
{
    return text.toStdString();
}
} // namespace ListenHandlerDetail

using namespace ListenHandlerDetail;

// Serves first registration and later heartbeats with the same call. Each reply also carries the
// login state and the shared bar count, so an instance learns of changes to them with its next
// beat.
class CoreLocalApiListenRegisterHandler final : public CoreLocalApiHandler
{
public:
    CoreLocalApiListenRegisterHandler (CoreListenRegistry& sessions, CoreAuthenticationEvents& authentication)
        : registry (sessions), auth (authentication)
    {
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        const auto body = parseBody (request);
        const auto sessionId = readText (body, "sessionId");
        const auto pluginVersion = readText (body, "pluginVersion");
        // Checked before the registry is touched, so a request without an id leaves no session
        // behind.
        if (sessionId.isEmpty())
        {
            response.sendErrorState (400, {}, "Missing sessionId");
            return;
        }

        // The versions must be exactly equal: a plug-in "1.2.0" does not match a core "1.2.1". A
        // missing plug-in version never matches. A mismatch does not refuse the request: the
        // session is still passed to the registry, and the client reads the outcome from
        // "versionOk" in a 200 reply.
        const auto versionOk = pluginVersion.isNotEmpty() && pluginVersion == Sv::appVersion;
        const auto result = registry.registerOrHeartbeat (sessionId, pluginVersion, versionOk);
        // Both the online and the offline logged-in states are reported as logged in; any other
        // state gives false.
        const auto authState = auth.getAuthState();
        response.sendSimpleJson ({{"isActiveRecorder", result.isActiveRecorder},
                                  {"otherInstanceCount", result.otherInstanceCount},
                                  {"versionOk", result.versionOk},
                                  {"coreVersion", toJson (Sv::appVersion)},
                                  {"loggedIn", authState == loggedIn || authState == loggedInOffline},
                                  {"bars", registry.getOptions().bars}},
                                 200, false);
    }

private:
    CoreListenRegistry& registry;
    CoreAuthenticationEvents& auth;
};

// Takes an instance's report through three steps: the registry, the recordings index when a
// recording is complete, and the bus.
class CoreLocalApiListenStateHandler final : public CoreLocalApiHandler
{
public:
    CoreLocalApiListenStateHandler (CoreListenRegistry& sessions, CoreListenRecordingsIndex& recordingsIndex,
                                    NotificationBusServer& busServer)
        : registry (sessions), recordings (recordingsIndex), bus (busServer)
    {
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        const auto body = parseBody (request);
        // The values must stand in the order of the payload's fields. All are read before anything
        // is stored, so a field of the wrong type throws with the registry and the bus untouched.
        // An absent state or barCount counts as 0.
        NotificationBus::Payload::ListenState report{readText (body, "sessionId"), readInt (body, "state", 0),
                                                     readText (body, "savedFolder"), readInt (body, "barCount", 0)};
        if (report.sessionId.isEmpty())
        {
            response.sendErrorState (400, {}, "Missing sessionId");
            return;
        }

        // State 3 is the one this route treats as a finished recording; the registry is told so
        // through its last argument.
        const auto completed = report.state == 3;
        registry.updateState (report.sessionId, report.state, report.savedFolder, report.barCount, completed);
        // A completed report without a folder still updates the registry and goes out on the bus,
        // but there is nothing to add to the index.
        if (completed && report.savedFolder.isNotEmpty())
            recordings.noteCompleted (report.savedFolder);
        // Sent after both stores are updated, so a client that fetches the state list or the
        // recordings on hearing it gets the new data. It goes out for every accepted report,
        // whether or not the state changed.
        bus.broadcast (NotificationBus::Topic::listenState, report.encode(), report.sessionId);
        sendStatusOk (response);
    }

private:
    CoreListenRegistry& registry;
    CoreListenRecordingsIndex& recordings;
    NotificationBusServer& bus;
};

// Relays a command to the bus clients. Only "arm" has further effects here: it is noted in the
// registry and may bring up the user interface.
class CoreLocalApiListenControlHandler final : public CoreLocalApiHandler
{
public:
    CoreLocalApiListenControlHandler (NotificationBusServer& busServer, CoreListenRegistry& sessions,
                                      UiAppLauncher& uiLauncher)
        : bus (busServer), registry (sessions), launcher (uiLauncher)
    {
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        // One copy supplies both defaults below, so the bar count and sync mode filled in for a
        // command come from the same moment.
        const auto options = registry.getOptions();
        const auto body = parseBody (request);
        // Bars and sync mode fall back to the shared options when the command leaves them out;
        // values that are given go out as sent and do not change the shared options. With shared
        // bars of 8, {"command":"arm"} is relayed with 8.
        NotificationBus::Payload::ListenControl control{
            readText (body, "targetSessionId"), readText (body, "command"), readInt (body, "bars", options.bars),
            readText (body, "syncMode", options.syncMode), readText (body, "origin")};
        // Only an empty command is refused. Any other text is relayed, so a new command needs no
        // change here unless the core itself must act on it.
        if (control.command.isEmpty())
        {
            response.sendErrorState (400, {}, "Missing command");
            return;
        }

        if (control.command == "arm")
        {
            // Noted before the broadcast, so the registry already knows of the arm when listeners
            // react to the command.
            registry.noteArm (control.targetSessionId, control.origin);
            // An arm from any other origin never launches the application, even when none is
            // connected.
            if (control.origin == "plugin" && ! isAppConnected())
            {
                SV_CORE_LOG (info, "listen/control: plugin-initiated arm with no App connected - launching the UI");
                // Posted and not waited for: the command below goes out at once, probably before a
                // newly launched application has joined the bus.
                poster.post ([this] { launcher.launch ({}); });
            }
        }
        // The target session travels inside the payload, so the third argument stays empty, unlike
        // in the state broadcast, which passes the session id there.
        bus.broadcast (NotificationBus::Topic::listenControl, control.encode(), {});
        sendStatusOk (response);
    }

    /** Whether a user-interface application is among the bus clients that said hello. */
    bool isAppConnected() const
    {
        for (const auto& client : bus.getConnectedClients())
            if (client.processType == "app")
                return true;
        return false;
    }

private:
    NotificationBusServer& bus;
    CoreListenRegistry& registry;
    UiAppLauncher& launcher;
    CoreLocalApiMessageThreadPoster poster;
};

class CoreLocalApiListenStateListHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiListenStateListHandler (CoreListenRegistry& sessions) : registry (sessions) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (requireMethod (request, response, CoreLocalApiRequest::httpGet))
            response.sendSimpleJson (registry.snapshot(), 200, false);
    }

private:
    CoreListenRegistry& registry;
};

// One route for reading and changing the shared options: GET only reports them, POST updates them
// first, and both end in the same reply.
class CoreLocalApiListenOptionsHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiListenOptionsHandler (CoreListenRegistry& sessions) : registry (sessions) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (request.getMethod() == CoreLocalApiRequest::httpPost)
            update (parseBody (request));
        else if (request.getMethod() != CoreLocalApiRequest::httpGet)
        {
            response.sendErrorState (405, {}, "Method not allowed");
            return;
        }
        // Read back from the registry after the update, so a POST reply shows what is in force,
        // not what was asked for. If bars are 8, posting {"bars":6} answers with 8, and that is
        // how a client sees its value was ignored.
        const auto options = registry.getOptions();
        response.sendSimpleJson ({{"bars", options.bars}, {"syncMode", toJson (options.syncMode)}}, 200, false);
    }

private:
    /** Takes only the values the plug-in knows and ignores the rest; stores the result even
        when nothing changed. */
    void update (const nlohmann::json& body)
    {
        // Starts from the current options, so a field that is absent or not accepted keeps its
        // value: {"bars":4,"syncMode":"x"} changes the bars alone.
        auto options = registry.getOptions();
        // The fraction is dropped before the comparison, so 8.5 is accepted as 8.
        const auto bars = readInt (body, "bars", options.bars);
        if (bars == 8 || bars == 4)
            options.bars = bars;
        // A syncMode that is no string throws here, before setOptions, so a bars value accepted
        // above is not stored either.
        const auto syncMode = readText (body, "syncMode", options.syncMode);
        if (syncMode == "bar" || syncMode == "4-bar")
            options.syncMode = syncMode;
        registry.setOptions (options);
    }

    CoreListenRegistry& registry;
};

// The reading side of the recordings index, which the state handler feeds as recordings complete.
class CoreLocalApiListenRecordingsHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiListenRecordingsHandler (CoreListenRecordingsIndex& recordingsIndex)
        : recordings (recordingsIndex)
    {
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (requireMethod (request, response, CoreLocalApiRequest::httpGet))
            response.sendSimpleJson (recordings.snapshot(), 200, false);
    }

private:
    CoreListenRecordingsIndex& recordings;
};
} // namespace

void registerListenRoutes (CoreLocalApiRouteTable& table)
{
    // The handlers receive references to single objects owned behind the services, and those must
    // outlive the handlers.
    auto& services = table.getServices();
    // Shared by five of the six handlers. This is how options set on one route reach the register
    // reply and the command defaults, and how reported states reach the state list.
    auto& registry = services.getListenRegistry();
    // Shared by the state handler, which adds to it, and the recordings handler, which lists it.
    auto& recordings = services.getListenRecordingsIndex();
    table.addGatedRoute ("/api/v1/listen/register$", std::make_unique<CoreLocalApiListenRegisterHandler> (
                                                         registry, services.getAuthenticationEvents()));
    table.addGatedRoute ("/api/v1/listen/state$",
                         std::make_unique<CoreLocalApiListenStateHandler> (registry, recordings, table.getBus()));
    table.addGatedRoute ("/api/v1/listen/control$", std::make_unique<CoreLocalApiListenControlHandler> (
                                                        table.getBus(), registry, services.getUiLauncher()));
    table.addGatedRoute ("/api/v1/listen/stateList$", std::make_unique<CoreLocalApiListenStateListHandler> (registry));
    table.addGatedRoute ("/api/v1/listen/options$", std::make_unique<CoreLocalApiListenOptionsHandler> (registry));
    table.addGatedRoute ("/api/v1/listen/recordings$",
                         std::make_unique<CoreLocalApiListenRecordingsHandler> (recordings));
}
