#include "SvAnalyseChildRole.h"

#include "Logging/SvError.h"
#include "SvMultipleInstanceHandler.h"
#include "SvProcessInstance.h"

#include <cstdio>

SvAnalyseChildRole::SvAnalyseChildRole (SvAnalyseBootstrapOptions options) : bootstrapOptions (std::move (options)) {}

SvAnalyseChildRole::~SvAnalyseChildRole() = default;

int SvAnalyseChildRole::run (const juce::Uuid& processUuid)
{
    // Nobody reads the child's output; a full pipe must never block it.
    [[maybe_unused]] const auto* out = std::freopen ("/dev/null", "w", stdout);
    [[maybe_unused]] const auto* err = std::freopen ("/dev/null", "w", stderr);

    Sv::setProcessInstanceUuid (processUuid);
    if (Sv::processInstanceUuid.isNull())
    {
        SvError ("Core analysis process started incorrectly - quitting...", __FILE__, __LINE__,
                 SvStructuredLogger::error)
            .withAdditionalData ("Missing --uuid= argument")
            .raise();
        if (bootstrapOptions.stopMessageLoop)
            bootstrapOptions.stopMessageLoop();
        else
            juce::JUCEApplicationBase::quit();
        return 1;
    }

    // Whether the lock is taken changes nothing; it is held for the child's life.
    instanceHandler = std::make_unique<SvMultipleInstanceHandler> (instanceName);
    instanceHandler->tryToEnterLock();

    return SvAnalyseBootstrap::runChildMessageLoop (bootstrapOptions);
}
