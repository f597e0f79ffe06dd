// The real core, started as scripts/run-core starts it under the usual umask of 022, in a
// files folder left open to other users by an older version: what it keeps there is for its
// owner alone, but for the user's library, from the moment it starts and when it has stopped.
#include "Files/SvFileLocations.h"
#include "Network/RawHttpClient.h"
#include "Processes/ChildProcessRunner.h"
#include "SharedTestEnvironment.h"
#include "Support/RunCoreScript.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

using namespace svtest;

namespace
{
int modeOf (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

juce::String octal (int mode)
{
    if (mode < 0)
        return "missing";
    char text[16];
    std::snprintf (text, sizeof (text), "%04o", (unsigned) mode & 07777u);
    return text;
}

/** "relative/path mode" for every folder and file below the folder that is open to others. */
juce::StringArray openToOthers (const juce::File& folder, const juce::File& skipped)
{
    juce::StringArray found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        if (file == skipped || file.isAChildOf (skipped))
            continue;
        if (const auto mode = modeOf (file); mode >= 0 && (mode & 077) != 0 && ! file.isSymbolicLink())
            found.add (file.getRelativePathFrom (folder) + " " + octal (mode));
    }
    return found;
}
} // namespace

TEST (FilesFolderPrivacyEndToEndTest, anOlderOpenFilesFolderIsTightenedAndWhatTheCoreWritesIsForItsOwnerOnly)
{
    const auto usualMask = ::umask (022);
    SharedTestEnvironment environment;
    const auto files = Sv::getSvFilesFolderPath();
    ASSERT_TRUE (files.createDirectory().wasOk());
    ASSERT_EQ (::chmod (files.getFullPathName().toRawUTF8(), 0755), 0);
    const auto oldCache = files.getChildFile ("image_cache/cover.png");
    ASSERT_TRUE (oldCache.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (oldCache.replaceWithText ("png"));
    ASSERT_EQ (::chmod (oldCache.getFullPathName().toRawUTF8(), 0644), 0);

    {
        ChildProcessRunner script (runCoreCommand (environment));
        ASSERT_TRUE (script.isStarted());
        const auto endpoints = waitForEndpoints (environment, 40000);
        ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");
        const auto status = [&]
        { return sendHttp (endpoints.apiPort, "GET", "/api/v1/core/status", {bearer (endpoints.apiToken)}).body; };
        EXPECT_TRUE (waitUntil ([&] { return status().contains ("startupSettled=\"1\""); }, 40000)) << status();
        // While it runs, every folder the core made in it is its owner's alone too.
        juce::StringArray openFolders;
        for (const auto& entry : openToOthers (files, files.getChildFile ("Stemvault Library")))
            if (files.getChildFile (entry.upToLastOccurrenceOf (" ", false, false)).isDirectory())
                openFolders.add (entry);
        EXPECT_EQ (openFolders.joinIntoString (", "), "") << "folders open to other users while the core runs";

        ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
        EXPECT_EQ (script.waitForExit (30000), 0) << script.getLines().joinIntoString ("\n");
    }
    ::umask (usualMask);

    EXPECT_EQ (octal (modeOf (files)), "0700");
    EXPECT_EQ (octal (modeOf (oldCache)), "0600");
    const auto account = files.getChildFile ("devstemvault.test/local");
    for (const auto& file : {files.getChildFile ("app_options.xml"), files.getChildFile ("logs/core/core.log"),
                             account.getChildFile ("local.db"), account.getChildFile ("archive.db")})
        EXPECT_EQ (octal (modeOf (file)), "0600") << file.getFullPathName();
    const auto library = files.getChildFile ("Stemvault Library");
    EXPECT_TRUE (library.isDirectory());
    EXPECT_EQ (octal (modeOf (library)), "0755") << "the user's library keeps the user's modes";

    // Written during the run or left by the older version: at rest, nothing else is open either.
    EXPECT_EQ (openToOthers (files, library), juce::StringArray()) << "open to other users";
}
