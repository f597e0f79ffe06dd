// A stand-in for the application object in the analysis child role: the structured log and
// the core logger first, then the process type, and the child role started exactly as the
// application starts it once DualProcessManager has chosen the role. It leaves out the
// keep-alive connection (the test process plays only the core's decode end) and ends with
// the process that started it.
//
// Command line: --child --uuid <32 hexadecimal digits>
// Environment (all optional), the bootstrap's test seams:
//   SV_CHILD_TICK_MS, SV_CHILD_QUICK_TICK_MS  the state machine's ticks (2000 and 100)
//   SV_CHILD_DRAIN_MS                         the shutdown drain (20000)
//   SV_CHILD_MEMORY_BUDGET                    the decode memory budget in bytes (half the RAM)

#include "AnalyseProcess/analysisChild/SvAnalyseChildRole.h"
#include "AnalyseProcess/processManager/DualProcessManager.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "Settings/SvOptions.h"
#include "SvProcessInstance.h"
#include "TerminationSignalWatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <sys/prctl.h>

namespace
{
int environmentNumber (const char* name, int fallback)
{
    return juce::SystemStats::getEnvironmentVariable (name, juce::String (fallback)).getIntValue();
}

SvAnalyseBootstrapOptions optionsFromEnvironment()
{
    SvAnalyseBootstrapOptions options;
    options.tickMs = environmentNumber ("SV_CHILD_TICK_MS", options.tickMs);
    options.quickTickMs = environmentNumber ("SV_CHILD_QUICK_TICK_MS", options.quickTickMs);
    options.drainTimeoutMs = environmentNumber ("SV_CHILD_DRAIN_MS", options.drainTimeoutMs);
    options.memoryBudgetBytes =
        (juce::uint64) juce::SystemStats::getEnvironmentVariable ("SV_CHILD_MEMORY_BUDGET", "0").getLargeIntValue();
    return options;
}

class AnalysisChildHost : public juce::JUCEApplication
{
public:
    AnalysisChildHost()
        : structuredLog (Sv::getLogsLocation(), "StemvaultCore", "core.log"),
          coreLogger (std::make_unique<CoreLogger>())
    {
    }

    const juce::String getApplicationName() override { return "Stemvault Core"; }
    const juce::String getApplicationVersion() override { return "8.0.13"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        Sv::setProcessType (Sv::ProcessType::coreAnalysis);
        signalWatcher = std::make_unique<TerminationSignalWatcher> ([] { quit(); });
        childRole = std::make_unique<SvAnalyseChildRole> (optionsFromEnvironment());
        setApplicationReturnValue (childRole->run (juce::Uuid (DualProcessManager::extractUUID (commandLine))));
    }

    void shutdown() override
    {
        signalWatcher.reset();
        Sv::shutdownAppOptions();
    }

    void systemRequestedQuit() override { quit(); }

private:
    SvStructuredLogger structuredLog;
    std::unique_ptr<CoreLogger> coreLogger;
    std::unique_ptr<TerminationSignalWatcher> signalWatcher;
    std::unique_ptr<SvAnalyseChildRole> childRole;
};

juce::JUCEApplicationBase* createHost()
{
    return new AnalysisChildHost();
}
} // namespace

int main (int argc, char* argv[])
{
    // A test that dies must not leave its children decoding.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    juce::JUCEApplicationBase::createInstance = &createHost;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
