#pragma once

#include "Network/ServerOutcome.h"

#include <juce_core/juce_core.h>

class CoreApi;

/** Makes sure the cloud storage holds the content of one local file, addressed by its SHA-256:
    presign, then (only when the server asks for the bytes) the PUT to storage and complete.
    Built on the stack for one use; synchronous on the caller's thread, with no state of its
    own, so several may run at once on different threads. */
class CoreCloudDataUploader
{
public:
    struct UploadResult
    {
        ServerOutcome outcome = ServerOutcome::rejected;
        /** 64 lower-case hex digits; only when completed. */
        juce::String sha;
        /** 0 no server step failed, 1 presign, 2 PUT, 3 complete. */
        int failedStep = 0;
        /** The failed step's HTTP status, else 0. */
        int httpStatus = 0;
        juce::String message;
    };

    explicit CoreCloudDataUploader (CoreApi& cloudApi) : api (cloudApi) {}

    /** An empty content type is inferred from the extension. Failures are logged once here. */
    UploadResult ensureUploaded (const juce::File& file, const juce::String& contentType);

    static juce::String inferContentType (const juce::File& file);
    /** "completed", "postponed", "rejected", "connectionError", "cancelled", else "Unknown". */
    static juce::String outcomeName (ServerOutcome outcome);
    /** The outcome's name, ", HTTP " and the status, then ": " and the message when there is one. */
    static juce::String describeFailure (ServerOutcome outcome, int httpStatus, const juce::String& message);

private:
    CoreApi& api;
};
