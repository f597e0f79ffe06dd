#pragma once

#include "SvAnalyseBootstrap.h"

class SvMultipleInstanceHandler;

/** The analysis child role of the executable, as the application object starts it once
    DualProcessManager has chosen the role: the process uuid, the child's instance lock
    (held until this object goes, with the application) and the child's message loop.
    Message thread. */
class SvAnalyseChildRole
{
public:
    explicit SvAnalyseChildRole (SvAnalyseBootstrapOptions bootstrapOptions = {});
    /** Releases the instance lock. */
    ~SvAnalyseChildRole();

    /** Sends standard output and error to the null device, stores the uuid as the process
        instance uuid and runs the child's message loop inside this call (the whole life of the
        child). A null uuid is reported and stops the message loop at once.
        @returns the exit status for the application: 0, or 1 after an escaped exception or
                 without a uuid. */
    int run (const juce::Uuid& processUuid);

    static constexpr const char* instanceName = "StemvaultCoreAnalysis";

private:
    SvAnalyseBootstrapOptions bootstrapOptions;
    std::unique_ptr<SvMultipleInstanceHandler> instanceHandler;

    JUCE_DECLARE_NON_COPYABLE (SvAnalyseChildRole)
};
