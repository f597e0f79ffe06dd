/*
 * Tests the life of the curl worker thread and how requests end when they are refused, blocked or
 * cancelled. The worker is shared through CurlSharedPtr and exists as long as a CurlManager or
 * CurlSharedPtr holds it, so each test takes a holder first. Requests then go through SvURL or
 * SvWebInputStream to the fixture's local server. Results are judged by the returned status, the
 * requests the server recorded and the lines in the network log.
 */
#include "Network/CurlWorkerThread.h"

#include "Helpers/LocalCloudFixture.h"
#include "Network/CurlManager.h"
#include "Network/CurlSharedPtr.h"
#include "Network/SvWebInputStream.h"

#include <dirent.h>
#include <fstream>
#include <thread>

using svtest::LocalCloudFixture;
using CurlWorkerThreadTest = LocalCloudFixture;

namespace
{
/** Threads of this process with the given name (from /proc). */
int countThreadsNamed (const std::string& name)
{
    // Linux keeps at most 15 characters of a thread's name, so callers must pass "CurlWorkerThrea"
    // for CurlWorkerThread.
    int count = 0;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            // A thread may end between the listing and this read; getline then fails and the entry
            // is skipped.
            if (std::getline (comm, text) && text == name)
                ++count;
        }
        closedir (dir);
    }
    return count;
}

// An answer that stalls before its first body byte, which keeps a transfer running until it is
// cancelled or the server releases it.
devcloud::ScriptedAnswer stall()
{
    devcloud::ScriptedAnswer a;
    a.body = "late";
    a.stallAfterBytes = 0;
    return a;
}

/** A request on a thread of its own that records its status when it returns. */
class RequestThread
{
public:
    explicit RequestThread (const juce::String& url)
        : thread (
              [this, url]
              {
                  // Stored before started, so the id is ready for removeConnectionsForThread as
                  // soon as the constructor returns.
                  id = juce::Thread::getCurrentThreadId();
                  started = true;
                  int code = 0;
                  SvURL (url).createInputStream (false, nullptr, nullptr, {}, 0, nullptr, &code);
                  // Stored before finished, so whoever sees finished also sees the final status.
                  status = code;
                  finished = true;
              })
    {
        while (! started)
            juce::Thread::sleep (1);
    }
    // Waits for the request to return, so a stalled one must be cancelled or released first.
    ~RequestThread() { thread.join(); }

    std::atomic<bool> started{false}, finished{false};
    std::atomic<int> status{-100};
    std::atomic<juce::Thread::ThreadID> id{nullptr};
    // Declared last because members are initialised in this order: the thread writes to the
    // atomics above as soon as it starts.
    std::thread thread;
};

// Checks every 10 ms and once more after the last sleep. Only the sleeps are counted, so the real
// wait can exceed timeoutMs.
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10)
    {
        if (condition())
            return true;
        juce::Thread::sleep (10);
    }
    return condition();
}
} // namespace

TEST_F (CurlWorkerThreadTest, OneWorkerLivesFromTheFirstHolderToTheLast)
{
    EXPECT_EQ (CurlSharedPtr::peek(), nullptr);
    {
        CurlManager manager;
        EXPECT_TRUE (manager.isReady());
        ASSERT_NE (CurlSharedPtr::peek(), nullptr);
        // The worker names its system thread when it starts running.
        EXPECT_TRUE (waitFor ([] { return countThreadsNamed ("CurlWorkerThrea") == 1; }));

        const auto address = script ("/one", {});
        // Declared after manager and so destroyed before it, which joins the request threads while
        // the worker still exists.
        std::vector<std::unique_ptr<RequestThread>> requests;
        for (int i = 0; i < 4; ++i)
            requests.push_back (std::make_unique<RequestThread> (address));
        for (auto& r : requests)
            EXPECT_TRUE (waitFor ([&] { return r->finished.load(); }));
        for (auto& r : requests)
            EXPECT_EQ (r->status, 200);
        // Four requests from four threads were served without a second worker appearing.
        EXPECT_EQ (countThreadsNamed ("CurlWorkerThrea"), 1);
    }
    EXPECT_EQ (CurlSharedPtr::peek(), nullptr);
    // The system thread ends a moment after the framework reports it stopped.
    EXPECT_TRUE (waitFor ([] { return countThreadsNamed ("CurlWorkerThrea") == 0; }));
    EXPECT_EQ (networkLogLinesWith ("Curl worker thread stopped successfully.").size(), 1);
    EXPECT_EQ (networkLogLinesWith ("CurlManager stopping all network connections").size(), 1);
}

TEST_F (CurlWorkerThreadTest, ASecondWorkerStaysInert)
{
    const CurlSharedPtr holder;
    {
        // Built directly, past CurlSharedPtr, while holder keeps the real worker alive.
        CurlWorkerThread second;
        EXPECT_FALSE (second.hasMultiHandle());
        EXPECT_FALSE (second.isRunning());
    }
    EXPECT_EQ (networkLogLinesWith ("Error: trying to create multiple curl workers. This is bad!").size(), 1);
    ASSERT_NE (holder.get(), nullptr);
    // Neither the creation nor the end of the second worker may disturb the first, which still has
    // to serve a request.
    EXPECT_TRUE (holder->hasMultiHandle());
    EXPECT_NE (SvURL (script ("/after", {})).createInputStream (false), nullptr);
}

TEST_F (CurlWorkerThreadTest, BlockingRefusesNewRequestsWithoutTouchingTheNetwork)
{
    CurlManager manager;
    manager.cancelConnections (true);
    // Repeating the call must not log the blocking message again; one line is expected below.
    manager.cancelConnections (true);

    SvWebInputStream stream (SvURL (script ("/blocked", {})), false);
    // A true result does not mean success, so isError() must be asked as well. Code 7 is libcurl's
    // CURLE_COULDNT_CONNECT.
    EXPECT_TRUE (stream.connect());
    EXPECT_TRUE (stream.isError());
    EXPECT_EQ (stream.getTransferReport().curlCode, 7);
    EXPECT_EQ (SvURL (url ("/blocked")).createInputStream (false), nullptr);
    EXPECT_TRUE (server.getRecordedRequests().empty());
    EXPECT_EQ (networkLogLinesWith ("*** Blocking all new network connections ***").size(), 1);

    // Passing false lifts the block, and the same address answers again.
    manager.cancelConnections (false);
    EXPECT_NE (SvURL (url ("/blocked")).createInputStream (false), nullptr);
}

TEST_F (CurlWorkerThreadTest, CancellingEndsRunningTransfersWithTheCancelledStatus)
{
    CurlManager manager;
    const auto address = script ("/stall", stall());
    RequestThread first (address), second (address);
    // Both transfers must have reached the server, or the cancelling would not be tested on
    // running ones.
    ASSERT_TRUE (waitFor ([&] { return server.getRecordedRequests().size() == 2; }));

    manager.removeConnectionsForThread (first.id);
    EXPECT_TRUE (waitFor ([&] { return first.finished.load(); }));
    EXPECT_EQ (first.status, SvWebInputStream::statusCancelled);
    // Leaves time for a wrongly cancelled second request to finish and be noticed.
    juce::Thread::sleep (200);
    EXPECT_FALSE (second.finished);

    manager.removeConnectionsForThread (juce::Thread::getCurrentThreadId()); // starts nothing of its own
    juce::Thread::sleep (100);
    EXPECT_FALSE (second.finished);

    // Ends the transfers of all threads, here the remaining one, without blocking new requests.
    manager.cancelConnections (false);
    EXPECT_TRUE (waitFor ([&] { return second.finished.load(); }));
    EXPECT_EQ (second.status, SvWebInputStream::statusCancelled);
    server.releaseStalls();
}

TEST_F (CurlWorkerThreadTest, AHandleTheMultiHandleRefusesEndsAsAFailedTransfer)
{
    const CurlSharedPtr holder;
    CurlWorkerThread::setRefuseNewHandlesForTesting (true);
    // A value that differs from the expected 0, so the check shows that the call really wrote a
    // status.
    int status = -5;
    auto stream = SvURL (script ("/refused", {})).createInputStream (false, nullptr, nullptr, {}, 0, nullptr, &status);
    // The switch is static and would otherwise also affect requests made after this one.
    CurlWorkerThread::setRefuseNewHandlesForTesting (false);

    EXPECT_EQ (stream, nullptr);
    EXPECT_EQ (status, 0);
    EXPECT_EQ (networkLogLinesWith ("Error: failed to add CURL handle - ").size(), 1);
    EXPECT_TRUE (server.getRecordedRequests().empty());

    // The same refusal seen on the stream itself: connect() returns true, and the failure shows in
    // isError() and the curl code.
    SvWebInputStream direct (SvURL (url ("/refused")), false);
    CurlWorkerThread::setRefuseNewHandlesForTesting (true);
    EXPECT_TRUE (direct.connect());
    CurlWorkerThread::setRefuseNewHandlesForTesting (false);
    EXPECT_TRUE (direct.isError());
    EXPECT_EQ (direct.getTransferReport().curlCode, 7);
}
