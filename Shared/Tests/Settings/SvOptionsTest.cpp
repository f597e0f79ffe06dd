#include "Settings/SvOptions.h"

#include "Files/SvFileLocations.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

TEST (SvOptionsTest, storesLiveInTheFilesAndUserFoldersAndTheChildOnlyReads)
{
    {
        svtest::SharedTestEnvironment env (Sv::ProcessType::core);
        auto& options = Sv::getAppOptions();
        EXPECT_EQ (&options, Sv::getAppOptionsIfExists());
        EXPECT_EQ (options.getFile(), env.getFilesFolder().getChildFile ("app_options.xml"));
        EXPECT_FALSE (options.isReadOnly());
        options.setOption (Sv::optionUsername, "alice");
        options.setOption (Sv::optionServerSelection, 2);

        auto& user = Sv::getUserOptions();
        EXPECT_EQ (user.getFile(), env.getFilesFolder().getChildFile ("alice/dev/user_options.xml"));
        EXPECT_TRUE (user.getFile().getParentDirectory().isDirectory());

        Sv::shutdownAppOptions();
        EXPECT_EQ (Sv::getAppOptionsIfExists(), nullptr);
        EXPECT_TRUE (env.getFilesFolder().getChildFile ("app_options.xml").existsAsFile()) << "not saved at shutdown";
    }
    svtest::SharedTestEnvironment child (Sv::ProcessType::coreAnalysis);
    EXPECT_TRUE (Sv::getAppOptions().isReadOnly());
    EXPECT_FALSE (Sv::getUserOptions().isReadOnly());
}
