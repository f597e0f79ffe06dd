#pragma once

#include "SelfCheck/TestSuite.h"
#include "ServerQueue/CoreRejectedUploads.h"

#include <functional>
#include <memory>

/** Pins down what the user is told about rejected Cloud Storage uploads: the title,
    message and report of the rejected-upload record, the rule that makes a rejection
    mean "Cloud Storage is full", and the notification store's look-up by the key the
    sync processor posts under. No fixture; message thread. */
class RejectedUploadsSuite : public TestSuite
{
public:
    /** The de-duplication key of the rejected-uploads notification. */
    static constexpr const char* notificationKey = "cloud-storage.upload-rejected";

    struct Components
    {
        std::function<std::unique_ptr<CoreRejectedUploads>()> makeRecord;
        std::function<CoreRejectedUploads::Reason (int stage, int httpStatus)> classify;
    };

    /** Checks CoreRejectedUploads and the sync processor's classification. */
    RejectedUploadsSuite();
    /** Checks other components, for showing that the suite catches their faults. */
    explicit RejectedUploadsSuite (Components components);

    juce::String name() const override { return "RejectedUploadsSuite"; }
    void setUpFixture() override {}
    void tearDownFixture() override {}
    Steps createSteps() override;

private:
    const Components components;
};
