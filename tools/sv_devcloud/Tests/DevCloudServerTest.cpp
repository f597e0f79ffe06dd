// Black-box tests of the sv_devcloud executable with the curl program, and of the in-process
// test seam.
#include "DevCloudServer.h"
#include "SvTestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The headers need not declare this POSIX variable; posix_spawn gets it so that the child has the
// test's environment.
extern char** environ;

namespace
{
/** The server executable on system-chosen ports, stopped at the end. */
class DevCloudProcess
{
public:
    /** @param launcher a command the server is started through, before its own arguments */
    explicit DevCloudProcess (std::vector<std::string> extraArguments = {}, std::vector<std::string> launcher = {})
    {
        // Under env, so that the server is started without DISPLAY, whatever the test has.
        std::vector<std::string> arguments = launcher;
        // Port 0 lets the system choose free ports, so tests can run side by side. The launcher
        // stands in front, so its program is what gets spawned and it receives the rest as
        // arguments.
        for (const auto* argument :
             {"/usr/bin/env", "-u", "DISPLAY", SV_DEVCLOUD_EXECUTABLE, "--web-port", "0", "--api-port", "0"})
            arguments.emplace_back (argument);
        arguments.insert (arguments.end(), extraArguments.begin(), extraArguments.end());
        // These pointers go into the strings of arguments, which must not change or be destroyed
        // before the spawn.
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        int fds[2];
        // On an early return pid stays -1 and both ports stay 0, which the tests catch by
        // asserting ports above 0.
        if (pipe (fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Standard output and standard error share the pipe, so firstLine holds either the line
        // with the ports or the first line of an error message.
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        // posix_spawn does not search PATH, so the first argument, from the launcher or from the
        // list above, has to be a full path.
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        // The parent's copy of the write end has to go, or the read below would not see the end of
        // the pipe when a server exits without printing a line.
        close (fds[1]);

        char c;
        // This blocks until the first newline or the child's end. Main prints the ports only after
        // a successful start, so once the constructor returns with ports set, the server is
        // listening. Reading single bytes stops exactly at the newline.
        while (read (fds[0], &c, 1) == 1 && c != '\n')
            firstLine += c;
        // Later output of the server meets a closed pipe; Main ignores SIGPIPE, so that does not
        // end it.
        close (fds[0]);
        // The line "web 40001 api 40002" sets 40001 and 40002; an error message does not match and
        // leaves both at 0.
        std::sscanf (firstLine.c_str(), "web %d api %d", &webPort, &apiPort);
    }

    ~DevCloudProcess()
    {
        // The functions below set pid to -1 once the process has been reaped. The test matters
        // because kill with -1 would signal every process the user may signal.
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, &exitStatus, 0);
        }
    }

    /** Whether the server ended within the deadline; it is killed when it did not. */
    bool endsWithin (std::chrono::seconds deadline)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end)
        {
            // WNOHANG makes waitpid return 0 at once while the server still runs, so the loop can
            // watch its deadline, looking every 10 ms.
            if (waitpid (pid, &exitStatus, WNOHANG) == pid)
            {
                pid = -1;
                return true;
            }
            usleep (10000);
        }
        // pid is kept here, so the destructor still reaps the killed process.
        kill (pid, SIGKILL);
        return false;
    }

    // Waits without a deadline, so it suits a server that ends by itself, such as one that refuses
    // its options. The result is the exit code, or -1 when a signal ended the process.
    int waitForExit()
    {
        waitpid (pid, &exitStatus, 0);
        pid = -1;
        return WIFEXITED (exitStatus) ? WEXITSTATUS (exitStatus) : -1;
    }

    std::string web (const std::string& path) const { return "http://127.0.0.1:" + std::to_string (webPort) + path; }
    std::string api (const std::string& path) const { return "http://127.0.0.1:" + std::to_string (apiPort) + path; }

    pid_t pid = -1;
    int exitStatus = 0, webPort = 0, apiPort = 0;
    std::string firstLine;
};

// A status of 0 means that no HTTP answer came: curl then prints 000, and a curl that could not be
// started leaves the default.
struct CurlResult
{
    int status = 0;
    juce::String body;
};

/** Runs the curl program; the last line of its output is the status. */
CurlResult runCurl (const juce::StringArray& arguments)
{
    // The -w format puts a newline before the status, so cutting at the last newline separates the
    // two even when the body has newlines of its own. The limit of 10 seconds keeps a hanging
    // server from hanging the test.
    juce::StringArray command{"env", "-u", "DISPLAY", "curl", "-s", "-m", "10", "-w", "\n%{http_code}"};
    command.addArray (arguments);
    juce::ChildProcess process;
    CurlResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return result;
    const auto output = process.readAllProcessOutput();
    result.status = output.fromLastOccurrenceOf ("\n", false, false).getIntValue();
    result.body = output.upToLastOccurrenceOf ("\n", false, false);
    return result;
}

// These have to match the account in the fixture, or the grants in the tests below are refused.
const juce::String fixtureUser = "dev@stemvault.test", fixturePassword = "local-dev-password";

CurlResult grant (const DevCloudProcess& server, const juce::String& grantType, const juce::String& password)
{
    // --data-urlencode encodes what follows the first equals sign, so the @ of the user name
    // arrives as %40 and is not taken for a file name.
    return runCurl ({"-X", "POST", "--data-urlencode", "grant_type=" + grantType, "--data-urlencode",
                     "username=" + fixtureUser, "--data-urlencode", "password=" + password, "--data-urlencode",
                     "sv_client_app_id=test", server.web ("/oauth/token")});
}

// An answer without the field, such as a refusal, gives an empty string, so a failed grant shows
// up later as a 401 instead of a crash.
juce::String tokenOf (const CurlResult& result)
{
    return juce::JSON::parse (result.body)["access_token"].toString();
}
} // namespace

TEST (DevCloudServer, TokenGrantFollowsTheOAuthRules)
{
    DevCloudProcess server;
    ASSERT_GT (server.webPort, 0) << server.firstLine;
    ASSERT_GT (server.apiPort, 0);

    const auto granted = grant (server, "password", fixturePassword);
    EXPECT_EQ (granted.status, 200) << granted.body;
    const auto token = tokenOf (granted);
    // 64 hex digits stand for 32 bytes.
    EXPECT_EQ (token.length(), 64);
    EXPECT_TRUE (token.containsOnly ("0123456789abcdef")) << token;
    EXPECT_GT ((int) juce::JSON::parse (granted.body)["expires_in"], 0);

    struct Case
    {
        const char* what;
        CurlResult result;
        int status;
    };
    // The requests run while this array is built, and the loop only compares, so one wrong status
    // does not hide the others. A known path with the wrong method is 405, while a path of the
    // other port is 404, as if it did not exist.
    const Case cases[] = {
        {"wrong password", grant (server, "password", "not-the-password"), 401},
        {"other grant", grant (server, "client_credentials", fixturePassword), 400},
        {"GET on the token endpoint", runCurl ({server.web ("/oauth/token")}), 405},
        {"token endpoint on the API port", runCurl ({"-d", "grant_type=password", server.api ("/oauth/token")}), 404},
        {"API route on the web port", runCurl ({server.web ("/api/me.xml")}), 404},
        {"unknown path", runCurl ({server.api ("/api/nothing.xml")}), 404},
        {"directory", runCurl ({server.web ("/")}), 404},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.result.status, c.status) << c.what << ": " << c.result.body;
}

TEST (DevCloudServer, AccountAndTagDocumentsNeedALiveToken)
{
    DevCloudProcess server;
    const auto token = tokenOf (grant (server, "password", fixturePassword));
    // The scheme word is Token. The last check of this test sends the same live token as Bearer
    // and expects 401.
    const auto auth = "Authorization: Token " + token;

    const auto me = runCurl ({"-H", auth, server.api ("/api/me.xml")});
    ASSERT_EQ (me.status, 200);
    const auto account = juce::parseXML (me.body);
    ASSERT_NE (account, nullptr) << me.body;
    EXPECT_EQ (account->getChildElementAllSubText ("user_name", {}), "Dev User");
    EXPECT_EQ (account->getChildElementAllSubText ("points_balance", {}), "1200");
    // 3221225472 bytes are 3 x 1024 x 1024 x 1024, so 3 GiB.
    EXPECT_EQ (account->getChildElementAllSubText ("storage_limit", {}), "3221225472");
    EXPECT_EQ (account->getChildElementAllSubText ("storage_used", {}), "0");

    const auto tags = runCurl ({"-H", auth, server.api ("/api/tags.xml")});
    ASSERT_EQ (tags.status, 200);
    const auto tagDocument = juce::parseXML (tags.body);
    ASSERT_NE (tagDocument, nullptr);
    EXPECT_GE (tagDocument->getNumChildElements(), 3);
    EXPECT_NE (tagDocument->getChildByName ("tag")->getChildByName ("uuid"), nullptr);

    EXPECT_EQ (runCurl ({server.api ("/api/me.xml")}).status, 401);
    // This value has the length and the digits of a token but was not granted, so the form alone
    // must not be enough.
    EXPECT_EQ (
        runCurl ({"-H", "Authorization: Token " + juce::String::repeatedString ("0", 64), server.api ("/api/me.xml")})
            .status,
        401);
    EXPECT_EQ (runCurl ({"-H", "Authorization: Bearer " + token, server.api ("/api/me.xml")}).status, 401);
}

TEST (DevCloudServer, AnExpiredTokenIsRefusedAndANewGrantWorks)
{
    svtest::TemporaryFolder folder;
    const auto account = folder.getChildFile ("account.txt");
    // The replacement depends on the exact text of the fixture's line. If that line were written
    // differently, the lifetime would stay 3600 seconds and the 401 below would not come.
    ASSERT_TRUE (
        account.replaceWithText (juce::File (SV_DEVCLOUD_FIXTURE)
                                     .getChildFile ("account.txt")
                                     .loadFileAsString()
                                     .replace ("token_lifetime_seconds = 3600", "token_lifetime_seconds = 1")));
    DevCloudProcess server ({"--account", account.getFullPathName().toStdString()});
    const auto first = tokenOf (grant (server, "password", fixturePassword));
    EXPECT_EQ (runCurl ({"-H", "Authorization: Token " + first, server.api ("/api/me.xml")}).status, 200);

    // 1100 ms is just past the lifetime of one second; the request before it has to arrive within
    // that second.
    juce::Thread::sleep (1100);
    EXPECT_EQ (runCurl ({"-H", "Authorization: Token " + first, server.api ("/api/me.xml")}).status, 401);
    const auto second = tokenOf (grant (server, "password", fixturePassword));
    // The new grant has to make a new token, not extend the expired one.
    EXPECT_NE (second, first);
    EXPECT_EQ (runCurl ({"-H", "Authorization: Token " + second, server.api ("/api/me.xml")}).status, 200);
}

TEST (DevCloudServer, ListensOnLoopbackOnlyAndRefusesOtherAddresses)
{
    // The refusal goes to standard error, which shares the pipe, so firstLine can be checked for
    // the address that is allowed.
    DevCloudProcess refused ({"--bind", "0.0.0.0"});
    EXPECT_NE (refused.waitForExit(), 0);
    EXPECT_NE (refused.firstLine.find ("127.0.0.1"), std::string::npos) << refused.firstLine;

    DevCloudProcess server;
    ASSERT_GT (server.webPort, 0);
    juce::Array<juce::IPAddress> addresses;
    // false leaves out IPv6 addresses, which would need brackets in the address built below.
    juce::IPAddress::findAllAddresses (addresses, false);
    for (const auto& address : addresses)
    {
        if (address.toString().startsWith ("127."))
            continue;
        const auto url = "http://" + address.toString() + ":" + juce::String (server.webPort) + "/oauth/token";
        // 0 means that nothing answered. Any HTTP status, even the 405 this path gives to a GET,
        // would show that the server listens on that address too.
        EXPECT_EQ (runCurl ({"--connect-timeout", "2", url}).status, 0) << url;
    }
}

TEST (DevCloudServer, AStopSignalAtOnceAfterTheStartLineEndsTheServer)
{
    // A signal that came between a check of a flag and the wait that follows it was lost, and
    // the server then waited for ever; a stop right after the start line is the likeliest moment.
    // The stops are spread over the first tens of microseconds after the line, where that moment lies.
    for (int run = 0; run < 30; ++run)
    {
        // The constructor returns as soon as it has read the start line, so the signal below can
        // follow closely.
        DevCloudProcess server;
        ASSERT_GT (server.webPort, 0) << server.firstLine;
        // The pause runs from 0 to 90 microseconds in steps of 10, and 30 runs try each step three
        // times; run 23, for example, waits 30.
        usleep ((useconds_t) (run % 10) * 10);
        kill (server.pid, SIGTERM);
        // A fatal assertion stops at the first hang, so a broken server costs one deadline of 30
        // seconds and not thirty of them.
        ASSERT_TRUE (server.endsWithin (std::chrono::seconds (30))) << "run " << run;
        // The exit has to be a normal one with code 0. A server killed by the default action of
        // SIGTERM would also end in time but fail here.
        EXPECT_TRUE (WIFEXITED (server.exitStatus) && WEXITSTATUS (server.exitStatus) == 0) << "run " << run;
    }
}

TEST (DevCloudServer, PortsTheSystemPicksAreNeverThoseOfTheCoresPluginApi)
{
    // In a network namespace of its own whose ephemeral range is 45756 to 45759, the plug-in
    // API's 45757 is the port the system hands a listener first.
    const std::vector<std::string> narrowRange{
        "/usr/bin/unshare", "-rn", "/bin/sh", "-c",
        "ip link set lo up && echo '45756 45759' > /proc/sys/net/ipv4/ip_local_port_range || "
        "{ echo 'no private range'; exit 3; }; exec \"$@\"",
        "sh"};
    for (int run = 0; run < 2; ++run)
    {
        // The shell takes the word sh after its script as its own name and the server's command
        // line as its arguments. The exec replaces the shell, so pid remains the process that the
        // destructor stops.
        DevCloudProcess server ({}, narrowRange);
        // The script prints this text when it may not set the port range; that says something
        // about the machine and nothing about the server, so the test is skipped.
        if (server.firstLine == "no private range")
            GTEST_SKIP() << "this machine gives no private network namespace with a range of its own";
        // The range has four ports, so without 45757 three are left for the two listeners; the
        // start has to succeed and not just avoid the port.
        ASSERT_GT (server.webPort, 0) << server.firstLine;
        ASSERT_GT (server.apiPort, 0) << server.firstLine;
        EXPECT_NE (server.webPort, 45757) << "run " << run;
        EXPECT_NE (server.apiPort, 45757) << "run " << run;
    }
}

TEST (DevCloudServer, ABadFixtureEndsTheStartNamingTheFile)
{
    svtest::TemporaryFolder folder;
    const auto account = folder.getChildFile ("account.txt");
    // The value lots is not a number. The message has to name both the file and the key, so that a
    // user can find the bad line.
    ASSERT_TRUE (account.replaceWithText ("username = a\npassword = b\npoints_balance = lots\n"));
    DevCloudProcess server ({"--account", account.getFullPathName().toStdString()});
    EXPECT_NE (server.waitForExit(), 0);
    EXPECT_NE (server.firstLine.find (account.getFullPathName().toStdString()), std::string::npos);
    EXPECT_NE (server.firstLine.find ("points_balance"), std::string::npos) << server.firstLine;
}

TEST (DevCloudServer, GarbageRequestsGet4xxAndTheServerKeepsServing)
{
    DevCloudProcess server;
    ASSERT_GT (server.webPort, 0);

    const char* garbage[] = {"\x01\x02\x03 nonsense\r\n\r\n", "GET\r\n\r\n",
                             "POST /oauth/token HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
                             "GET /../../etc/passwd HTTP/1.1\r\n\r\n"};
    // A raw socket is used because curl would not send requests as malformed as these. Each gets
    // its own connection, since the server may close it.
    for (const auto* request : garbage)
    {
        juce::StreamingSocket socket;
        ASSERT_TRUE (socket.connect ("127.0.0.1", server.webPort, 2000));
        socket.write (request, (int) std::strlen (request));
        char reply[64] = {};
        // false returns with the first bytes that arrive instead of waiting for all 63. The array
        // starts zeroed and one byte is held back, so the text is terminated.
        socket.read (reply, sizeof (reply) - 1, false);
        const juce::String text (reply);
        // In "HTTP/1.1 400" the character at index 9 is the first digit of the status. Closing the
        // connection without an answer is accepted as well.
        EXPECT_TRUE (text.isEmpty() || (text.startsWith ("HTTP/1.") && text[9] == '4')) << request << " -> " << text;
    }
    svtest::TemporaryFolder folder;
    const auto bodyFile = folder.getChildFile ("body");
    // 2 << 20 is 2097152, so with the field name the body is just over 2 MiB. It goes through a
    // file because an argument of that length would exceed the system's limit.
    ASSERT_TRUE (bodyFile.replaceWithText ("grant_type=" + juce::String::repeatedString ("x", 2 << 20)));
    const auto large = runCurl ({"-X", "POST", "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary",
                                 "@" + bodyFile.getFullPathName(), server.web ("/oauth/token")});
    EXPECT_EQ (large.status, 413);
    // An ordinary grant at the end shows that none of the bad requests stopped the server.
    EXPECT_EQ (grant (server, "password", fixturePassword).status, 200);
}

TEST (DevCloudServerSeam, RecordsTheTokenRequestsFieldsInOrderAndRevokesTokens)
{
    // The server runs inside the test's process here, so its recorded requests and issued tokens
    // can be read directly.
    devcloud::DevCloudServer server;
    auto options = devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE);
    ASSERT_EQ (server.start (options), "");

    const auto web = juce::String (server.getBaseUrl (devcloud::Port::web));
    const auto api = juce::String (server.getBaseUrl (devcloud::Port::api));
    const auto reply = runCurl ({"-d",
                                 "grant_type=password&username=dev%40stemvault.test&password=local-dev-password"
                                 "&sv_client_app_id=id1&sv_client_app_name=box&sv_client_app_version=8.0",
                                 web + "/oauth/token"});
    ASSERT_EQ (reply.status, 200);

    const auto requests = server.getRecordedRequests();
    // The records are taken before any further request is sent, so the grant has to be the only
    // one.
    ASSERT_EQ (requests.size(), 1u);
    const devcloud::Pairs expected{{"grant_type", "password"},         {"username", "dev@stemvault.test"},
                                   {"password", "local-dev-password"}, {"sv_client_app_id", "id1"},
                                   {"sv_client_app_name", "box"},      {"sv_client_app_version", "8.0"}};
    // Pairs are compared as a list, so the order of the fields counts too, and %40 has to be
    // recorded as the decoded @.
    EXPECT_EQ (requests[0].formParameters, expected);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].path, "/oauth/token");

    const auto token = tokenOf (reply);
    ASSERT_EQ (server.getIssuedTokens(), std::vector<std::string>{token.toStdString()});
    EXPECT_EQ (runCurl ({"-H", "Authorization: Token " + token, api + "/api/tags.xml"}).status, 200);
    // The same request is sent before and after the revocation, so the change from 200 to 401 can
    // only come from it.
    server.revokeToken (token.toStdString());
    EXPECT_EQ (runCurl ({"-H", "Authorization: Token " + token, api + "/api/tags.xml"}).status, 401);
}

TEST (DevCloudServer, CollectionPicturesAreMadeAtBuildTimeAndServedWithoutAToken)
{
    DevCloudProcess server;
    ASSERT_GT (server.webPort, 0) << server.firstLine;

    // Every picture a fixture collection names is served, a JPEG of the listed size.
    const auto collections = juce::parseXML (juce::File (SV_DEVCLOUD_FIXTURE).getChildFile ("collections.xml"));
    ASSERT_NE (collections, nullptr);
    // Counts the pictures checked: with no collections in the fixture the loop would check
    // nothing, and the expectation of at least two then fails.
    int named = 0;
    for (auto* collection : collections->getChildWithTagNameIterator ("collection"))
    {
        const auto path = collection->getChildElementAllSubText ("image_url", {});
        ASSERT_TRUE (path.startsWith ("/pictures/")) << path;
        // -o sends the picture's bytes to /dev/null, so the output read back is just the status.
        const auto picture = runCurl ({"-o", "/dev/null", server.web (path.toStdString())});
        EXPECT_EQ (picture.status, 200) << path;
        ++named;
    }
    EXPECT_GE (named, 2);

    const auto file = juce::File (SV_DEVCLOUD_PICTURES).getChildFile ("collection-teal.jpg");
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 4u);
    // A JPEG file starts with the marker bytes ff d8, so this shows that the content fits the
    // file's name.
    EXPECT_EQ ((unsigned char) bytes[0], 0xff);
    EXPECT_EQ ((unsigned char) bytes[1], 0xd8);

    struct Case
    {
        const char* path;
        int status;
    };
    // The third path climbs out of the folder openly and the fourth with ../ percent-encoded as
    // %2e%2e%2f; both have to look like a missing picture. The bare folder is not listed either.
    const Case cases[] = {
        {"/pictures/collection-teal.jpg", 200},
        {"/pictures/missing.jpg", 404},
        {"/pictures/../fixture/account.txt", 404},
        {"/pictures/%2e%2e%2faccount.txt", 404},
        {"/pictures/", 404},
    };
    for (const auto& c : cases)
        EXPECT_EQ (runCurl ({"-o", "/dev/null", "--path-as-is", server.web (c.path)}).status, c.status) << c.path;
    EXPECT_EQ (runCurl ({"-o", "/dev/null", server.api ("/pictures/collection-teal.jpg")}).status, 404);

    // Product covers, revalidated by their modification time.
    const auto cover = server.web ("/cloud/covers/101.png");
    // A time later than the file gives 304 and an earlier one gives 200. A date that cannot be
    // read is ignored, so the cover is sent in full.
    const std::pair<const char*, int> revalidations[] = {
        {nullptr, 200},
        {"If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT", 304},
        {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT", 200},
        {"If-Modified-Since: not a date", 200},
    };
    for (const auto& [header, status] : revalidations)
    {
        juce::StringArray arguments{"-o", "/dev/null"};
        if (header != nullptr)
            arguments.addArray (juce::StringArray{"-H", header});
        arguments.add (cover);
        EXPECT_EQ (runCurl (arguments).status, status) << (header != nullptr ? header : "no header");
    }
    EXPECT_EQ (runCurl ({"-o", "/dev/null", server.web ("/cloud/covers/999.png")}).status, 404);
}

TEST (DevCloudServer, PreviewsAreOggVorbisEncodedAtBuildTimeAndServedWithoutAToken)
{
    DevCloudProcess server;
    ASSERT_GT (server.webPort, 0) << server.firstLine;
    // createTempFile only chooses an unused name; the folder itself is made on the next line.
    const auto folder = juce::File::createTempFile ("previews");
    ASSERT_TRUE (folder.createDirectory());

    // A fixture item's previews decode as Vorbis; the noised one is a different sound.
    juce::OggVorbisAudioFormat ogg;
    std::vector<float> firstSamples;
    // The plain and the noised name of one item, as the preview generator writes them at build
    // time.
    for (const char* name :
         {"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01.ogg", "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01_noised.ogg"})
    {
        const auto file = folder.getChildFile (name);
        const auto result =
            runCurl ({"-o", file.getFullPathName(), server.web (std::string ("/cloud/previews/") + name)});
        ASSERT_EQ (result.status, 200) << name;
        // The reader takes over the stream, and true deletes it if the file is not Vorbis, so the
        // release leaks nothing.
        std::unique_ptr<juce::AudioFormatReader> reader (
            ogg.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << name;
        // Lengths from 2105 to 2305 samples pass, so the encoded file need not match the source to
        // the sample.
        EXPECT_NEAR ((double) reader->lengthInSamples, 2205.0, 100.0);
        juce::AudioBuffer<float> buffer (1, 512);
        ASSERT_TRUE (reader->read (&buffer, 0, 512, 0, true, false));
        // One loudness figure for the first 512 samples stands for the sound. Two different
        // figures prove that the two previews differ.
        firstSamples.push_back (buffer.getRMSLevel (0, 0, 512));
    }
    EXPECT_NE (firstSamples[0], firstSamples[1]);

    // A series item has no encoded preview; it is served as its audio in one Ogg page.
    const auto seriesFile = folder.getChildFile ("series.ogg");
    const auto series = runCurl (
        {"-o", seriesFile.getFullPathName(), server.web ("/cloud/previews/5e71e500-0000-4000-8000-000000000001.ogg")});
    EXPECT_EQ (series.status, 200);
    // Every Ogg page begins with the letters OggS, so this checks the container and not whether
    // the sound decodes.
    EXPECT_TRUE (seriesFile.loadFileAsString().startsWith ("OggS"));
    EXPECT_TRUE (
        juce::File (SV_DEVCLOUD_MEDIA).getChildFile ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f02_noised.ogg").existsAsFile());
    folder.deleteRecursively();
}

// The account state behind the REST routes: writes show in later reads, a restart starts
// from the fixture again, every route wants the token, and storage takes only signed PUTs.
TEST (DevCloudServer, RestRoutesChangeTheStateUntilTheServerRestarts)
{
    const juce::String tag = "5b0e6a1c-0000-4000-8000-0000000000aa";
    {
        // The inner scope ends this process before the second one starts, so the tag can only be
        // found again if the state outlived the server.
        DevCloudProcess server;
        const auto auth = "Authorization: Token " + tokenOf (grant (server, "password", fixturePassword));
        // The field x means nothing to these routes; 401 shows that the missing token is reported
        // before the fields are looked at.
        for (const auto& route : {"/api/tags.xml", "/api/cloud_items.xml", "/api/collections", "/api/shop/buy.xml",
                                  "/api/cloud_data/presign.xml"})
            EXPECT_EQ (runCurl ({"-X", "POST", "-d", "x=1", server.api (route)}).status, 401) << route;

        EXPECT_EQ (
            runCurl ({"-H", auth, "-d", "tag[name]=Risers", "-d", "tag[uuid]=" + tag, server.api ("/api/tags.xml")})
                .status,
            200);
        EXPECT_TRUE (runCurl ({"-H", auth, server.api ("/api/tags.xml")}).body.contains ("<name>Risers</name>"));
        // This tag comes from the fixture. A live token is sent, so the refusal is about the tag
        // and not about access.
        EXPECT_EQ (
            runCurl ({"-H", auth, "-X", "DELETE", server.api ("/api/tags/6aad71a4-ef45-515c-8417-c6e3a761dea8.xml")})
                .status,
            422)
            << "read-only tags stay";

        // A parent that does not exist has to be refused with a message, or the item would hang
        // outside the folder tree.
        const auto orphan = runCurl ({"-H", auth, "-d", "cloud_item[uuid]=x1", "-d", "cloud_item[directory]=0", "-d",
                                      "cloud_item[parent_uuid]=nowhere", server.api ("/api/cloud_items.xml")});
        EXPECT_EQ (orphan.status, 422);
        EXPECT_TRUE (orphan.body.contains ("<message>")) << orphan.body;
    }
    DevCloudProcess restarted;
    // The new process needs its own grant before it can be asked for its tags.
    const auto auth = "Authorization: Token " + tokenOf (grant (restarted, "password", fixturePassword));
    EXPECT_FALSE (runCurl ({"-H", auth, restarted.api ("/api/tags.xml")}).body.contains ("Risers"));
}

TEST (DevCloudServerSeam, StorageTakesOnlyTheSignedPutWithinItsExpiry)
{
    devcloud::DevCloudServer server;
    ASSERT_EQ (server.start (devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE)), "");
    const auto web = juce::String (server.getBaseUrl (devcloud::Port::web));
    const auto token = tokenOf (runCurl ({"-d", "grant_type=password", "--data-urlencode", "username=" + fixtureUser,
                                          "--data-urlencode", "password=" + fixturePassword, web + "/oauth/token"}));
    const auto auth = "Authorization: Token " + token;
    const auto api = juce::String (server.getBaseUrl (devcloud::Port::api));

    // The SHA-256 of "abc".
    const juce::String fingerprint = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const auto presign = runCurl ({"-H", auth, "-d", "fingerprint=" + fingerprint, "-d", "content_type=text/plain",
                                   api + "/api/cloud_data/presign.xml"});
    ASSERT_EQ (presign.status, 200);
    const auto url = juce::parseXML (presign.body)->getChildElementAllSubText ("upload_url", {});
    ASSERT_TRUE (url.startsWith (api + "/storage/cloud_data/" + fingerprint + "?expires=")) << url;

    // No Authorization header is sent: the signature in the address is what admits the bytes.
    auto put = [] (const juce::String& address, const juce::String& type) {
        return runCurl ({"-X", "PUT", "-H", "Content-Type: " + type, "--data-binary", "abc", address}).status;
    };
    // The refused attempts come before the good one, and each alters one thing, so every 403 has a
    // single cause.
    EXPECT_EQ (put (url, "text/html"), 403) << "the content type is signed";
    // The replacement puts a 1 in front of the number, as 900 would become 1900. The address then
    // expires later, not earlier, so the 403 comes from the signature and not from the clock.
    EXPECT_EQ (put (url.replace ("expires=", "expires=1"), "text/plain"), 403) << "so is the expiry";
    EXPECT_EQ (put (url.upToFirstOccurrenceOf ("&signature=", false, false) +
                        "&signature=" + juce::String::repeatedString ("0", 64),
                    "text/plain"),
               403);
    EXPECT_EQ (put (url, "text/plain"), 200);
    // Completion has to follow the PUT, since it compares the hash of the received bytes with the
    // fingerprint.
    EXPECT_EQ (runCurl ({"-H", auth, "-X", "POST", api + "/api/cloud_data/" + fingerprint + "/complete.xml"}).status,
               200);
    EXPECT_TRUE (server.getStorage().holds (fingerprint.toStdString()));
    // Once the bytes are held, a new presign tells the client that it need not send them again.
    EXPECT_TRUE (runCurl ({"-H", auth, "-d", "fingerprint=" + fingerprint, "-d", "content_type=text/plain",
                           api + "/api/cloud_data/presign.xml"})
                     .body.contains ("<upload_required>false</upload_required>"));
    // A SHA-256 fingerprint has 64 hex digits, so the word short is refused before any address is
    // made.
    EXPECT_EQ (runCurl ({"-H", auth, "-d", "fingerprint=short", "-d", "content_type=text/plain",
                         api + "/api/cloud_data/presign.xml"})
                   .status,
               422);
}

TEST (DevCloudServerSeam, StorageUseGrowsWithUploadsShrinksWithRemovalsAndStopsAtTheLimit)
{
    devcloud::DevCloudServer server;
    ASSERT_EQ (server.start (devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE)), "");
    const auto web = juce::String (server.getBaseUrl (devcloud::Port::web));
    const auto auth = "Authorization: Token " +
                      tokenOf (runCurl ({"-d", "grant_type=password", "--data-urlencode", "username=" + fixtureUser,
                                         "--data-urlencode", "password=" + fixturePassword, web + "/oauth/token"}));
    const auto api = juce::String (server.getBaseUrl (devcloud::Port::api));
    auto& account = server.getAccountState();
    const auto usedBefore = account.getStorageUsed();
    // The limit leaves room for exactly the three bytes of abc. A size of 4 is refused and 3 is
    // allowed, which shows that reaching the limit is fine and only passing it is not.
    account.setStorageLimit (usedBefore + 3);
    // Reads the figure through the HTTP route, so the test sees what a client would see and not
    // just the state inside the server.
    auto storageUsed = [&]
    {
        return juce::parseXML (runCurl ({"-H", auth, api + "/api/me.xml"}).body)
            ->getChildElementAllSubText ("storage_used", {});
    };

    const juce::String fingerprint = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"; // "abc"
    auto presign = [&] (int size)
    {
        return runCurl ({"-H", auth, "-d", "fingerprint=" + fingerprint, "-d", "content_type=text/plain", "-d",
                         "size=" + juce::String (size), api + "/api/cloud_data/presign.xml"});
    };
    EXPECT_EQ (presign (4).status, 403) << "above the limit";
    const auto allowed = presign (3);
    ASSERT_EQ (allowed.status, 200);
    const auto url = juce::parseXML (allowed.body)->getChildElementAllSubText ("upload_url", {});
    ASSERT_EQ (runCurl ({"-X", "PUT", "-H", "Content-Type: text/plain", "--data-binary", "abc", url}).status, 200);
    // The bytes are already on the server here, but only the completion charges them; an abandoned
    // upload costs no quota.
    EXPECT_EQ (storageUsed(), juce::String (usedBefore)) << "nothing counts before the upload completes";
    ASSERT_EQ (runCurl ({"-H", auth, "-X", "POST", api + "/api/cloud_data/" + fingerprint + "/complete.xml"}).status,
               200);
    EXPECT_EQ (storageUsed(), juce::String (usedBefore + 3));

    // A folder with the file in it, removed whole.
    const juce::String folder = "0a4e5f10-2b2c-4c39-9f0e-111111111111", file = "0a4e5f10-2b2c-4c39-9f0e-222222222222";
    const auto storageFolder = juce::String (account.getCloudStorageFolderUuid());
    ASSERT_EQ (runCurl ({"-H", auth, "-d", "cloud_item[uuid]=" + folder, "-d", "cloud_item[directory]=1", "-d",
                         "cloud_item[name]=Kit", "-d", "cloud_item[parent_uuid]=" + storageFolder,
                         api + "/api/cloud_items.xml"})
                   .status,
               200);
    // The file item points to the uploaded bytes through their fingerprint, which ties the later
    // removal to the storage in use.
    ASSERT_EQ (runCurl ({"-H", auth, "-d", "cloud_item[uuid]=" + file, "-d", "cloud_item[directory]=0", "-d",
                         "cloud_item[name]=abc.wav", "-d", "cloud_item[parent_uuid]=" + folder, "-d",
                         "cloud_item[cloud_data_fingerprint]=" + fingerprint, api + "/api/cloud_items.xml"})
                   .status,
               200);
    // Only the folder is named in the request. The file inside has to go with it and give back its
    // three bytes, so the use returns to where it began.
    EXPECT_EQ (runCurl ({"-H", auth, "-X", "DELETE", api + "/api/cloud_items/" + folder + ".xml"}).status, 200);
    devcloud::DevCloudAccountState::Item gone;
    EXPECT_FALSE (account.findItem (file.toStdString(), gone)) << "the folder goes with its contents";
    EXPECT_EQ (storageUsed(), juce::String (usedBefore));
}

// The hostile mode: each kind answers its route as announced, a count lets later requests
// through, and a bad rule stops the server before it listens.
TEST (DevCloudServer, HostileRulesAnswerTheirRoutesWithTheirKind)
{
    // The first option carries two rules separated by a space, and the option itself can be
    // repeated. A rule ending in *1 answers one request; the others keep answering.
    DevCloudProcess server ({"--hostile", "api:/api/tags.xml=deep-xml api:/api/me.xml=retry-after*1", "--hostile",
                             "web:/oauth/token=deep-json*1", "--hostile", "api:/api/collections.xml=million-pages",
                             "--hostile", "api:/api/timestamp.xml=cut", "--hostile",
                             "api:/api/cloud_items.xml=short-pages"});
    ASSERT_GT (server.apiPort, 0) << server.firstLine;

    // No token is sent, yet the answer is 200: a hostile rule comes before the route's own token
    // check.
    const auto tags = runCurl ({server.api ("/api/tags.xml")});
    EXPECT_EQ (tags.status, 200);
    EXPECT_TRUE (tags.body.contains (juce::String::repeatedString ("<a>", 1000))) << tags.body.substring (0, 100);
    // This request uses up the single count of the rule on the token endpoint. It has to come
    // before the grant below, which needs the real answer to get a token.
    const auto deep = runCurl ({"-d", "grant_type=password", server.web ("/oauth/token")});
    EXPECT_TRUE (deep.body.startsWith (juce::String::repeatedString ("[", 1000)));
    const auto authorization = "Authorization: Token " + tokenOf (grant (server, "password", fixturePassword));

    // -i puts the response headers into the output, where the Retry-After line can be found.
    const auto first = runCurl ({"-i", server.api ("/api/me.xml")});
    EXPECT_EQ (first.status, 429);
    EXPECT_TRUE (first.body.containsIgnoreCase ("Retry-After: 1")) << first.body;
    // The count is used up, so the real route answers and refuses the request for its missing
    // token.
    EXPECT_EQ (runCurl ({server.api ("/api/me.xml")}).status, 401) << "then the route's own answer";

    EXPECT_TRUE (runCurl ({"-H", authorization, server.api ("/api/collections.xml")})
                     .body.contains ("<pages_count>1000000</pages_count>"));
    // The page asks for two items and carries real ones, while its totals claim a million; a
    // client that trusts the totals would go on asking for pages.
    const auto shortPage = runCurl ({"-H", authorization, server.api ("/api/cloud_items.xml?page=1&per_page=2")}).body;
    for (const auto* claim : {"<pages_count>1000000</pages_count>", "<total_count>1000000</total_count>",
                              "<total_items_on_page>1000000</total_items_on_page>"})
        EXPECT_TRUE (shortPage.contains (claim)) << claim << " in " << shortPage.substring (0, 300);
    EXPECT_EQ (shortPage.indexOf ("<cloud_item>") >= 0, true) << "with the page's own items";
    const auto cut = runCurl ({"-H", authorization, server.api ("/api/timestamp.xml")});
    EXPECT_EQ (cut.status, 200);
    // The status still says success; only the missing end tag shows that the document was cut.
    EXPECT_FALSE (cut.body.contains ("</timestamp>")) << cut.body;

    DevCloudProcess refused ({"--hostile", "api:/api/tags.xml=no-such-kind"});
    // Main checks the rules before it starts the server and returns 2 for bad usage, whereas a
    // failed start returns 1.
    EXPECT_EQ (refused.waitForExit(), 2);
}
