#include "StemvaultCoreApplication.h"

#include "AnalyseProcess/analysisChild/SvAnalyseChildRole.h"
#include "AnalyseProcess/processManager/DualProcessManager.h"
#include "CoreCommandLine.h"
#include "CoreServices.h"
#include "CoreStartOptions.h"
#include "CrashReports/CoreAnalyticsSender.h"
#include "CrashReports/SvCrashHandler.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "Network/CurlLogger.h"
#include "Network/SvServerEndpoints.h"
#include "SelfCheck/CoreTestRegistry.h"
#include "SelfCheck/CoreTestRunner.h"
#include "Settings/SvOptions.h"
#include "Startup/CoreContext.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"
#include "SvProcessInstance.h"
#include "TerminationSignalWatcher.h"
#include "Ui/CoreTrayComponent.h"
#include "Ui/DisplayConnection.h"
#include "UrlReceiver/CoreUrlReceiver.h"
#include "Vectors/CoreOptionalFeatures.h"
#include "Vectors/TransposeScoreJobs.h"

#include <cstdio>
#include <iostream>

StemvaultCoreApplication::StemvaultCoreApplication()
    : structuredLog (std::make_unique<SvStructuredLogger> (Sv::getLogsLocation(), "StemvaultCore", "core.log")),
      coreLogger (std::make_unique<CoreLogger>()),
      crashHandler (std::make_unique<SvCrashHandler> (Sv::getLogsLocation(), "StemvaultCore")),
      analyticsSender (std::make_unique<CoreAnalyticsSender> (Sv::crashReportUrl, "Stemvault"))
{
}

StemvaultCoreApplication::~StemvaultCoreApplication()
{
    analysisChildRole.reset();
    analyticsSender.reset();
    coreLogger.reset();
    structuredLog.reset();
}

const juce::String StemvaultCoreApplication::getApplicationVersion()
{
    return Sv::appVersion;
}

void StemvaultCoreApplication::initialise (const juce::String& commandLine)
{
    const CoreCommandLine options (commandLine);
    debugMenuEnabled = options.has ("--debug");
    CurlLogger::setNetworkDebug (options.has ("--network-debug"));

    if (options.has ("--test"))
    {
        testStartup (commandLine);
        return;
    }

    const bool child = DualProcessManager::isGoingToBeChild (commandLine);
    Sv::setProcessType (child ? Sv::ProcessType::coreAnalysis : Sv::ProcessType::core);
    // The log, opened before the role was known, learns it now: the core trims it and describes
    // the machine at once, the child does neither.
    structuredLog->checkRotation();

    // Without a files folder it can write, the core would keep nothing (settings, databases,
    // its endpoints) and say nothing: it ends at once, saying why where it can.
    if (const auto usable = child ? juce::Result::ok() : Sv::checkFilesFolderIsWritable(); usable.failed())
    {
        const auto line = "StemvaultCore: cannot start: " + usable.getErrorMessage();
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
        std::fflush (stderr);
        SV_CORE_LOG (error, line);
        quitWithStatus (1);
        return;
    }

    dualProcessManager = std::make_unique<DualProcessManager> (getApplicationName(), childProcessName);
    dualProcessManager->setLogCallback (
        [] (ProcessLogLevel level, const juce::String& text)
        {
            if (level == ProcessLogLevel::warning)
                SV_CORE_LOG (warn, text);
            else
                SV_CORE_LOG (debug, text);
        });

    if (! dualProcessManager->initialize (commandLine))
    {
        // A second core must not end as if it had run: whoever started it learns which core
        // runs and how to start one apart, and its status says it did not start.
        if (const auto* running = dualProcessManager->getRunningCore())
        {
            // A launch that hands a URL or a file to the running core (as the system's URL handler
            // starts one) has done its job once the running core took it.
            if (dualProcessManager->handedTheCommandLineOver() &&
                CoreUrlReceiver::parse (commandLine).action != CoreUrlReceiver::Action::none)
            {
                quit();
                return;
            }
            std::cerr << "StemvaultCore: " << running->describe() << std::endl;
            quitWithStatus (1);
            return;
        }
        quit();
        return;
    }

    if (dualProcessManager->isChild())
        childStartup (commandLine);
    else
        parentStartup (commandLine);
}

void StemvaultCoreApplication::testStartup (const juce::String& commandLine)
{
    Sv::setProcessType (Sv::ProcessType::core);
    structuredLog->checkRotation();
    coreLogger->setEchoToStandardOutput (true);
    const CoreCommandLine options (commandLine);

    if (options.has ("--require-transpose-scorer") && ! TransposeScoreJobs::hasScorer())
    {
        SV_CORE_LOG (info, "Required transpose scorer is absent from this Core build");
        quitWithStatus (1);
        return;
    }

    // A stop request mid-run takes the normal shutdown, so the suites' destructors clean up.
    signalWatcher = std::make_unique<TerminationSignalWatcher> ([] { quit(); });

    testRunner.reset();
    testRegistry = std::make_unique<CoreTestRegistry>();
    testRunner = std::make_unique<CoreTestRunner>();

    const auto filter = options.getValueOf ("--suite=");
    const auto candidates = testRegistry->allSuites();
    auto suites = filter.isNotEmpty() ? CoreTestRunner::filterByName (candidates, filter)
                                      : CoreTestRunner::defaultSuites (candidates);
    if (suites.empty())
    {
        SV_CORE_LOG (info, "[runner] " +
                               (filter.isNotEmpty() ? "no suites match --suite=" + filter
                                                    : juce::String ("no default suites registered")) +
                               " - exiting with status 1");
        quitWithStatus (1);
        return;
    }

    testRunner->run (std::move (suites));
}

void StemvaultCoreApplication::childStartup (const juce::String&)
{
    analysisChildRole = std::make_unique<SvAnalyseChildRole>();
    setApplicationReturnValue (analysisChildRole->run (DualProcessManager::getProcessUUID()));
}

void StemvaultCoreApplication::parentStartup (const juce::String& commandLine)
{
    Sv::setProcessInstanceUuid (DualProcessManager::getProcessUUID());

    if (applyServerSelection (commandLine).failed())
    {
        quitWithStatus (2);
        return;
    }

    signalWatcher = std::make_unique<TerminationSignalWatcher> ([] { quit(); });

    tightenFilesFolder();

    const auto identity = makeBusIdentity (commandLine);
    const auto withheldEngines = CoreOptionalFeatures::withheldByCommandLine (commandLine);
    coreServices = std::make_unique<CoreServices> (identity, withheldEngines);
    dualProcessManager->setChildDataConnection (coreServices.get());
    analyticsSender->start();

    trayItem = std::make_unique<CoreTrayComponent> (CoreTrayComponent::Services{*coreServices,
                                                                                coreServices->getBusServer(),
                                                                                coreServices->getUserNotifications(),
                                                                                coreServices->getUiLauncher(),
                                                                                {},
                                                                                {}},
                                                    debugMenuEnabled);
    // Its windows are on a display that is gone; the core serves on without them.
    DisplayConnection::onLost ([this] { trayItem.reset(); });
    urlReceiver = std::make_unique<CoreUrlReceiver>();
    coreServices->getContext().urlReceiver = urlReceiver.get();
    urlReceiver->handle (commandLine);
}

void StemvaultCoreApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    // A mistyped --server from another launch must not end a core that is syncing, uploading
    // and analysing: the value is reported and ignored, and the rest is still handed on.
    [[maybe_unused]] const auto ignored = applyServerSelection (commandLine);

    if (urlReceiver != nullptr)
        urlReceiver->handle (commandLine);
}

void StemvaultCoreApplication::shutdown()
{
    // Only a core that got as far as its services reports its shutdown steps.
    const bool coreRole = coreServices != nullptr;
    auto report = [coreRole] (const juce::String& step)
    {
        if (coreRole)
            SV_CORE_LOG (info, "StemvaultCoreApplication: " + step);
    };

    report ("shutting down");
    if (testRunner != nullptr && testRunner->hasStarted() && ! testRunner->isFinished())
    {
        // A run stopped part-way has not shown that every step passes.
        SV_CORE_LOG (info, "[runner] stopped before the end of the run - exiting with status 1");
        setApplicationReturnValue (1);
    }
    testRunner.reset();
    testRegistry.reset();
    DisplayConnection::onLost ({});
    trayItem.reset();

    if (dualProcessManager != nullptr)
        dualProcessManager->setChildDataConnection (nullptr);
    if (coreServices != nullptr)
        coreServices->getContext().urlReceiver = nullptr;
    coreServices.reset();
    if (coreRole)
        tightenFilesFolder();
    report ("services stopped");
    urlReceiver.reset();

    dualProcessManager.reset();
    report ("analysis child stopped");
    signalWatcher.reset();

    Sv::shutdownUserOptions();
    Sv::shutdownAppOptions();
    report ("settings closed");
}

void StemvaultCoreApplication::tightenFilesFolder()
{
    // The folder is private, so what the framework writes in it with the usual mode (caches)
    // is out of other users' reach; it and whatever an older version left open become the
    // owner's alone, at start and at the end, but for the user's library when it lies inside.
    const auto library = Sv::getAppOptions()[Sv::optionLibraryFolderLocation].toString();
    if (const auto tightened =
            Sv::tightenFilesFolder (juce::File::isAbsolutePath (library) ? juce::File (library) : juce::File());
        tightened.failed())
        SV_CORE_LOG (warn, "StemvaultCoreApplication: the files folder stays open to other users: " +
                               tightened.getErrorMessage());
}

void StemvaultCoreApplication::quitWithStatus (int status)
{
    setApplicationReturnValue (status);
    quit();
}
