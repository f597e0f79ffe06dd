/*
 * Runs the local server suite on its default server and then on one wrapped with a single fault.
 * The wrapper passes calls through to a real CoreLocalApiServer and distorts one answer, one
 * registration or one option, so the listening and retrying stay real. Each faulty case runs just
 * the step it is meant to break, through an adapter that picks one step out of the suite.
 */
#include "SelfCheck/Suites/CoreLocalApiServerSuite.h"

#include "SelfCheck/SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** The real server with one scripted fault. */
class FaultyServer : public CoreLocalApiServerSuite::Server
{
public:
    enum Fault
    {
        registersOnlyRoutesAddedWhileListening,
        neverNotifies,
        retriesPastItsWindow,
        hasNoFallback
    };

    // optionsFor is static because it runs before the server member exists; hasNoFallback has to
    // be in the options the server is constructed with.
    FaultyServer (Fault f, const CoreLocalApiServer::Options& options) : fault (f), server (optionsFor (f, options)) {}

    void setOnStateChanged (std::function<void()> callback) override
    {
        if (fault != neverNotifies)
            server.onStateChanged = std::move (callback);
    }
    void addRoute (const juce::String& pattern, std::unique_ptr<CoreLocalApiHandler> handler) override
    {
        // A route that comes before the server listens is dropped and its handler destroyed, so a
        // later request for it gets a 404.
        if (fault != registersOnlyRoutesAddedWhileListening || server.getState() == CoreLocalApiServer::listening)
            server.addRoute (pattern, std::move (handler));
    }
    void start() override { server.start(); }
    CoreLocalApiServer::State getState() const override
    {
        // gaveUp is passed off as retrying, so the suite sees no end to the retries and reports
        // its own limit.
        const auto state = server.getState();
        return fault == retriesPastItsWindow && state == CoreLocalApiServer::gaveUp ? CoreLocalApiServer::retrying
                                                                                    : state;
    }
    int getPort() const override { return server.getPort(); }
    juce::String getToken() const override { return server.getToken(); }

private:
    static CoreLocalApiServer::Options optionsFor (Fault f, CoreLocalApiServer::Options options)
    {
        // The flag can be cleared here but not set, so a step that asks for no fallback keeps that
        // under every fault.
        options.allowAnyPort = options.allowAnyPort && f != hasNoFallback;
        return options;
    }

    const Fault fault;
    CoreLocalApiServer server;
};

/** One step of a suite, for a run that needs no other. */
class OneStepOf : public TestSuite
{
public:
    OneStepOf (TestSuite& s, size_t i) : suite (s), index (i) {}

    juce::String name() const override { return suite.name(); }
    void setUpFixture() override { suite.setUpFixture(); }
    void tearDownFixture() override { suite.tearDownFixture(); }
    Steps createSteps() override
    {
        // The suite builds all its steps; the chosen one is moved out and the others are destroyed
        // without having run.
        auto all = suite.createSteps();
        Steps one;
        one.push_back (std::move (all.at (index)));
        return one;
    }

private:
    // Held by reference, so the suite must outlive this adapter.
    TestSuite& suite;
    const size_t index;
};

TEST (CoreLocalApiServerSuiteTest, theRealServerRetriesGivesUpAndFallsBack)
{
    CoreLocalApiServerSuite suite;
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 40000);
    ASSERT_EQ (outcomes.size(), 3u);
    EXPECT_EQ (outcomes[0].name, "listens once a taken port is released");
    EXPECT_EQ (outcomes[1].name, "gives up when the port stays taken");
    EXPECT_EQ (outcomes[2].name, "takes another port when its own is taken");
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
}

TEST (CoreLocalApiServerSuiteTest, eachFaultyServerFailsItsStepWithItsText)
{
    struct Case
    {
        FaultyServer::Fault fault;
        size_t step;
        juce::String reason; // a prefix for the quoted response
    };
    // neverNotifies stands here twice because steps 0 and 1 each expect two state changes; with
    // the callback dropped, both count 0.
    const Case cases[] = {
        {FaultyServer::registersOnlyRoutesAddedWhileListening, 0,
         "listening, but the route added while retrying doesn't answer: \"HTTP/1.1 404"},
        {FaultyServer::neverNotifies, 0, "onStateChanged called 0 times, expected 2"},
        {FaultyServer::neverNotifies, 1, "onStateChanged called 0 times, expected 2"},
        {FaultyServer::retriesPastItsWindow, 1, "still retrying after the retry limit"},
        {FaultyServer::hasNoFallback, 2, "not listening straight away"},
    };
    for (const auto& c : cases)
    {
        CoreLocalApiServerSuite suite ([&c] (const CoreLocalApiServer::Options& options)
                                       { return std::make_unique<FaultyServer> (c.fault, options); });
        OneStepOf step (suite, c.step);
        const auto outcomes = svtest::runSuiteOnRealClock (step, 40000);
        ASSERT_EQ (outcomes.size(), 1u);
        EXPECT_EQ (outcomes[0].status, TestStep::failed) << c.reason;
        EXPECT_TRUE (outcomes[0].reason.startsWith (c.reason)) << outcomes[0].reason;
    }
}
} // namespace
