// Routes 38-39: cloud-data uploads. The upload route starts (or re-reads) a job for a local
// file, the state route reads it; both answer the job's state as JSON. The jobs run on their
// own pool, so the handlers only look up and queue.
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiJsonBody.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Files/SvRegularFile.h"
#include "ServerApi/CoreCloudDataUploadJobs.h"

#include <nlohmann/json.hpp>


namespace
{
using State = CoreCloudDataUploadJobs::State;

void sendState (CoreLocalApiResponse& response, const State& state)
{
    nlohmann::json answer{{"state", CoreCloudDataUploadJobs::phaseToString (state.phase).toStdString()}};
    if (state.phase == State::Phase::done)
        answer["sha"] = state.sha.toStdString();
    else if (state.phase == State::Phase::failed)
        answer["message"] = state.message.toStdString();
    response.sendSimpleJson (answer, 200, false);
}

class CoreLocalApiCloudDataUploadHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiCloudDataUploadHandler (CoreLocalApiServices& coreServices) : services (coreServices) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;

        // A body that is not JSON, or a member of another type, throws: the server answers 500.
        std::string path, contentType;
        bool zezevaruMatchable = false;
        if (const auto body = request.readIncomingDataAsString(); body.isNotEmpty())
        {
            const auto json = parseJsonBody (body);
            if (json.is_object())
            {
                path = json.value ("path", std::string());
                contentType = json.value ("contentType", std::string());
                zezevaruMatchable = json.value ("zezevaruMatchable", false);
            }
        }

        const auto pathText = juce::String::fromUTF8 (path.c_str());
        if (pathText.isEmpty() || ! juce::File::isAbsolutePath (pathText))
        {
            response.sendErrorState (400, {}, "Missing or non-absolute path");
            return;
        }
        // Only a regular file: a FIFO or a device would keep the upload thread reading for ever.
        if (! Sv::isRegularFile (juce::File (pathText)))
        {
            response.sendErrorState (404, {}, "File not found");
            return;
        }

        sendState (response, services.getCloudDataUploadJobs().request (juce::File (pathText),
                                                                        juce::String::fromUTF8 (contentType.c_str()),
                                                                        zezevaruMatchable));
    }

private:
    CoreLocalApiServices& services;
};

class CoreLocalApiCloudDataUploadStateHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiCloudDataUploadStateHandler (CoreLocalApiServices& coreServices) : services (coreServices) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        const auto path = requireGetPath (request, response);
        if (path.isEmpty())
            return;

        // Only "1" selects the listen-reference job; the path is not checked, an unknown one
        // simply has no job.
        const bool zezevaruMatchable = request.getSimpleUrlParam ("zezevaruMatchable") == "1";
        sendState (response, services.getCloudDataUploadJobs().getState (juce::File (path), zezevaruMatchable));
    }

private:
    CoreLocalApiServices& services;
};
} // namespace

void registerCloudDataRoutes (CoreLocalApiRouteTable& table)
{
    auto& services = table.getServices();
    table.addGatedRoute ("/api/v1/clouddata/upload$", std::make_unique<CoreLocalApiCloudDataUploadHandler> (services));
    table.addGatedRoute ("/api/v1/clouddata/uploadState$",
                         std::make_unique<CoreLocalApiCloudDataUploadStateHandler> (services));
}
