/*
 * Looks up the requested item in the library, asks the waveform cache for its preview and returns
 * outcome, message and data in one JSON object.
 */
#include "CoreWaveformHandler.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Logging/SvLogger.h"
#include "Startup/CoreContext.h"
#include "Waveforms/WaveformPreviewCacheController.h"

#include <nlohmann/json.hpp>

void CoreGetItemWaveformHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                LocalApiSession& session, SvLogger& logger)
{
    const auto database = std::atomic_load (&context.database);
    const auto cache = std::atomic_load (&context.waveformCache);
    if (database == nullptr || cache == nullptr)
    {
        response.sendErrorState (503, {}, "Database or waveform cache not started yet");
        return;
    }
    // On null the helper has already sent the error, so the handler just returns.
    const auto item = CoreItemServiceHelpers::findItemOrSendError (*database, request, response, session);
    if (item == nullptr)
        return;

    logger.debug ("CoreGetItemWaveformHandler filename: " + item->getFileName());
    // Without data the "waveform" field is still present, as an empty string.
    const auto result = cache->getDataOrStartLoad (*item);
    const nlohmann::json answer{
        {"outcome", result.outcome.toStdString()},
        {"message", result.message.toStdString()},
        {"waveform", result.data != nullptr ? result.data->outputAsBase64().toStdString() : std::string()}};
    // Only the outcome "failed" gives 500, with the same body. Other outcomes give 200 even when
    // the waveform is empty, so a client has to read "outcome" as well as the status.
    response.sendSimpleJson (answer, result.outcome == "failed" ? 500 : 200, false);
}
