// A stand-in for the application object that uses DualProcessManager the way the product's
// application does: role choice, core or child start-up, hand-over of a second launch and the
// shutdown order. Tests and benchmarks run it as a core and, through the launcher, as its child.
//
// Environment (all optional):
//   SV_HOST_LOG         file to which both roles append their log lines: "<role> <I|W> <text>"
//   SV_HOST_CHILD_NAME  the child's process name (default "StemvaultCoreAnalysis")
//   SV_HOST_TIME_SCALE  DualProcessTiming::timeScale
//   SV_HOST_BLOCK_MS    child: blocks its message thread this long, once it is connected...
//   SV_HOST_BLOCK_ONCE  ...only when this marker file is missing (it is then created)
//   SV_HOST_IDLE_MS     sleeps this long and exits before the framework starts (a leftover process)

#include "AnalyseProcess/processManager/ChildDataConnection.h"
#include "AnalyseProcess/processManager/DualProcessManager.h"
#include "Logging/SvError.h"
#include "SvProcessInstance.h"
#include "TerminationSignalWatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
juce::String environment (const char* name, const juce::String& fallback = {})
{
    return juce::SystemStats::getEnvironmentVariable (name, fallback);
}

void appendToLog (const juce::String& role, const juce::String& level, const juce::String& text)
{
    const auto path = environment ("SV_HOST_LOG");
    if (path.isEmpty())
        return;
    const auto line = role + " " + level + " " + text + "\n";
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto written = ::write (fd, line.toRawUTF8(), line.getNumBytesAsUTF8());
    ::close (fd);
}

/** What the service container will be to the launcher: here it only reports the calls. */
struct HostDataConnection : ChildDataConnection
{
    void prepareForNewChild() override { appendToLog ("core", "I", "host: prepareForNewChild"); }
    bool hasStoppedReading() override { return false; }
};

class DualProcessHost : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Stemvault Core"; }
    const juce::String getApplicationVersion() override { return "8.0.13"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const bool goingToBeChild = DualProcessManager::isGoingToBeChild (commandLine);
        role = goingToBeChild ? "child" : "core";
        Sv::setProcessType (goingToBeChild ? Sv::ProcessType::coreAnalysis : Sv::ProcessType::core);
        signalWatcher = std::make_unique<TerminationSignalWatcher> ([] { quit(); });

        DualProcessTiming timing;
        timing.timeScale = environment ("SV_HOST_TIME_SCALE", "1").getDoubleValue();
        dualProcessManager = std::make_unique<DualProcessManager> (
            getApplicationName(), environment ("SV_HOST_CHILD_NAME", "StemvaultCoreAnalysis"), timing);
        dualProcessManager->setLogCallback ([r = role] (ProcessLogLevel level, const juce::String& text)
                                            { appendToLog (r, level == ProcessLogLevel::warning ? "W" : "I", text); });

        if (! dualProcessManager->initialize (commandLine))
        {
            appendToLog (role, "I", "host: quitting");
            setApplicationReturnValue (1);
            quit();
            return;
        }
        if (dualProcessManager->isChild())
            childStartup();
        else
            parentStartup();
    }

    void shutdown() override
    {
        if (dualProcessManager != nullptr)
            dualProcessManager->setChildDataConnection (nullptr);
        dualProcessManager.reset();
        signalWatcher.reset();
        appendToLog (role, "I", "host: shut down");
    }

    void anotherInstanceStarted (const juce::String& commandLine) override
    {
        appendToLog (role, "I", "host: anotherInstanceStarted: " + commandLine);
    }

    void systemRequestedQuit() override { quit(); }

private:
    void parentStartup()
    {
        Sv::setProcessInstanceUuid (DualProcessManager::getProcessUUID());
        dualProcessManager->setChildDataConnection (&dataConnection);
        appendToLog (role, "I", "host: core started");
    }

    void childStartup()
    {
        Sv::setProcessInstanceUuid (DualProcessManager::getProcessUUID());
        if (Sv::processInstanceUuid.isNull())
        {
            SvError ("Core analysis process started incorrectly - quitting...", __FILE__, __LINE__,
                     SvStructuredLogger::error)
                .withAdditionalData ("Missing --uuid= argument")
                .raise();
            appendToLog (role, "W", "Core analysis process started incorrectly - quitting...");
            quit();
            return;
        }
        appendToLog (role, "I", "host: child started");

        const auto blockMs = environment ("SV_HOST_BLOCK_MS", "0").getIntValue();
        const auto markerPath = environment ("SV_HOST_BLOCK_ONCE");
        if (blockMs > 0 && juce::File::isAbsolutePath (markerPath) && ! juce::File (markerPath).exists() &&
            juce::File (markerPath).create().wasOk())
        {
            juce::Timer::callAfterDelay (200,
                                         [this, blockMs]
                                         {
                                             appendToLog (role, "I", "host: blocking the message thread");
                                             juce::Thread::sleep (blockMs);
                                         });
        }
    }

    juce::String role;
    std::unique_ptr<TerminationSignalWatcher> signalWatcher;
    HostDataConnection dataConnection;
    std::unique_ptr<DualProcessManager> dualProcessManager;
};

juce::JUCEApplicationBase* createHost()
{
    return new DualProcessHost();
}
} // namespace

int main (int argc, char* argv[])
{
    if (const auto idleMs = environment ("SV_HOST_IDLE_MS", "0").getIntValue(); idleMs > 0)
    {
        juce::Thread::sleep (idleMs);
        return 0;
    }
    juce::JUCEApplicationBase::createInstance = &createHost;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
