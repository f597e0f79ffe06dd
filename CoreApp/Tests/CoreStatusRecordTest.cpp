/*
 * Pins down what callers may rely on when they read the status: the API server's state comes out
 * in the status's own numbers, a snapshot shows a change whole or not at all, and the ready-made
 * text equals a fresh encoding. The tests write through change() and setDiskFull() and read
 * through snapshot() and encodedSnapshot(), handing in the server's state at each read.
 */
#include "CoreStatusRecord.h"

#include "CoreLocalApi/CoreLocalApiServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

class CoreStatusRecordTest : public ::testing::Test
{
};

TEST_F (CoreStatusRecordTest, localApiReportsTheServersStateInTheStatusOwnTerms)
{
    CoreStatusRecord record;
    record.change ([] (auto& status) { status.account = "alice"; });
    // The states need not map one to one: idle and gaveUp both come out as 3, and the bare 7 is
    // expected to give 1, as listening does.
    for (const auto& [serverState, expected] : std::vector<std::pair<int, int>>{{CoreLocalApiServer::idle, 3},
                                                                                {CoreLocalApiServer::retrying, 2},
                                                                                {CoreLocalApiServer::listening, 1},
                                                                                {CoreLocalApiServer::gaveUp, 3},
                                                                                {7, 1}})
    {
        const auto status = record.snapshot (serverState);
        EXPECT_EQ (status.localApi, expected) << serverState;
        EXPECT_EQ (status.account, "alice");
    }
}

TEST_F (CoreStatusRecordTest, readersNeverSeeHalfAChange)
{
    // The message thread switches between two accounts while request threads take snapshots:
    // each snapshot must pair an account with its own server and sign-in state.
    const auto alice = juce::String::repeatedString ("alice", 200), bob = juce::String::repeatedString ("bob", 300);
    CoreStatusRecord record;
    // Must come before the readers start: they accept the two complete triples and nothing else,
    // so a snapshot of the new record would count as torn.
    record.change ([&] (auto& status) { status.account = alice, status.server = 1, status.authState = 1; });

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back (
            [&]
            {
                while (! stop)
                {
                    const auto status = record.snapshot (CoreLocalApiServer::listening);
                    const bool consistent = (status.account == alice && status.server == 1 && status.authState == 1) ||
                                            (status.account == bob && status.server == 2 && status.authState == 4);
                    torn += consistent ? 0 : 1;
                }
            });
    for (int i = 0; i < 20000; ++i)
        record.change (
            [&] (auto& status)
            {
                // Decided once, before the account is overwritten; asking again further down would
                // see the new account and pair bob with alice's numbers.
                const bool toBob = status.account == alice;
                status.account = toBob ? bob : alice;
                status.server = toBob ? 2 : 1;
                status.authState = toBob ? 4 : 1;
            });
    // The readers hold the test's locals by reference, so they are joined before it returns, and
    // the count is read when no thread can still add to it.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ (torn.load(), 0);
}

TEST_F (CoreStatusRecordTest, theKeptTextFollowsEveryChangeAndTheServersState)
{
    // The text is made once and handed out until the record or the API server's state changes;
    // each answer must still be the encoding of the record as it is then.
    CoreStatusRecord record;
    // The first request may have to make the text and the second can be answered from the kept
    // one, so both paths are compared with a fresh encoding.
    const auto expectCurrent = [&record] (int serverState, const char* what)
    {
        const auto expected = record.snapshot (serverState).encode();
        EXPECT_EQ (record.encodedSnapshot (serverState), expected) << what;
        EXPECT_EQ (record.encodedSnapshot (serverState), expected) << what << ", asked again";
    };
    expectCurrent (CoreLocalApiServer::listening, "a new record");
    record.change ([] (auto& status) { status.account = "alice", status.authState = 1; });
    expectCurrent (CoreLocalApiServer::listening, "after a change");
    // No change() comes before this call: the server's state alone must be enough to replace the
    // kept text.
    expectCurrent (CoreLocalApiServer::retrying, "after the server's state changed");
    record.change ([] (auto& status) { status.features.push_back ({"stems", false, "no splitter"}); });
    expectCurrent (CoreLocalApiServer::retrying, "after a feature was added");
    EXPECT_TRUE (record.encodedSnapshot (CoreLocalApiServer::retrying).contains ("no splitter"));

    // A full disk shows in the kept text at once, and goes again once there is room.
    record.setDiskFull (true);
    expectCurrent (CoreLocalApiServer::retrying, "while the disk is full");
    EXPECT_TRUE (record.encodedSnapshot (CoreLocalApiServer::retrying).contains ("diskFull=\"1\""));
    record.setDiskFull (false);
    expectCurrent (CoreLocalApiServer::retrying, "once there is room");
    // With room on the disk the attribute is left out altogether, not written as 0.
    EXPECT_FALSE (record.encodedSnapshot (CoreLocalApiServer::retrying).contains ("diskFull"));
}
