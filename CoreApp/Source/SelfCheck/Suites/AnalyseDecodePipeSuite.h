#pragma once

#include "SelfCheck/TestSuite.h"

#include <functional>
#include <memory>

class SvDebugLogger;
class SvLogger;

/** Checks the core's end of the decode pipe without an analysis child: a pipe nobody reads,
    a request blocked on it and a client that sends a wrong header stand in for a broken or
    vanished child. For its run the suite gives the process a uuid of its own, so the pipe,
    its FIFOs and the child's crash-recovery folder are the suite's; teardown (or the
    destructor, for a run cut short) removes them and puts the process's uuid back.
    Message thread; the four steps share one connection and run in order. */
class AnalyseDecodePipeSuite : public TestSuite
{
public:
    /** What the suite needs of the core's end of the pipe; the real one is
        SvAnalyseConnectionAppSide. */
    class Pipe
    {
    public:
        virtual ~Pipe() = default;
        virtual bool initConnection() = 0;
        virtual bool reopenForNewChild() = 0;
        virtual void closeConnection() = 0;
        virtual bool isConnected() const = 0;
        /** The process manager's test: created and no longer reading. */
        virtual bool hasStoppedReading() const = 0;
        /** Asks for the file as the broker's callers do; blocks while nobody reads the pipe. */
        virtual void requestSample (const juce::File& file) = 0;
        /** Read under the broker's lock. */
        virtual int getNumPendingRequests() = 0;
    };
    /** The pipe's broker keeps its files (its blacklist) in the suite's work folder, so a
        self-check touches none of the user's. */
    using PipeFactory = std::function<std::unique_ptr<Pipe> (SvLogger& logger, const juce::File& workFolder)>;

    /** Checks SvAnalyseConnectionAppSide. */
    AnalyseDecodePipeSuite();
    explicit AnalyseDecodePipeSuite (PipeFactory makePipe);
    /** Does what teardown does when a run was cut short. */
    ~AnalyseDecodePipeSuite() override;

    juce::String name() const override { return "AnalyseDecodePipeSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const juce::File& getWorkFolder() const noexcept { return workFolder; }
    /** The uuid the suite gives the process from set-up to teardown; null outside. */
    const juce::Uuid& getSuiteUuid() const noexcept { return suiteUuid; }

private:
    const PipeFactory makePipe;
    bool fixtureSetUp = false;
    juce::Uuid savedProcessUuid = juce::Uuid::null();
    juce::Uuid suiteUuid = juce::Uuid::null();
    juce::File workFolder;
    std::unique_ptr<SvDebugLogger> logger;
    std::unique_ptr<Pipe> pipe;
};
