// Sessions and their items, on a clock the test moves: nothing here waits for an expiry.
#include "3rdPartyApi/LocalApiSession.h"

#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/SessionItem.h"
#include "Support/PluginApiHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace svtest;

namespace
{
/** Records on which thread, and whether, it was destroyed. */
struct TracedItem : SessionItem
{
    // The base gets 30000 as the item's own lifetime, which a test later compares with the value
    // an added item ends up with.
    explicit TracedItem (std::atomic<int>& destroyedOnMessageThread, std::atomic<int>& destroyedElsewhere)
        : SessionItem (30000), onMessageThread (destroyedOnMessageThread), elsewhere (destroyedElsewhere)
    {
    }
    // Each destruction raises exactly one of the two counters, so their sum tells whether an item
    // is gone and the split tells on which thread.
    ~TracedItem() override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++onMessageThread;
        else
            ++elsewhere;
    }
    std::atomic<int>& onMessageThread;
    std::atomic<int>& elsewhere;
};

class LocalApiSessionTest : public ::testing::Test
{
protected:
    // The harness asks withClock() for its setup while the fixture is still being constructed, so
    // that function may touch nothing but members declared before the harness.
    LocalApiSessionTest() : harness (findFreePort(), findFreePort(), withClock())
    {
        token = harness.handshake();
        session = harness.api().getSessionForToken (token);
    }

    PluginApiHarness::Setup withClock()
    {
        PluginApiHarness::Setup setup;
        // The server reads the time through this lambda, possibly from its own threads, which is
        // why now is atomic.
        setup.options.clock = [this] { return now.load(); };
        return setup;
    }

    std::shared_ptr<TracedItem> makeItem() { return std::make_shared<TracedItem> (destroyedHere, destroyedElsewhere); }

    // Moves the clock and then runs one session pass directly on the calling thread, so its
    // effects can be checked as soon as this returns.
    void advanceAndPass (juce::int64 ms)
    {
        now += ms;
        harness.api().runSessionPass();
    }

    // The clock and the counters stand before the harness on purpose. They exist when it starts to
    // read the time, and they are still there when its destruction takes the last items with it.
    std::atomic<juce::int64> now{1'700'000'000'000};
    std::atomic<int> destroyedHere{0}, destroyedElsewhere{0};
    PluginApiHarness harness;
    juce::String token;
    std::shared_ptr<LocalApiSession> session;
};
} // namespace

TEST_F (LocalApiSessionTest, anItemUsedWithinItsLifetimeStaysAndAnUnusedOneGoes)
{
    ASSERT_NE (session, nullptr);
    // The lifetime here is in seconds while the clock counts milliseconds. 60.0f replaces the
    // item's own 30000.
    session->addOrReplaceSessionItem ("search", makeItem(), 60.0f);
    for (int i = 0; i < 6; ++i)
    {
        advanceAndPass (30000);
        // The lookup itself counts as a use and restarts the lifetime. After six rounds 180 s have
        // passed, three times the lifetime, and the item is still there.
        ASSERT_NE (session->getSessionItem ("search"), nullptr) << "used every 30 s, pass " << i;
    }

    // Exactly the lifetime is enough to expire. This pass takes the item out of the map, and the
    // next one destroys it.
    advanceAndPass (60000);
    EXPECT_EQ (session->getSessionItem ("search"), nullptr) << "unused for its lifetime: out of the map";
    EXPECT_EQ (destroyedHere.load(), 0) << "waits in the garbage for the next pass";
    advanceAndPass (2000);
    EXPECT_EQ (destroyedHere.load(), 1);
    EXPECT_EQ (destroyedElsewhere.load(), 0);
    EXPECT_TRUE (harness.debugLines().joinIntoString ("\n").contains ("SessionItem GC'ing Object ["));
}

TEST_F (LocalApiSessionTest, anItemAHandlerHoldsLivesUntilReleasedThenDiesOnTheMessageThread)
{
    session->addOrReplaceSessionItem ("product", makeItem(), 10.0f);
    auto held = session->getSessionItem ("product");
    // The first pass finds the item 11 s old, past its 10 s, and moves it to the garbage. The
    // second would destroy it but finds it still referenced and leaves it.
    advanceAndPass (11000);
    advanceAndPass (2000);
    EXPECT_EQ (destroyedHere.load() + destroyedElsewhere.load(), 0) << "still held";
    EXPECT_EQ (session->getNumGarbage(), 1);

    // The garbage keeps a reference of its own, so the worker's release is not the last one. The
    // item then dies in a later pass on the message thread.
    std::thread worker ([&held] { held.reset(); });
    worker.join();
    EXPECT_EQ (destroyedElsewhere.load(), 0) << "releasing on a worker does not destroy it there";
    advanceAndPass (2000);
    EXPECT_EQ (destroyedHere.load(), 1);
}

TEST_F (LocalApiSessionTest, aReplacedItemIsDestroyedSoonWithoutTheTimer)
{
    session->addOrReplaceSessionItem ("search", makeItem(), -1.0f);
    session->addOrReplaceSessionItem ("search", makeItem(), -1.0f);
    EXPECT_EQ (session->getNumItems(), 1);
    // Replacing the first item schedules its destruction through the message queue, so the test
    // pumps messages and runs no session pass.
    EXPECT_TRUE (pumpMessagesUntil ([this] { return destroyedHere.load() == 1; }, 1000));
    EXPECT_EQ (session->getNumGarbage(), 0);
    EXPECT_EQ (session->getSessionItem ("search")->lifetime, 30000) << "-1 keeps the item's own lifetime";

    session->removeSessionItem ("search");
    EXPECT_EQ (session->getNumItems(), 0);
    // A removed item does not have to wait for its lifetime: one pass a millisecond later is
    // enough.
    advanceAndPass (1);
    EXPECT_EQ (destroyedHere.load(), 2);
}

TEST_F (LocalApiSessionTest, longActivityIsReportedOnceAndEverySessionsDurationAtShutdown)
{
    // A second session starts at the same clock time and is not used again, so its duration stays
    // 0.
    harness.handshake ("elektron");
    now += 5000;
    // Looking up the token counts as activity, 5000 ms after the start. The passes below add 4000
    // ms more, but the duration logged for this session is still 5000, measured to its last use.
    ASSERT_NE (harness.api().getSessionForToken (token), nullptr);
    advanceAndPass (2000);
    advanceAndPass (2000);
    // The fixture gives up its reference first, so that it does not keep the session alive beyond
    // the server.
    session.reset();
    harness.destroyServer();

    const auto log = harness.environment.readCoreLog();
    const auto longActivity = linesContaining (log, "LocalAPI client connection active for more than 4s. ");
    ASSERT_EQ (longActivity.size(), 1);
    EXPECT_TRUE (longActivity[0].contains ("additional_data=Stemvault Kitbox"));

    const auto durations = linesContaining (log, "LocalAPI client was connected, duration implies length");
    ASSERT_EQ (durations.size(), 2);
    EXPECT_EQ (linesContaining (durations, "duration_ms=5000").size(), 1) << durations.joinIntoString ("\n");
    EXPECT_EQ (linesContaining (durations, "duration_ms=0").size(), 1);
    EXPECT_TRUE (harness.debugLines().joinIntoString ("\n").contains ("Clearing 2 remaining session(s)"));
}
