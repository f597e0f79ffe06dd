// The vector engine factory's probe over stand-in signature libraries, and the optional features
// with their command-line form and their reminder.
#include "Vectors/CoreOptionalFeatures.h"
#include "Vectors/VectorEngineFactory.h"
#include "Vectors/ZazizLibrary.h"

#include "SelfCheck/SelfCheckTestSupport.h"
#include "Support/ScriptedStemSplitter.h"
#include "Support/SignatureConfigFolder.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "notification_bus/NotificationBusServer.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

using namespace svtest;
using Engine = VectorEngineFactory::Engine;

namespace
{
const ZazizLibrary& signatureLibrary (const juce::String& fault)
{
    static std::map<juce::String, std::unique_ptr<ZazizLibrary>> loaded;
    auto& entry = loaded[fault];
    if (entry == nullptr)
        entry = std::make_unique<ZazizLibrary> (juce::File (SV_FAULT_LIBRARY_DIR).getChildFile (fault + ".so"));
    return *entry;
}

using ConfigFolder = svtest::SignatureConfigFolder;

// Gives every test its own config folder, log recorder and notification store. The bus is declared
// before notifications, which is constructed from it and therefore has to be destroyed first.
class VectorEngineFactoryTest : public ::testing::Test
{
protected:
    VectorEngineFactory makeFactory (const juce::StringArray& withheld, const juce::String& fault = "none")
    {
        return VectorEngineFactory (withheld, signatureLibrary (fault), config.folder());
    }

    ConfigFolder config;
    RecordingCoreLogger logger;
    NotificationBusServer bus;
    CoreUserNotifications notifications{bus};
};
} // namespace

TEST (CoreOptionalFeaturesCommandLineTest, namesAfterTheOptionInEitherForm)
{
    // Names may be separated by commas, spaces or both, and the list ends at the next word that
    // starts with two dashes. A trailing comma adds no empty name. Quotes keep a space inside a
    // name but do not stop a comma from splitting. Spelling is passed on unchanged, and the option
    // counts only as a word of its own, not inside a link or a quoted path.
    const std::pair<juce::String, juce::StringArray> cases[] = {
        {"", {}},
        {"--debug --server dev", {}},
        {"--without-engines", {}},
        {"--without-engines --debug", {}},
        {"--without-engines tonal-stems,sound-match", {"tonal-stems", "sound-match"}},
        {"--without-engines tonal-stems sound-match", {"tonal-stems", "sound-match"}},
        {"--without-engines tonal-stems sound-match --server local", {"tonal-stems", "sound-match"}},
        {"--debug --without-engines zezevaru, --server local", {"zezevaru"}},
        {"--without-engines zezevaru,sound-match tonal-stems", {"zezevaru", "sound-match", "tonal-stems"}},
        {"--without-engines \"tonal-stems,zezevaru\"", {"tonal-stems", "zezevaru"}},
        {"--without-engines \"tonal stems\"", {"tonal stems"}},
        {"--without-engines Zezevaru", {"Zezevaru"}},
        {"stemvault://open--without-engines zezevaru", {}},
        {"\"/samples/--without-engines zezevaru.wav\"", {}},
    };
    for (const auto& [commandLine, names] : cases)
        EXPECT_EQ (CoreOptionalFeatures::withheldByCommandLine (commandLine), names) << commandLine;
}

TEST_F (VectorEngineFactoryTest, theProbeFindsTheSignatureEngineOnceAndSaysWhy)
{
    const auto missingConfig = config.folder().getChildFile ("zaziz.rhythm.distance.cfg.dat");
    const auto missingSymbolPath = juce::File (SV_FAULT_LIBRARY_DIR).getChildFile ("missing_symbol.so");
    struct Case
    {
        juce::StringArray withheld;
        juce::String fault;
        // Marks the row that runs with the rhythm config deleted.
        bool removeConfig;
        juce::String reason, line;
    };
    // Withheld names are matched exactly, so "Zezevaru" withholds nothing. Otherwise the reason
    // names what stopped the probe: the missing symbol with its library, or the missing config
    // file with its path. The log line repeats that reason word for word.
    const Case cases[] = {
        {{}, "none", false, {}, "INFO Vector engine zezevaru 9.9.9"},
        {{"sound-match", "tonal-stems"}, "none", false, {}, "INFO Vector engine zezevaru 9.9.9"},
        {{"zezevaru"}, "none", false, "withheld by --without-engines",
         "WARN Vector engine unavailable: withheld by --without-engines"},
        {{"Zezevaru"}, "none", false, {}, "INFO Vector engine zezevaru 9.9.9"},
        {{}, "missing_symbol", false,
         "Zezevaru library not loaded: symbol xpx_zaziz_jhlm_api_free_signature not found in " +
             missingSymbolPath.getFullPathName(),
         "WARN Vector engine unavailable: Zezevaru library not loaded: symbol xpx_zaziz_jhlm_api_free_signature not "
         "found in " +
             missingSymbolPath.getFullPathName()},
        {{}, "none", true, "Zezevaru config missing: " + missingConfig.getFullPathName(),
         "WARN Vector engine unavailable: Zezevaru config missing: " + missingConfig.getFullPathName()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        if (c.removeConfig)
        {
            ASSERT_TRUE (config.folder().getChildFile ("zaziz.rhythm.distance.cfg.dat").deleteFile());
        }
        // Drops earlier lines, so the next check proves that constructing the factory logs exactly
        // one line.
        logger.takeLines();
        const auto factory = makeFactory (c.withheld, c.fault);
        EXPECT_EQ (logger.takeLines(), juce::StringArray (c.line));
        const bool usable = c.reason.isEmpty();
        EXPECT_EQ (factory.zezevaruUsable, usable);
        // The factory keeps the long version with the part after the slash, while the log line and
        // the engine itself show only 9.9.9.
        EXPECT_EQ (factory.zezevaruVersion, usable ? "9.9.9/260722" : "");
        EXPECT_EQ (factory.zezevaruUnavailableReason, c.reason);
        EXPECT_EQ (factory.hasEngine (Engine::zezevaru), usable);
        EXPECT_EQ (factory.getUnavailableReason (Engine::zezevaru), c.reason);
        const auto engine = factory.create (Engine::zezevaru);
        // create answers null for an unusable engine, so callers have to check the pointer.
        EXPECT_EQ (engine != nullptr, usable);
        if (engine != nullptr)
        {
            EXPECT_EQ (engine->getName(), "zezevaru");
            EXPECT_EQ (engine->getVersion(), "9.9.9");
            // The first engine is still alive here, so the second cannot get the same address by
            // reuse and the comparison is reliable.
            EXPECT_NE (factory.create (Engine::zezevaru), engine) << "a new engine on every call";
        }
        if (c.removeConfig)
        {
            // Puts the file back, so that a row added after this one starts with a complete folder
            // again.
            ASSERT_TRUE (config.folder().getChildFile ("zaziz.rhythm.distance.cfg.dat").replaceWithText ("rhythm"));
        }
    }
}

TEST_F (VectorEngineFactoryTest, theSoundMatchEngineIsMadeUnlessWithheld)
{
    // The third list differs from the engine's name only in case and must leave the engine
    // available.
    for (const auto& withheld : {juce::StringArray(), juce::StringArray ("sound-match"), juce::StringArray ("Sound-Match")})
    {
        SCOPED_TRACE (withheld.joinIntoString (","));
        const auto factory = makeFactory (withheld);
        const bool isWithheld = withheld.contains ("sound-match");
        EXPECT_EQ (factory.soundMatchWithheldReason, isWithheld ? "withheld by --without-engines" : "");
        EXPECT_EQ (factory.hasEngine (Engine::soundMatch), ! isWithheld);
        EXPECT_EQ (factory.getUnavailableReason (Engine::soundMatch), factory.soundMatchWithheldReason);
        const auto engine = factory.create (Engine::soundMatch);
        // The factory answers null when the engine is withheld, in step with hasEngine.
        ASSERT_EQ (engine != nullptr, ! isWithheld);
        if (engine != nullptr)
        {
            EXPECT_EQ (engine->getName(), "sound-match");
        }
    }
}

TEST (VectorEngineFactoryNamesTest, namesAreExact)
{
    EXPECT_EQ (VectorEngineFactory::nameOf (Engine::zezevaru), "zezevaru");
    EXPECT_EQ (VectorEngineFactory::nameOf (Engine::soundMatch), "sound-match");
    // A value outside the enumeration falls back to zezevaru, so nameOf still returns a valid
    // name.
    EXPECT_EQ (VectorEngineFactory::nameOf (static_cast<Engine> (7)), "zezevaru");
    EXPECT_EQ (VectorEngineFactory::fromName ("zezevaru"), Engine::zezevaru);
    EXPECT_EQ (VectorEngineFactory::fromName ("sound-match"), Engine::soundMatch);
    // fromName neither ignores case nor trims, so even a trailing space gives no engine.
    for (const auto* other : {"Sound-match", "ZEZEVARU", "tonal-stems", "", "sound-match "})
        EXPECT_FALSE (VectorEngineFactory::fromName (other).has_value()) << other;
}

TEST_F (VectorEngineFactoryTest, theFeaturesFollowTheLibrariesAndTheWithheldNames)
{
    // Nothing is put at this path in the test's own folder, so loading the splitter from it must
    // fail.
    const auto missingStems = config.folder().getChildFile ("lib/libsv_stem_splitter.so");
    const juce::String withheld = "withheld by --without-engines";
    struct Case
    {
        juce::StringArray withheld;
        // Held by reference, so the libraries in the table have to outlive the loop.
        const StemSplitterLibrary& stems;
        juce::String tonalStems, soundMatch, zezevaru;
    };
    // In the last row the splitter is both withheld and absent, and withheld wins as the reason.
    // Names in the wrong case withhold nothing, and withholding one feature leaves the others
    // untouched.
    const Case cases[] = {
        {{}, scriptedStemSplitter(), {}, {}, {}},
        {{"tonal-stems"}, scriptedStemSplitter(), withheld, {}, {}},
        {{"tonal-stems", "sound-match"}, scriptedStemSplitter(), withheld, withheld, {}},
        {{"zezevaru"}, scriptedStemSplitter(), {}, {}, withheld},
        {{"Tonal-Stems", "SOUND-MATCH", "Zezevaru"}, scriptedStemSplitter(), {}, {}, {}},
        {{}, stemSplitterLibrary (missingStems), "not found: " + missingStems.getFullPathName(), {}, {}},
        {{"tonal-stems"}, stemSplitterLibrary (missingStems), withheld, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.withheld.joinIntoString (",") + " " + c.stems.getFile().getFullPathName());
        const auto factory = makeFactory (c.withheld);
        // Removes the factory's own line, so that only the line from CoreOptionalFeatures is
        // compared below.
        logger.takeLines();
        // The factory and the features get the same withheld list; with different lists the
        // expected reasons would not fit together.
        const CoreOptionalFeatures features (factory, c.withheld, c.stems);

        const auto& records = features.getFeatures();
        // Stops here on a wrong count, because the loop below indexes three records.
        ASSERT_EQ (records.size(), 3u);
        const juce::String ids[] = {"tonal-stems", "sound-match", "zezevaru"};
        const juce::String reasons[] = {c.tonalStems, c.soundMatch, c.zezevaru};
        juce::StringArray described;
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (records[i].id, ids[i]);
            EXPECT_EQ (records[i].reason, reasons[i]);
            EXPECT_EQ (records[i].available, reasons[i].isEmpty());
            EXPECT_EQ (features.getUnavailableReason (ids[i]), reasons[i]);
            // Builds the expected log text alongside the checks. With only the stems withheld it
            // reads "tonal-stems no (withheld by --without-engines), sound-match yes, zezevaru
            // yes".
            described.add (ids[i] + (reasons[i].isEmpty() ? " yes" : " no (" + reasons[i] + ")"));
        }
        EXPECT_EQ (logger.takeLines(), juce::StringArray ("DEBUG CoreOptionalFeatures: " + described.joinIntoString (", ")));
        // An unknown or differently cased id also gives an empty reason, so an empty answer alone
        // does not prove that a feature exists.
        EXPECT_EQ (features.getUnavailableReason ("vocals"), "");
        EXPECT_EQ (features.getUnavailableReason ("Tonal-stems"), "");
        // The joined reasons are empty only if all three are, which is the case where nothing is
        // missing.
        EXPECT_EQ (features.isAnyMissing(), (c.tonalStems + c.soundMatch + c.zezevaru).isNotEmpty());
    }
}

TEST_F (VectorEngineFactoryTest, theReminderIsPostedOnceWhenAnythingIsMissing)
{
    const auto factory = makeFactory ({});
    // With nothing withheld and both libraries present, the call below must neither post nor log a
    // posting.
    const CoreOptionalFeatures complete (factory, {}, scriptedStemSplitter());
    logger.takeLines();
    complete.postReminderIfAnyMissing (notifications);
    EXPECT_TRUE (notifications.snapshot().empty());
    EXPECT_FALSE (logger.takeLines().joinIntoString ("\n").contains ("posting"));

    const auto withheldFactory = makeFactory ({"sound-match"});
    const CoreOptionalFeatures reduced (withheldFactory, {"sound-match"}, scriptedStemSplitter());
    logger.takeLines();
    reduced.postReminderIfAnyMissing (notifications);
    // The repeated call is deliberate: the fixed dedupKey makes the second post replace the first,
    // so one entry remains.
    reduced.postReminderIfAnyMissing (notifications);

    const auto entries = notifications.snapshot();
    ASSERT_EQ (entries.size(), 1u) << "a repeated post replaces the entry";
    const auto title = "Reduced feature support for " + CoreOptionalFeatures::describeOperatingSystemRelease();
    EXPECT_EQ (CoreOptionalFeatures::getReminderTitle(), title);
    EXPECT_EQ (entries[0].title, title);
    EXPECT_EQ (entries[0].body, "Some features are not available in this installation and are switched off.");
    EXPECT_EQ (entries[0].type, UserNotifications::Type::simpleMessage);
    EXPECT_EQ (entries[0].severity, UserNotifications::Severity::info);
    EXPECT_EQ (entries[0].source, "macos-support");
    EXPECT_EQ (entries[0].dedupKey, "macos-support.reduced-features");
    const auto posting = "DEBUG CoreOptionalFeatures: posting '" + title + "'";
    juce::StringArray own;
    // Other classes may log while the entry is posted, so only this class's lines are kept.
    for (const auto& line : logger.takeLines())
        if (line.contains ("CoreOptionalFeatures"))
            own.add (line);
    // Both calls log their posting although the store ends up with a single entry.
    EXPECT_EQ (own, juce::StringArray (posting, posting));
}

TEST (CoreOptionalFeaturesNamesTest, theOperatingSystemIsNamedForTheReminder)
{
    const std::pair<const char*, const char*> macOS[] = {
        {"Mac OSX 10.15.7", "macOS 10.15"}, {"Mac OSX 10.13.6", "macOS 10.13"}, {"Mac OSX 11", "macOS 11"},
        {"Mac OSX 12.6", "macOS 12.6"},     {"10.14", "macOS 10.14"},          {"Mac OSX 13.1.2.4", "macOS 13.1"},
    };
    for (const auto& [name, described] : macOS)
        EXPECT_EQ (CoreOptionalFeatures::describeMacOSVersion (name), described) << name;

    struct utsname system
    {
    };
    ASSERT_EQ (::uname (&system), 0);
    // The expected fallback is built from the running system, so the test does not depend on the
    // machine it runs on.
    const auto kernel = juce::String (system.sysname) + " " + juce::String (system.release);

    TemporaryFolder temp;
    // PRETTY_NAME is read with double quotes, single quotes or none. NAME alone is not used in its
    // place, and an empty PRETTY_NAME counts as absent; both lead to the kernel text.
    const std::pair<const char*, juce::String> releases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40"},
        {"PRETTY_NAME=Alpine\n", "Alpine"},
        {"NAME=Nameless\n", kernel},
        {"PRETTY_NAME=\"\"\n", kernel},
    };
    for (const auto& [text, described] : releases)
    {
        const auto file = temp.getChildFile ("os-release");
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_EQ (CoreOptionalFeatures::describeOperatingSystemRelease (file), described) << text;
    }
    // A file that does not exist takes the same fallback as one without a usable name.
    EXPECT_EQ (CoreOptionalFeatures::describeOperatingSystemRelease (temp.getChildFile ("missing")), kernel);
}
