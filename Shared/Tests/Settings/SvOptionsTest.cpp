/*
 * Checks where the app and user option stores keep their files, which of them is read-only in an
 * analysis process, and what becomes of a settings file that cannot be parsed. The stores are
 * reached through global accessors, so each environment is set up before the first access, and
 * files are read after shutdownAppOptions has saved them.
 */
#include "Settings/SvOptions.h"

#include "Files/SvFileLocations.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"
#include "ValueTreeXmlFile.h"

#include <gtest/gtest.h>

TEST (SvOptionsTest, storesLiveInTheFilesAndUserFoldersAndTheChildOnlyReads)
{
    {
        svtest::SharedTestEnvironment env (Sv::ProcessType::core);
        auto& options = Sv::getAppOptions();
        EXPECT_EQ (&options, Sv::getAppOptionsIfExists());
        EXPECT_EQ (options.getFile(), env.getFilesFolder().getChildFile ("app_options.xml"));
        EXPECT_FALSE (options.isReadOnly());
        // Set before the first getUserOptions, whose path starts with the user name: alice gives
        // alice/dev/user_options.xml.
        options.setOption (Sv::optionUsername, "alice");
        options.setOption (Sv::optionServerSelection, 2);

        auto& user = Sv::getUserOptions();
        EXPECT_EQ (user.getFile(), env.getFilesFolder().getChildFile ("alice/dev/user_options.xml"));
        // Asking for the store is enough to create its folder; no user option has been set yet.
        EXPECT_TRUE (user.getFile().getParentDirectory().isDirectory());

        Sv::shutdownAppOptions();
        EXPECT_EQ (Sv::getAppOptionsIfExists(), nullptr);
        EXPECT_TRUE (env.getFilesFolder().getChildFile ("app_options.xml").existsAsFile()) << "not saved at shutdown";
    }
    svtest::SharedTestEnvironment child (Sv::ProcessType::coreAnalysis);
    EXPECT_TRUE (Sv::getAppOptions().isReadOnly());
    EXPECT_FALSE (Sv::getUserOptions().isReadOnly());
}

TEST (SvOptionsTest, unreadableSettingsFileIsSetAsideWithOneWarningInTheLog)
{
    svtest::SharedTestEnvironment env (Sv::ProcessType::core);
    env.startLogging();
    const auto file = env.getFilesFolder().getChildFile ("app_options.xml");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // Cut off inside an attribute value, so it cannot parse. It must be in place before
    // getAppOptions first opens the store.
    ASSERT_TRUE (file.replaceWithText ("<state username=\"al"));

    Sv::getAppOptions().setOption (Sv::optionUsername, "bob");
    Sv::shutdownAppOptions();

    const auto setAside =
        env.getFilesFolder().findChildFiles (juce::File::findFiles, false, "app_options.xml.unreadable-*");
    ASSERT_EQ (setAside.size(), 1);
    // The broken text is kept unchanged under the new name, while the original name now holds a
    // fresh file with bob.
    EXPECT_EQ (setAside[0].loadFileAsString(), "<state username=\"al");
    EXPECT_EQ (tkf::loadValueTreeFromXml (file)[Sv::optionUsername].toString(), "bob");
    const auto lines = svtest::linesContaining (env.readCoreLog(), setAside[0].getFullPathName());
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("WARNING")) << lines[0];
}
