// Route 37: a client (the recorder plug-in, say) asks the core to bring up the
// user-interface application. The body only feeds the log line: a body that cannot be read
// never fails the request. The launch is posted to the message thread and not waited for.
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiJsonBody.h"
#include "CoreLocalApi/CoreLocalApiMessageThreadPoster.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Logging/CoreLogger.h"
#include "Ui/UiAppLauncher.h"

#include <nlohmann/json.hpp>

namespace
{
class CoreLocalApiUiOpenHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiUiOpenHandler (UiAppLauncher& appLauncher) : launcher (appLauncher) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;

        juce::String sessionId, source;
        if (const auto body = request.readIncomingDataAsString(); body.isNotEmpty())
        {
            try
            {
                const auto json = parseJsonBody (body);
                if (json.is_object())
                {
                    sessionId = readJsonString (json, "sessionId");
                    source = readJsonString (json, "source");
                }
            }
            catch (const std::exception&)
            {
                // Only the log line loses its values; what was read before the error is kept.
            }
        }

        juce::String line ("ui/open: surfacing the UI (source=");
        line << (source.isEmpty() ? juce::String ("?") : source);
        if (sessionId.isNotEmpty())
            line << ", sessionId=" << sessionId;
        line << ")";
        SV_CORE_LOG (info, line);

        poster.post ([this] { launcher.launch ({}); });
        sendStatusOk (response);
    }

private:
    UiAppLauncher& launcher;
    CoreLocalApiMessageThreadPoster poster;
};
} // namespace

void registerUiRoutes (CoreLocalApiRouteTable& table)
{
    table.addGatedRoute ("/api/v1/ui/open$",
                         std::make_unique<CoreLocalApiUiOpenHandler> (table.getServices().getUiLauncher()));
}
