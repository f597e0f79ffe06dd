/*
 * Covers the hand-over between Core launches: taking the lock and receiving the command lines that
 * are broadcast to a running Core. Handlers made by makeHandler share the fixture's channel and
 * append what they accept to received, while the tests send raw messages on that channel and pump
 * the message loop until they arrive.
 */
#include "AnalyseProcess/processManager/DualProcessInstanceHandler.h"

#include "InterProcess/InterProcessBroadcaster.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

class DualProcessInstanceHandlerTest : public testing::Test
{
protected:
    // XDG_RUNTIME_DIR is expected to be accessible to its owner alone, hence the mode 0700.
    DualProcessInstanceHandlerTest() { ::chmod (temp.getFolder().getFullPathName().toRawUTF8(), 0700); }

    std::unique_ptr<DualProcessInstanceHandler> makeHandler()
    {
        return std::make_unique<DualProcessInstanceHandler> (
            "Stemvault Core", [this] (const juce::String& commandLine) { received.add (commandLine); }, channel);
    }

    svtest::TemporaryFolder temp;
    svtest::ScopedEnvironmentVariable dataHome{"XDG_DATA_HOME", temp.getChildFile ("data").getFullPathName()};
    svtest::ScopedEnvironmentVariable runtime{"XDG_RUNTIME_DIR", temp.getFolder().getFullPathName()};
    std::shared_ptr<tkf::InterProcessBroadcaster> channel{tkf::InterProcessBroadcaster::create ("hand-over")};
    juce::StringArray received;
};

TEST_F (DualProcessInstanceHandlerTest, runningCoreTakesOnlyItsOwnHandOvers)
{
    auto first = makeHandler();
    ASSERT_EQ (first->sendCommandLineToPreexistingInstance(), CoreInstanceLock::acquired);
    EXPECT_EQ (makeHandler()->sendCommandLineToPreexistingInstance(), CoreInstanceLock::heldByAnotherProcess);

    // A message counts when it starts with the application's name and a slash; the rest is the
    // command line. Another name, a file path and the bare name without a slash are dropped, while
    // "Stemvault Core/" yields an empty command line.
    for (const auto* message :
         {"Other App/--server dev", "/home/u/.local/share/Stemvault/app_options.xml", "Stemvault Core",
          "Stemvault Core/--server dev \"stemvault://item/a b\"", "Stemvault Core/"})
        ASSERT_TRUE (channel->broadcastMessage (message).wasOk());

    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return received.size() >= 2; }, 2000));
    // Leaves time for a message that should have been dropped to turn up as a third entry.
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (received, juce::StringArray ({"--server dev \"stemvault://item/a b\"", ""}));
}

TEST_F (DualProcessInstanceHandlerTest, unusableLockFolderStillMakesACoreThatListens)
{
    temp.getChildFile ("data").replaceWithText ("not a folder");
    auto handler = makeHandler();
    EXPECT_EQ (handler->sendCommandLineToPreexistingInstance(), CoreInstanceLock::couldNotBeTaken);
    EXPECT_TRUE (handler->getLock().getFailureReason().startsWith ("can't create "));

    ASSERT_TRUE (channel->broadcastMessage ("Stemvault Core/--debug").wasOk());
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return received.contains ("--debug"); }, 2000));
}
