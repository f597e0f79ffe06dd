#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CoreAnalyticsSender;
class CoreLogger;
class CoreServices;
class CoreTestRegistry;
class CoreTestRunner;
class CoreTrayComponent;
class CoreUrlReceiver;
class DualProcessManager;
class SvAnalyseChildRole;
class SvCrashHandler;
class SvStructuredLogger;
class TerminationSignalWatcher;

/** The process's application object, made by the framework's runner. It chooses the role from
    the command line (the `--test` self-check, the analysis child, or the core), starts that
    role's objects and, at shutdown, stops them in a fixed order. Each role fills only its own
    members. Message thread. */
class StemvaultCoreApplication : public juce::JUCEApplication
{
public:
    /** Opens core.log and the core logger. */
    StemvaultCoreApplication();
    ~StemvaultCoreApplication() override;

    const juce::String getApplicationName() override { return "Stemvault Core"; }
    const juce::String getApplicationVersion() override;
    /** The single instance is DualProcessManager's business. */
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    /** A second launch's command line: a new server selection and URLs or files to hand on. */
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override { quit(); }

    static constexpr const char* childProcessName = "StemvaultCoreAnalysis";

private:
    void testStartup (const juce::String& commandLine);
    void childStartup (const juce::String& commandLine);
    void parentStartup (const juce::String& commandLine);
    /** Takes other users' access from the files folder and all in it (the library excepted). */
    void tightenFilesFolder();
    /** Ends the application with the status before anything more is made. */
    void quitWithStatus (int status);

    std::unique_ptr<SvStructuredLogger> structuredLog;
    std::unique_ptr<CoreLogger> coreLogger;
    std::unique_ptr<SvCrashHandler> crashHandler;
    std::unique_ptr<CoreAnalyticsSender> analyticsSender;
    std::unique_ptr<TerminationSignalWatcher> signalWatcher;
    std::unique_ptr<DualProcessManager> dualProcessManager;
    std::unique_ptr<CoreServices> coreServices;
    std::unique_ptr<CoreTrayComponent> trayItem;
    std::unique_ptr<CoreUrlReceiver> urlReceiver;
    std::unique_ptr<SvAnalyseChildRole> analysisChildRole;
    std::unique_ptr<CoreTestRegistry> testRegistry;
    std::unique_ptr<CoreTestRunner> testRunner;
    bool debugMenuEnabled = false;
};
