// Routes 26-27: the waveform overview cache. Unlike the other families, both routes check
// that the cache and the library database run before they look at any parameter. The cache
// calls return at once (a prefetch fills the overview in the background), so they run on the
// request's thread.
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Text/UuidText.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Waveforms/WaveformPreviewCache.h"

#include <nlohmann/json.hpp>

namespace
{
/** The two services both routes need, or neither after answering 503. */
struct WaveformServices
{
    std::shared_ptr<LocalSampleDatabase> database;
    std::shared_ptr<WaveformPreviewCache> cache;

    explicit operator bool() const noexcept { return database != nullptr && cache != nullptr; }
};

WaveformServices requireCache (CoreLocalApiServices& services, CoreLocalApiResponse& response)
{
    WaveformServices running{services.getLibraryDatabase(), services.getWaveformCache()};
    if (! running)
        response.sendErrorState (503, {}, "Waveform cache or database not started yet");
    return running;
}

class CoreLocalApiWaveformPrefetchHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiWaveformPrefetchHandler (CoreLocalApiServices& coreServices) : services (coreServices) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        const auto running = requireCache (services, response);
        if (! running)
            return;

        const auto uuidText = request.getSimpleUrlParam ("uuid");
        const auto shaText = request.getSimpleUrlParam ("sha");
        if (uuidText.isEmpty() || shaText.isEmpty())
        {
            response.sendErrorState (400, {}, "Missing 'uuid' or 'sha' param");
            return;
        }
        const auto uuid = svsdk::uuidFromText (uuidText);
        if (uuid.isNull())
        {
            response.sendErrorState (400, {}, "Invalid uuid");
            return;
        }
        const auto sha = svsdk::bytesFromHexDigits (shaText);
        if (sha.getSize() != 32)
        {
            response.sendErrorState (400, {}, "Invalid sha");
            return;
        }

        // An unknown uuid gives an invalid handle, for which the cache asks the server.
        running.cache->loadAndAddToCache (CloudItem (running.database.get(), uuid), sha);
        response.sendSimpleJson ({{"status", "queued"}}, 200, false);
    }

private:
    CoreLocalApiServices& services;
};

class CoreLocalApiWaveformClearHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiWaveformClearHandler (CoreLocalApiServices& coreServices) : services (coreServices) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;
        if (const auto running = requireCache (services, response))
        {
            if (running.cache->clearCache())
                sendStatusOk (response);
            else
                response.sendErrorState (500, {}, "Cache clear failed");
        }
    }

private:
    CoreLocalApiServices& services;
};
} // namespace

void registerWaveformRoutes (CoreLocalApiRouteTable& table)
{
    auto& services = table.getServices();
    table.addGatedRoute ("/api/v1/waveform/prefetch$",
                         std::make_unique<CoreLocalApiWaveformPrefetchHandler> (services));
    table.addGatedRoute ("/api/v1/waveform/clear$", std::make_unique<CoreLocalApiWaveformClearHandler> (services));
}
