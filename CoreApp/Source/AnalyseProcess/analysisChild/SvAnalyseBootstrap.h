#pragma once

#include "AnalyseProcess/SvAnalyseConnectionProcessSide.h"
#include "AnalyseProcess/SvAnalyseProcessFileLoader.h"
#include "SvAnalyseCrashRecoveryManager.h"
#include "SvAnalyseProcessTaskRegistry.h"
#include "SvDecodeMemoryBudget.h"

#include <functional>
#include <stdexcept>

class SvDebugLogger;

/** The test seams of SvAnalyseBootstrap; the product uses the defaults. */
struct SvAnalyseBootstrapOptions
{
    int tickMs = 2000;
    int quickTickMs = 100;
    int drainTimeoutMs = 20000;
    juce::uint64 memoryBudgetBytes = 0;         ///< 0: SvDecodeMemoryBudget::defaultCapacity()
    std::function<juce::int64()> clock;         ///< ms since 1970; empty: the system clock
    SvLogger* logger = nullptr;                 ///< null: the debug logger "AnalysisProcess"
    std::function<void()> stopMessageLoop;      ///< empty: the application's quit()
    std::function<void()> endProcessAfterDrain; ///< empty: flush the logs and _Exit (1)
};

/** The analysis child's main object. A message-thread timer drives its state machine: connect
    to the core's decode pipe, serve it (every request becomes a decode job on a pool of ten
    threads, every decode a reply), watch for hung decodes, and quit.

    States and transitions (there is no way back from kConnected to kInitialising: a lost core
    ends the child, and the core starts a new one):
        kNew                -> kInitialising        construction
        kInitialising       -> kConnected           the pipe connected (crash victims are then reported)
        kInitialising       -> kQuit                the 91st consecutive failure to connect
        kConnected          -> kQuit                the connection is lost
        kConnected          -> kErrorAndRestarting  every running decode is hung
        kErrorAndRestarting -> kQuit                on the third tick (two ticks let replies leave)

    Made by runChildMessageLoop (or a test) on the message thread, which runs the timer, the
    dispatch of messages and the hang handling; the decode jobs run on the pool. */
class SvAnalyseBootstrap : private juce::Timer
{
public:
    enum State : int
    {
        kNew = 0,
        kInitialising = 1,
        kConnected = 2,
        kQuit = 3,
        kErrorAndRestarting = 4
    };

    using Options = SvAnalyseBootstrapOptions;

    explicit SvAnalyseBootstrap (Options options = {});

    /** Drains the pool for up to drainTimeoutMs. Decodes still running after that would use
        the members destroyed next, so the process ends at once instead (logs flushed first). */
    ~SvAnalyseBootstrap() override;

    /** The child's message loop: makes a bootstrap, runs the framework's message loop until the
        bootstrap (or the keep-alive) stops it, and destroys the bootstrap.
        @returns 0, or 1 when an exception left the loop (reported by handleExceptionBeforeExit). */
    static int runChildMessageLoop (Options options = {});

    void handleExceptionBeforeExit (const std::exception& exception);

    State getState() const noexcept { return state; }
    SvAnalyseProcessTaskRegistry& getTaskRegistry() noexcept { return taskRegistry; }
    SvDecodeMemoryBudget& getMemoryBudget() noexcept { return memoryBudget; }

    static constexpr int poolThreads = 10;
    static constexpr juce::int64 decodeAllowedMs = 2000;
    static constexpr juce::int64 hungGraceMs = SvAnalyseProcessTaskRegistry::hungGraceMs;
    static constexpr int connectFailuresBeforeQuitting = 90;

private:
    class FileLoaderPoolJob;

    void timerCallback() override;
    void dispatchMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message);
    void updateDecodeBacklog();
    void handleInitialising();
    void handleConnected();
    void handleErrorAndRestarting();
    void quit();
    void handleStalledSampleLoadRequest (const SvAnalyseProcessTask& task);
    void sendCrashVictimReplies();
    juce::int64 now() const;

    // Set once at construction.
    const Options options;
    std::unique_ptr<SvDebugLogger> ownLogger;

    // Message thread only, apart from what the jobs use: the registry (its own lock), the
    // logger, the connection's send (its send lock), the loader, the records and the budget.
    State state = kNew;
    SvAnalyseProcessTaskRegistry taskRegistry;
    SvLogger& logger;
    SvAnalyseConnectionProcessSide connection;
    SvAnalyseProcessFileLoader fileLoader;
    std::unique_ptr<SvAnalyseCrashRecoveryManager> crashRecovery;
    SvDecodeMemoryBudget memoryBudget;
    juce::ThreadPool pool{poolThreads};
    juce::int64 backlogStart = 0;
    int backlogPeak = 0;
    int connectAttempts = 0;
    int restartIterations = 0;

    JUCE_DECLARE_NON_COPYABLE (SvAnalyseBootstrap)
};
