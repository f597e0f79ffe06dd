#include "Ui/SvCustomIcons.h"

#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

TEST (SvCustomIconsTest, namesLookUpTheirCodesInAnyCase)
{
    const std::pair<const char*, SvCustomIcons::Icon> cases[] = {
        {"tick", -928},       {"TICK", -928},    {"cloud", -966},      {"cloudoutline", -988}, {"CloudOutline", -988},
        {"arrow_left", -974}, {"effects", -876}, {"help-video", -976}, {"no such icon", 0},    {"", 0},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ (SvCustomIcons::getIconCodeForName (name), code) << name;
}

TEST (SvCustomIconsTest, missingFilesWarnAndDrawNothing)
{
    svtest::SharedTestEnvironment env;
    env.startLogging();
    const auto share = env.getTemporaryFolder().getChildFile ("share");
    const svtest::ScopedEnvironmentVariable dataDirs ("XDG_DATA_DIRS", share.getFullPathName());
    const auto iconsV5 = share.getChildFile ("Stemvault/assets/icons_v5");
    ASSERT_TRUE (iconsV5.createDirectory().wasOk());
    ASSERT_TRUE (
        iconsV5.getChildFile ("tick.svg")
            .replaceWithText (
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="20" fill="#000"/></svg>)"));
    ASSERT_TRUE (iconsV5.getChildFile ("pin.svg").replaceWithText ("<svg <<"));

    {
        SvCustomIcons icons;
        EXPECT_NE (icons.getDrawable (-928), nullptr);
        EXPECT_EQ (icons.getDrawable (-938), nullptr) << "unparsable";
        EXPECT_EQ (icons.getDrawable (-876), nullptr) << "missing";
        EXPECT_EQ (icons.getDrawable (12345), nullptr) << "unknown code";
    }
    const auto warnings = svtest::linesContaining (env.readCoreLog(), "could not load icon");
    EXPECT_EQ (warnings.size(), 123);
    EXPECT_EQ (svtest::linesContaining (warnings, "icons_v8/effects.svg").size(), 1);
}
