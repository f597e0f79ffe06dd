#pragma once

#include <atomic>

struct CoreContext;

/** The cloud-data upload jobs over the live services. Until uploads land it accepts nothing;
    shutdown refuses new requests ("Core is shutting down"), and the destructor shuts down
    again. Owned by the service container; message thread. */
class CoreCloudDataUploadJobs
{
public:
    explicit CoreCloudDataUploadJobs (CoreContext& coreContext) : context (coreContext) {}
    ~CoreCloudDataUploadJobs() { shutdown(); }

    void shutdown() { shutDown = true; }
    bool isShutDown() const noexcept { return shutDown; }

private:
    CoreContext& context;
    std::atomic<bool> shutDown{false};
};
