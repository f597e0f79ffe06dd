// The optional features of a core started by scripts/run-core: all three available with the
// built libraries; two withheld by --without-engines in either form, with the reduced-features
// notice; and a copy of the build's app folder without its "lib" folder, where the stem
// splitter is not found.
#include "Network/RawHttpClient.h"
#include "SharedTestEnvironment.h"
#include "Processes/ChildProcessRunner.h"
#include "Support/RunCoreScript.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace svtest;

namespace
{
/** One run of the script in the environment's home, from its start to the core's end. */
class CoreRun
{
public:
    CoreRun (SharedTestEnvironment& environment, const juce::StringArray& coreArguments,
             const juce::StringArray& extraEnvironment = {})
        : script ((environment.getFilesFolder().getChildFile ("core_endpoints.json").deleteFile(),
                   withArguments (runCoreCommand (environment, extraEnvironment), coreArguments))),
          endpoints (waitForEndpoints (environment, 60000))
    {
    }

    ~CoreRun()
    {
        if (endpoints.valid)
            ::kill (endpoints.processId, SIGTERM);
        script.waitForExit (20000);
    }

    bool isServing() const { return endpoints.valid; }
    juce::String output() const { return script.getLines().joinIntoString ("\n"); }

    HttpReply send (const juce::String& path) const
    {
        return sendHttp (endpoints.apiPort, "GET", path, {bearer (endpoints.apiToken)});
    }

    /** The "Feature" element of the core status with this id. */
    juce::String feature (const juce::String& id) const
    {
        const auto status = send ("/api/v1/core/status").body;
        const auto start = status.indexOf ("<Feature id=\"" + id + "\"");
        return start < 0 ? juce::String() : status.substring (start, status.indexOf (start, "/>") + 2);
    }

    /** Whether the core finished starting: the script's account signed in. The reduced-features
        notice is posted at the end of the core's construction, after the local API listens. */
    bool isSignedIn() const
    {
        return waitUntil ([&] { return send ("/api/v1/core/status").body.contains ("authState=\"1\""); }, 30000);
    }

    /** How many notifications the list holds from the source. */
    int notificationsFrom (const juce::String& source) const
    {
        const auto list = juce::JSON::parse (send ("/api/v1/userNotifications/list").body);
        const auto* entries = list["entries"].getArray();
        int count = 0;
        if (entries != nullptr)
            for (const auto& entry : *entries)
                count += entry["source"].toString() == source ? 1 : 0;
        return count;
    }

private:
    static juce::StringArray withArguments (juce::StringArray command, const juce::StringArray& arguments)
    {
        command.addArray (arguments);
        return command;
    }

    ChildProcessRunner script;
    const CoreEndpoints endpoints;
};

juce::String available (const juce::String& id)
{
    return "<Feature id=\"" + id + "\" available=\"1\" reason=\"\"/>";
}

juce::String unavailable (const juce::String& id, const juce::String& reason)
{
    return "<Feature id=\"" + id + "\" available=\"0\" reason=\"" + reason + "\"/>";
}
} // namespace

TEST (OptionalFeaturesEndToEndTest, theBuiltLibrariesMakeEveryFeatureAvailable)
{
    SharedTestEnvironment environment;
    const CoreRun core (environment, {});
    ASSERT_TRUE (core.isServing()) << core.output();
    for (const auto* id : {"tonal-stems", "sound-match", "zezevaru"})
        EXPECT_EQ (core.feature (id), available (id)) << core.output();
    ASSERT_TRUE (core.isSignedIn()) << core.output();
    EXPECT_EQ (core.notificationsFrom ("macos-support"), 0);
}

TEST (OptionalFeaturesEndToEndTest, namesWithheldInEitherFormAreUnavailableAndNoticed)
{
    const juce::StringArray forms[] = {{"--without-engines", "tonal-stems,sound-match"},
                                       {"--without-engines", "tonal-stems", "sound-match"}};
    for (const auto& arguments : forms)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        SharedTestEnvironment environment;
        const CoreRun core (environment, arguments);
        ASSERT_TRUE (core.isServing()) << core.output();
        EXPECT_EQ (core.feature ("tonal-stems"), unavailable ("tonal-stems", "withheld by --without-engines"));
        EXPECT_EQ (core.feature ("sound-match"), unavailable ("sound-match", "withheld by --without-engines"));
        EXPECT_EQ (core.feature ("zezevaru"), available ("zezevaru"));
        ASSERT_TRUE (core.isSignedIn()) << core.output();
        EXPECT_EQ (core.notificationsFrom ("macos-support"), 1) << core.send ("/api/v1/userNotifications/list").body;
    }
}

TEST (OptionalFeaturesEndToEndTest, anAppFolderWithoutItsLibFolderHasNoTonalStems)
{
    SharedTestEnvironment environment;
    // The build folder as the script reads it: the app folder copied (hard links) without
    // "lib", the tools as built.
    const auto copy = environment.getTemporaryFolder().getChildFile ("build-copy");
    ASSERT_TRUE (copy.createDirectory());
    int status = -1;
    ChildProcessRunner::run ({"cp", "-al", SV_BUILD_DIR "/app", copy.getFullPathName()}, &status, 60000);
    ASSERT_EQ (status, 0);
    ASSERT_TRUE (copy.getChildFile ("app/lib").deleteRecursively());
    ASSERT_TRUE (juce::File (SV_BUILD_DIR "/tools").createSymbolicLink (copy.getChildFile ("tools"), true));

    const CoreRun core (environment, {}, {"SV_BUILD_DIR=" + copy.getFullPathName()});
    ASSERT_TRUE (core.isServing()) << core.output();
    const auto missing = copy.getChildFile ("app/lib/libsv_stem_splitter.so");
    EXPECT_EQ (core.feature ("tonal-stems"), unavailable ("tonal-stems", "not found: " + missing.getFullPathName()));
    EXPECT_EQ (core.feature ("sound-match"), available ("sound-match"));
    EXPECT_EQ (core.feature ("zezevaru"), available ("zezevaru"));
    ASSERT_TRUE (core.isSignedIn()) << core.output();
    EXPECT_EQ (core.notificationsFrom ("macos-support"), 1) << core.send ("/api/v1/userNotifications/list").body;
}
