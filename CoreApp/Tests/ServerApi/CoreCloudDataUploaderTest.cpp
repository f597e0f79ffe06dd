// Uploads of one file's content against the development cloud, with scripted answers where
// a server fault is needed; what went out is read from the server's recorder.
#include "ServerApi/CoreCloudDataUploader.h"

#include "CloudApiTestFixture.h"
#include "FastSHA256.h"

#include <regex>

namespace
{
// Calls the uploader directly, so each result is complete when the call returns. An upload takes
// three requests: presign, PUT of the bytes, complete. The failedStep of a result numbers them 1
// to 3, and 0 means that no request failed, which covers success but also a missing file or a
// presign answer that can't be used.
class CoreCloudDataUploaderTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        signInAsFixtureAccount (api);
    }

    /** Method and path of every API request since the last clear. */
    std::vector<std::string> apiRequests() const
    {
        std::vector<std::string> found;
        // The storage PUT is served on the API port too, so it shows up in this list between the
        // presign and the complete.
        for (auto& request : server.getRecordedRequests())
            if (request.port == devcloud::Port::api)
                found.push_back (request.method + " " + request.path);
        return found;
    }

    static std::string presignPath() { return "/api/cloud_data/presign.xml"; }
    static std::string completePath (const juce::String& sha)
    {
        return "/api/cloud_data/" + sha.toStdString() + "/complete.xml";
    }
    // Storage and complete paths are both built from the content's hash, so a test can work them
    // out before anything is uploaded.
    static std::string storagePath (const juce::String& sha)
    {
        return devcloud::DevCloudStorage::uploadPathPrefix + sha.toStdString();
    }

    CoreApi api;
    CoreCloudDataUploader uploader{api};
};
} // namespace

TEST_F (CoreCloudDataUploaderTest, newContentIsPresignedPutAndCompletedAndHeldContentOnlyPresigned)
{
    // Four letters repeated 30 times give 120 bytes, the size expected in the presign and in the
    // log line.
    const auto file = writeFile ("kick.wav", juce::String::repeatedString ("kick", 30));
    const auto sha = tkf::FastSHA256 (file).toHexString();

    const auto first = uploader.ensureUploaded (file, {});
    EXPECT_EQ (first.outcome, ServerOutcome::completed) << first.message;
    EXPECT_EQ (first.sha, sha);
    EXPECT_EQ (first.failedStep, 0);
    EXPECT_EQ (first.message, "");
    EXPECT_EQ (apiRequests(), (std::vector<std::string>{"POST " + presignPath(), "PUT " + storagePath (sha),
                                                        "POST " + completePath (sha)}));
    EXPECT_EQ (juce::File (server.getStorage().storedFile (sha.toStdString())).loadFileAsString(),
               file.loadFileAsString());
    // The presign is the first request of an upload, so the front entry is the one that describes
    // the file to the server.
    const auto presign = server.getRecordedRequests().front();
    EXPECT_EQ (presign.parameter ("fingerprint"), sha.toStdString());
    EXPECT_EQ (presign.parameter ("original_filename"), "kick.wav");
    EXPECT_EQ (presign.parameter ("size"), "120");
    EXPECT_TRUE (coreLog.takeLines().contains ("INFO CloudDataUploader: uploaded kick.wav (120 bytes) as " + sha));

    // Cleared so that the count below covers the second run alone: one presign, whose answer makes
    // the PUT and the complete needless. The result still carries the sha.
    server.clearRecordedRequests();
    const auto again = uploader.ensureUploaded (file, {});
    EXPECT_EQ (again.outcome, ServerOutcome::completed);
    EXPECT_EQ (again.sha, sha);
    EXPECT_EQ (apiRequests().size(), 1u) << "the server already holds it";
    EXPECT_TRUE (coreLog.takeLines().contains ("INFO CloudDataUploader: server already has " + sha +
                                               " (kick.wav) - upload skipped"));
}

TEST_F (CoreCloudDataUploaderTest, theContentTypeFollowsTheExtensionUnlessTheCallerGivesOne)
{
    struct Case
    {
        const char* name;
        const char* given;
        const char* sent;
    };
    // The extension is matched without regard to case, an unknown or absent one falls back to the
    // generic binary type, and a type from the caller wins even where the extension is known, as
    // for h.wav.
    const Case cases[] = {
        {"a.WAV", "", "audio/x-wav"},
        {"b.ogg", "", "audio/ogg"},
        {"c.Mp3", "", "audio/mpeg"},
        {"d.flac", "", "audio/flac"},
        {"e.aif", "", "audio/aiff"},
        {"f.AIFF", "", "audio/aiff"},
        {"noextension", "", "application/octet-stream"},
        {"g.txt", "", "application/octet-stream"},
        {"h.wav", "audio/custom", "audio/custom"},
    };
    for (const auto& c : cases)
    {
        server.clearRecordedRequests();
        // The name is part of the content, so each case has a hash of its own. With equal content
        // the server would already hold the second file, and only one of the three requests would
        // be made.
        const auto file = writeFile (c.name, juce::String ("content of ") + c.name);
        const auto result = uploader.ensureUploaded (file, c.given);
        EXPECT_EQ (result.outcome, ServerOutcome::completed) << c.name << ": " << result.message;
        const auto requests = server.getRecordedRequests();
        // An ASSERT, because the lines below index into the list.
        ASSERT_EQ (requests.size(), 3u) << c.name;
        // The type goes out twice, as a presign parameter and as the PUT's header, and the two
        // have to agree because the upload URL is signed for that type.
        EXPECT_EQ (requests[0].parameter ("content_type"), c.sent) << c.name;
        EXPECT_EQ (requests[1].header ("Content-Type"), c.sent) << c.name << ": the PUT carries the signed type";
    }
}

TEST_F (CoreCloudDataUploaderTest, eachFailedStepGivesItsOutcomeStepStatusAndMessage)
{
    const auto file = writeFile ("take.wav", "take bytes");
    const auto sha = tkf::FastSHA256 (file).toHexString();
    // Builds a presign answer that demands an upload to this server's own storage path, so the PUT
    // that follows meets the scripted answer for that path. Only the method varies.
    const auto presignReplyWith = [&] (const std::string& method)
    {
        return answer (200, "<?xml version=\"1.0\"?><cloud_data><upload_required>true</upload_required>"
                            "<upload_url>" +
                                server.getBaseUrl (devcloud::Port::api) + storagePath (sha) +
                                "</upload_url><http_method>" + method + "</http_method></cloud_data>");
    };
    devcloud::ScriptedAnswer cut = answer (200, std::string (100000, 'n'));
    // The body breaks off after 60000 of its 100000 bytes. The uploader then reports a connection
    // error with status 0, although the answer began as a 200.
    cut.cutAfterBytes = 60000;

    struct Case
    {
        const char* what;
        std::function<void()> script;
        ServerOutcome outcome;
        int step, status;
        std::string message; // a regular expression
        std::vector<std::string> requests;
    };
    // The cases go through the steps in order, and each scripts the paths it reaches, replacing
    // what an earlier case left there. A 500 is postponed while a 403 is rejected. An unsupported
    // method counts as step 0 with status 0, since the presign request itself succeeded.
    const std::vector<Case> cases{
        {"presign refused",
         [&] { server.setScriptedAnswer (devcloud::Port::api, presignPath(), answer (500, "")); },
         ServerOutcome::postponed,
         1,
         500,
         "presign: postponed, HTTP 500",
         {"POST " + presignPath()}},
        {"method POST",
         [&] { server.setScriptedAnswer (devcloud::Port::api, presignPath(), presignReplyWith ("POST")); },
         ServerOutcome::rejected,
         0,
         0,
         "presign asked for unsupported method POST",
         {"POST " + presignPath()}},
        {"PUT 403",
         [&]
         {
             server.setScriptedAnswer (devcloud::Port::api, presignPath(), presignReplyWith ("PUT"));
             // The text inside the Message element of the error body ends up in the result's
             // message.
             server.setScriptedAnswer (devcloud::Port::api, storagePath (sha),
                                       answer (403, "<Error><Message>Expired</Message></Error>"));
         },
         ServerOutcome::rejected,
         2,
         403,
         "S3 PUT: rejected, HTTP 403: Expired after [0-9]+ ms",
         {"POST " + presignPath(), "PUT " + storagePath (sha)}},
        {"complete cut",
         [&]
         {
             // An empty method is taken as PUT, as the expected requests of this case show.
             server.setScriptedAnswer (devcloud::Port::api, presignPath(), presignReplyWith (""));
             server.setScriptedAnswer (devcloud::Port::api, storagePath (sha), answer (200, ""));
             server.setScriptedAnswer (devcloud::Port::api, completePath (sha), cut);
         },
         ServerOutcome::connectionError,
         3,
         0,
         "complete: connectionError, HTTP 0",
         {"POST " + presignPath(), "PUT " + storagePath (sha), "POST " + completePath (sha)}},
    };
    for (const auto& c : cases)
    {
        server.clearRecordedRequests();
        c.script();
        const auto result = uploader.ensureUploaded (file, {});
        EXPECT_EQ (result.outcome, c.outcome) << c.what;
        EXPECT_EQ (result.failedStep, c.step) << c.what;
        EXPECT_EQ (result.httpStatus, c.status) << c.what;
        // No sha is given on failure, even after the PUT, so a caller can't mistake a
        // half-finished upload for stored content.
        EXPECT_EQ (result.sha, "") << c.what;
        // The pattern has to match the whole message; it is a pattern because the PUT's message
        // ends in a measured time.
        EXPECT_TRUE (std::regex_match (result.message.toStdString(), std::regex (c.message)))
            << c.what << ": " << result.message;
        // Each list ends at the step that failed: nothing after it is tried, and the failed
        // request is not repeated.
        EXPECT_EQ (apiRequests(), c.requests) << c.what;
        EXPECT_TRUE (coreLog.takeLines().joinIntoString ("\n").contains ("WARN CloudDataUploader: ")) << c.what;
    }
}

TEST_F (CoreCloudDataUploaderTest, aMissingFileIsRejectedWithoutARequest)
{
    const auto missing = environment.getTemporaryFolder().getChildFile ("gone.wav");
    const auto result = uploader.ensureUploaded (missing, {});
    EXPECT_EQ (result.outcome, ServerOutcome::rejected);
    // The file is checked before the first step, so no step number applies.
    EXPECT_EQ (result.failedStep, 0);
    EXPECT_EQ (result.message, "local file not found");
    EXPECT_TRUE (apiRequests().empty());
    EXPECT_TRUE (coreLog.takeLines().contains ("WARN CloudDataUploader: file not found: " + missing.getFullPathName()));
}

TEST (CoreCloudDataUploaderNames, failuresAreDescribedByOutcomeNameStatusAndMessage)
{
    EXPECT_EQ (CoreCloudDataUploader::describeFailure (ServerOutcome::rejected, 403, "Expired"),
               "rejected, HTTP 403: Expired");
    // With an empty message the colon is left out as well.
    EXPECT_EQ (CoreCloudDataUploader::describeFailure (ServerOutcome::cancelled, 998, ""), "cancelled, HTTP 998");
    // A value without a name still gives a printable word.
    EXPECT_EQ (CoreCloudDataUploader::outcomeName ((ServerOutcome) 7), "Unknown");
}
