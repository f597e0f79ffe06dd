// The upload routes over the real upload jobs, whose context has no cloud client: a job that
// runs fails with "Server API not available", which is enough to follow a job's states here.
// Uploads against the development cloud are tested with the jobs themselves.
#include "ServerApi/CoreCloudDataUploadJobs.h"
#include "Support/RouteCase.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace svtest;

namespace
{
const juce::String upload ("/api/v1/clouddata/upload");
const juce::String uploadState ("/api/v1/clouddata/uploadState");

// Gives the exact text of a reply, line breaks included, so a change in the JSON layout shows up
// as a failure.
juce::String stateJson (const juce::String& state)
{
    return "{\n\"state\": \"" + state + "\"\n}";
}

// Text in extra follows the path directly and has to start with its own comma. Nothing is escaped.
juce::String pathBody (const juce::String& path, const juce::String& extra = {})
{
    return "{\"path\": \"" + path + "\"" + extra + "}";
}
} // namespace

class CoreLocalApiCloudDataHandlersTest : public ::testing::Test
{
protected:
    juce::File folder() const { return api.world.environment.getTemporaryFolder().getFolder(); }

    // A few bytes of text are enough, as the job fails before the content matters. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    juce::File writeFile (const juce::String& name) const
    {
        const auto file = folder().getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("RIFF take"));
        return file;
    }

    /** Waits for the job of the path to leave "uploading" and gives its state route reply. */
    juce::String settledState (const juce::String& path, const juce::String& query = {})
    {
        // The path is escaped as a query value; query is added as it stands and must start with
        // "&".
        const auto url = uploadState + "?path=" + juce::URL::addEscapeChars (path, true) + query;
        // Up to 500 tries with 10 ms between them, so a stuck job is given up after about five
        // seconds.
        for (int i = 0; i < 500; ++i)
        {
            const auto reply = api.send ("GET", url);
            // Any reply without "uploading" ends the wait, "unknown" and error replies included,
            // so the caller must compare the whole text.
            if (! reply.body.contains ("uploading"))
                return reply.body;
            juce::Thread::sleep (10);
        }
        // Matches no expected reply, so a job that never ends fails the caller's comparison
        // instead of hanging the test.
        return "still uploading";
    }

    CoreLocalApiTestRoutes api;
};

TEST_F (CoreLocalApiCloudDataHandlersTest, requestsThatNameNoRegularFileAreRefused)
{
    // Opening a pipe that has no writer would block the reader, so the route has to refuse it by
    // its type.
    const auto fifo = folder().getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // The link shows that the type check follows links to their target.
    const auto linkToFifo = folder().getChildFile ("link-to-pipe.wav");
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));
    const auto subfolder = folder().getChildFile ("Takes");
    ASSERT_TRUE (subfolder.createDirectory());

    // The method is checked first, so a GET with a good body still gives 405. A missing or
    // relative path gives 400, anything but an existing regular file 404, and a body that is not
    // JSON or whose path is not text 500. The state route is milder: a relative path is simply
    // "unknown".
    const RouteCase cases[] = {
        {"GET", upload, pathBody (writeFile ("a.wav").getFullPathName()), 405, "Method not allowed"},
        {"PUT", upload, {}, 405, "Method not allowed"},
        {"POST", upload, {}, 400, "Missing or non-absolute path"},
        {"POST", upload, "{}", 400, "Missing or non-absolute path"},
        {"POST", upload, "[1, 2]", 400, "Missing or non-absolute path"},
        {"POST", upload, pathBody ("takes/a.wav"), 400, "Missing or non-absolute path"},
        {"POST", upload, pathBody (subfolder.getFullPathName()), 404, "File not found"},
        {"POST", upload, pathBody (folder().getChildFile ("gone.wav").getFullPathName()), 404, "File not found"},
        {"POST", upload, pathBody (fifo.getFullPathName()), 404, "File not found"},
        {"POST", upload, pathBody (linkToFifo.getFullPathName()), 404, "File not found"},
        {"POST", upload, pathBody ("/dev/zero"), 404, "File not found"},
        {"POST", upload, "not json", 500, "Internal error"},
        {"POST", upload, "{\"path\": 5}", 500, "Internal error"},
        {"POST", uploadState + "?path=/x.wav", {}, 405, "Method not allowed"},
        {"GET", uploadState, {}, 400, "Missing 'path' parameter"},
        {"GET", uploadState + "?path=/never/uploaded.wav", {}, 200, stateJson ("unknown")},
        {"GET", uploadState + "?path=relative.wav", {}, 200, stateJson ("unknown")},
    };
    for (const auto& c : cases)
        expectRouteCase (api, c);
    EXPECT_EQ (api.send ("POST", upload, "{}").status, 400) << "nothing was queued meanwhile";
}

TEST_F (CoreLocalApiCloudDataHandlersTest, aJobGoesFromUploadingToItsEndAndEachKindHasItsOwn)
{
    const auto file = writeFile ("take.wav");
    const auto path = file.getFullPathName();
    // The reply says "uploading" although the job is bound to fail: the route answers without
    // waiting for the outcome.
    expectRouteCase (api, {"POST", upload, pathBody (path), 200, stateJson ("uploading")});
    const auto failed = "{\n\"message\": \"Server API not available\",\n\"state\": \"failed\"\n}";
    EXPECT_EQ (settledState (path), failed);
    // Jobs are told apart by path and kind. The upload above did not ask for "zezevaruMatchable",
    // so the other kind has no state yet.
    EXPECT_EQ (settledState (path, "&zezevaruMatchable=1"), stateJson ("unknown")) << "another job";
    EXPECT_EQ (settledState (path, "&zezevaruMatchable=true"), failed) << "only \"1\" selects the other job";

    // A failed job starts again; a symbolic link to a regular file is accepted.
    const auto link = folder().getChildFile ("link.wav");
    ASSERT_TRUE (file.createSymbolicLink (link, true));
    // The first job has settled by now, so "uploading" in reply to the same path means a new run
    // and not the old one. The last body starts the other kind of job for the same file.
    for (const auto& body : {pathBody (path), pathBody (link.getFullPathName()),
                             pathBody (path, ", \"zezevaruMatchable\": true, \"contentType\": \"audio/x\"")})
        expectRouteCase (api, {"POST", upload, body, 200, stateJson ("uploading")});
    // Was "unknown" before the loop, so this state can only come from the last body.
    EXPECT_EQ (settledState (path, "&zezevaruMatchable=1"), failed);
}

TEST_F (CoreLocalApiCloudDataHandlersTest, afterShutdownEveryRequestFailsAndStatesStayReadable)
{
    const auto path = writeFile ("take.wav").getFullPathName();
    ASSERT_EQ (api.send ("POST", upload, pathBody (path)).status, 200);
    // Waits for the end before the shutdown, so the state compared later is a settled one.
    const auto before = settledState (path);

    api.services.getCloudDataUploadJobs().shutdown();
    // The refusal is a normal 200 reply with the failure in its body, so a client has to read the
    // state and not just the status.
    expectRouteCase (api, {"POST", upload, pathBody (path), 200,
                           "{\n\"message\": \"Core is shutting down\",\n\"state\": \"failed\"\n}"});
    // The refused request must not overwrite the state the earlier job left behind.
    EXPECT_EQ (settledState (path), before);
}
