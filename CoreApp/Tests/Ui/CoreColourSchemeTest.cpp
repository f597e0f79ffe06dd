/*
 * Checks how a colour scheme is built from built-in defaults and an XML file chosen by an
 * application option. Each test writes its files into a temporary support folder that
 * XDG_DATA_DIRS points to, sets the option where it needs one, and then constructs or reloads a
 * scheme. Both construction and reload read the option and the file at that moment, so the file
 * and the option must be in place first.
 */
#include "Ui/CoreColourScheme.h"

#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

namespace
{
/** A private support folder with its own schemes folder. */
class CoreColourSchemeTest : public ::testing::Test
{
protected:
    juce::File share() const { return env.getTemporaryFolder().getChildFile ("share"); }
    juce::File schemes() const { return share().getChildFile ("Stemvault/assets/views/schemes7"); }

    void SetUp() override { ASSERT_TRUE (schemes().createDirectory().wasOk()); }

    void writeScheme (const juce::String& name, const juce::String& text)
    {
        ASSERT_TRUE (schemes().getChildFile (name + ".xml").replaceWithText (text));
    }

    // The default of -1 matches no colour, since the loop starts at 0, so every colour is then
    // compared.
    static void expectDefaultsExcept (const CoreColourScheme& scheme, int changed = -1)
    {
        for (int i = 0; i < CoreColourScheme::numColours; ++i)
        {
            if (i != changed)
            {
                EXPECT_EQ (scheme.getColour ((CoreColourScheme::ColourId) i),
                           CoreColourScheme::getDefaultColour ((CoreColourScheme::ColourId) i))
                    << CoreColourScheme::getAttributeName ((CoreColourScheme::ColourId) i);
            }
        }
    }

    // Must stay ahead of dataDirs: members are initialised in declaration order, and share() reads
    // the temporary folder from env while dataDirs is being built.
    svtest::SharedTestEnvironment env;
    svtest::ScopedEnvironmentVariable dataDirs{"XDG_DATA_DIRS", share().getFullPathName()};
};
} // namespace

TEST_F (CoreColourSchemeTest, withoutSettingOrFileTheDarkDefaultsHold)
{
    // The path is given although no such file exists yet; a missing file simply leaves the
    // defaults.
    EXPECT_EQ (CoreColourScheme::getSchemeFile ({}), schemes().getChildFile ("Dark.xml"));

    CoreColourScheme scheme;
    expectDefaultsExcept (scheme);
    EXPECT_EQ (scheme.getColour (CoreColourScheme::menuBg).getARGB(), 0xFF161616u);
    EXPECT_EQ (scheme.getColour (CoreColourScheme::coreAboutBuildId).getARGB(), 0xFF4D4D4Du);

    // The scheme already exists, so the new file shows only after the reload.
    writeScheme ("Dark", R"(<scheme coreAboutBg="#FF101010"/>)");
    scheme.reload();
    EXPECT_EQ (scheme.getColour (CoreColourScheme::coreAboutBg).getARGB(), 0xFF101010u);
}

TEST_F (CoreColourSchemeTest, aFileChangesOnlyItsColoursAndAReloadStartsFromTheDefaults)
{
    // The root element's name does not matter: anything, scheme and s are all accepted in these
    // tests.
    writeScheme ("Grey", R"(<anything menuBg="#FF202020"/>)");
    writeScheme ("Other", R"(<scheme menuFg="#FF010203"/>)");
    Sv::getAppOptions().setOption (Sv::optionColourScheme, "Grey");

    CoreColourScheme scheme;
    EXPECT_EQ (scheme.getColour (CoreColourScheme::menuBg).getARGB(), 0xFF202020u);
    expectDefaultsExcept (scheme, CoreColourScheme::menuBg);

    Sv::getAppOptions().setOption (Sv::optionColourScheme, "Other");
    scheme.reload();
    EXPECT_EQ (scheme.getColour (CoreColourScheme::menuFg).getARGB(), 0xFF010203u);
    // Grey's menuBg must be back at its default here, or the reload would be adding to the earlier
    // colours.
    expectDefaultsExcept (scheme, CoreColourScheme::menuFg);

    // A name that comes with an extension has it replaced.
    Sv::getAppOptions().setOption (Sv::optionColourScheme, "Grey.txt");
    scheme.reload();
    EXPECT_EQ (scheme.getColour (CoreColourScheme::menuBg).getARGB(), 0xFF202020u);
    EXPECT_EQ (CoreColourScheme::getSchemeFile ("Light.json"), schemes().getChildFile ("Light.xml"));
}

TEST_F (CoreColourSchemeTest, valuesAreReadTheFrameworksWay)
{
    struct Case
    {
        const char* text;
        juce::uint32 argb;
    };
    // Characters that are not hex digits are skipped and the rest is read as one number: in "red"
    // the r drops out and ED remains. An attribute that is present but empty gives 0, not the
    // default.
    const Case cases[] = {
        {"#FF202020", 0xFF202020},   {"202020", 0x00202020}, // six digits leave the alpha 0
        {"FF-20 20-20", 0xFF202020}, {"red", 0x000000ED},    {"#12", 0x00000012}, {"", 0x00000000},
    };
    for (const auto& c : cases)
    {
        writeScheme ("Dark", juce::String ("<s menuSeparator=\"") + c.text + "\"/>");
        CoreColourScheme scheme;
        EXPECT_EQ (scheme.getColour (CoreColourScheme::menuSeparator).getARGB(), c.argb) << c.text;
        expectDefaultsExcept (scheme, CoreColourScheme::menuSeparator);
    }
}

TEST_F (CoreColourSchemeTest, badFilesKeepTheDefaults)
{
    // In order: an empty file, plain text, XML cut off inside an attribute, and a well-formed file
    // whose attributes name no colour.
    for (const auto* text : {"", "not xml at all", "<scheme menuBg=", "<scheme unknown=\"#FF000000\" foo=\"bar\"/>"})
    {
        writeScheme ("Dark", text);
        CoreColourScheme scheme;
        expectDefaultsExcept (scheme);
    }
}

TEST_F (CoreColourSchemeTest, aSchemeNameThatIsNoPlainFileNameReadsDark)
{
    writeScheme ("Dark", R"(<scheme menuBg="#FF0000AA"/>)");
    // This is the file that "../x" would reach from the schemes folder. Its red differs from
    // Dark's blue, and both differ from the default menuBg, so the colour tells which file was
    // read.
    ASSERT_TRUE (share().getChildFile ("Stemvault/assets/views/x.xml").replaceWithText (R"(<s menuBg="#FFFF0000"/>)"));

    const juce::String names[] = {
        "../x", "../../x", "/etc/passwd", "..",
        ".",    "a/b",     "a\\b",        juce::String ("Da") + juce::String::charToString (0x01) + "rk"};
    for (const auto& name : names)
    {
        Sv::getAppOptions().setOption (Sv::optionColourScheme, name);
        EXPECT_EQ (CoreColourScheme::getSchemeFile (name), schemes().getChildFile ("Dark.xml")) << name;
        CoreColourScheme scheme;
        EXPECT_EQ (scheme.getColour (CoreColourScheme::menuBg).getARGB(), 0xFF0000AAu) << name;
    }

    // A NUL ends the text in the settings store, so what is left of it is used as a name.
    Sv::getAppOptions().setOption (Sv::optionColourScheme, juce::String::fromUTF8 ("Light\0/../x", 11));
    EXPECT_EQ (CoreColourScheme::getSchemeFile (Sv::getAppOptions()[Sv::optionColourScheme].toString()),
               schemes().getChildFile ("Light.xml"));
}
