/*
 * Drives a CoreListenRegistry with a hand-set millisecond clock and checks what it reports and
 * what it leaves behind. A session enters the registry by a register, a state report or an arm. An
 * arm opens a take, and a later state, another arm or the session's silence closes it with one
 * "listen_take" line in the core log. The tests read results back from the JSON snapshot, from
 * those log lines parsed into field maps, and from the meter files on disk. Time moves just when a
 * test changes the clock, so ages are exact to the millisecond.
 */
#include "Listen/CoreListenRegistry.h"

#include "Settings/SvOptions.h"
#include "SvNames.h"
#include "SvOptionKeys.h"

#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>

using namespace svtest;

namespace
{
/** The fields of one "listen_take" record, from its log line ("...;; key=value;; ..."). */
std::map<juce::String, juce::String> fieldsOf (const juce::String& line)
{
    std::map<juce::String, juce::String> fields;
    // Splitting at single semicolons turns each ";;" into an empty token between two fields;
    // having no "=", it is skipped below. The text before the first ";; " is cut off, so an "="
    // there cannot become a field.
    for (const auto& part : juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (";; ", false, false), ";", {}))
    {
        const auto field = part.trim();
        if (field.contains ("="))
            fields[field.upToFirstOccurrenceOf ("=", false, false)] = field.fromFirstOccurrenceOf ("=", false, false);
    }
    return fields;
}
} // namespace

class CoreListenRegistryTest : public ::testing::Test
{
protected:
    // The body runs after all members are built, so logging starts with the registry already
    // constructed but before a test can close a take.
    CoreListenRegistryTest() { environment.startLogging(); }

    /** The take records written so far, as field maps, in order. */
    std::vector<std::map<juce::String, juce::String>> takes() const
    {
        // Reads the whole log again on each call, so the result grows over a test. Callers that
        // want just the new records remember the earlier size.
        std::vector<std::map<juce::String, juce::String>> result;
        for (const auto& line : linesContaining (environment.readCoreLog(), "listen_take"))
            result.push_back (fieldsOf (line));
        return result;
    }

    /** Joined as text: getChildFile would read "~x" as another user's home. */
    juce::File meterFile (const juce::String& name) const
    {
        return juce::File (environment.getFilesFolder().getChildFile (Sv::listenMetersFolder).getFullPathName() + "/" +
                           name);
    }

    // The declaration order matters: the registry's clock reads now through this, so now has to be
    // built before the registry and destroyed after it.
    SharedTestEnvironment environment;
    // Starts just before the counter wraps, so every age is taken across the wrap.
    std::atomic<juce::uint32> now{0xfffff000u};
    CoreListenRegistry registry{[this] { return now.load(); }, false};
};

TEST_F (CoreListenRegistryTest, firstRegisteredSessionBecomesTheActiveRecorder)
{
    const auto first = registry.registerOrHeartbeat ("B", "8.0.13", true);
    EXPECT_TRUE (first.isActiveRecorder);
    EXPECT_EQ (first.otherInstanceCount, 0);
    EXPECT_TRUE (first.versionOk);

    // "A" sorts before "B" yet does not take over: while an active recorder exists, a later
    // register leaves it in place, whatever the ids.
    const auto second = registry.registerOrHeartbeat ("A", "7.0", false);
    EXPECT_FALSE (second.isActiveRecorder);
    EXPECT_EQ (second.otherInstanceCount, 1);
    EXPECT_FALSE (second.versionOk);

    registry.updateState ("C", 1, "", 0, false); // known only from a state report
    const auto snapshot = registry.snapshot();
    EXPECT_EQ (snapshot["activeRecorderId"], "B");
    ASSERT_EQ (snapshot["sessions"].size(), 3u);
    EXPECT_EQ (snapshot["sessions"][0]["sessionId"], "A") << "in id order";
    EXPECT_EQ (snapshot["sessions"][0]["versionOk"], false);
    EXPECT_EQ (snapshot["sessions"][0]["pluginVersion"], "7.0");
    EXPECT_EQ (snapshot["sessions"][1]["isActiveRecorder"], true);
    EXPECT_EQ (snapshot["sessions"][2]["versionOk"], true) << "never registered";
    EXPECT_EQ (snapshot["sessions"][2]["state"], 1);
}

TEST_F (CoreListenRegistryTest, emptySnapshotHasNoActiveRecorderAndNoSessions)
{
    EXPECT_EQ (registry.snapshot(), nlohmann::json::parse (R"({"activeRecorderId": "", "sessions": []})"));
}

TEST_F (CoreListenRegistryTest, eachWayATakeEndsWritesExactlyOneRecord)
{
    // A marker outside the states used in the table, so one list can mix arms and state reports.
    constexpr int arm = -1;
    struct Case
    {
        std::vector<int> steps; ///< states reported, or arm
        juce::StringArray outcomes;
        const char* reachedRecording; ///< of the last record
    };
    // Example: in {1, 0, arm, 0, 7, 0, 3, 4} the first 0 has no take to close, the zeros after the
    // arm follow neither 1 nor 2 and leave the take open, 3 completes it, and 4 finds nothing
    // open. "Reached recording" belongs to one take: in {arm, 2, arm, 3} the 2 counts for the
    // rearmed take, not for the completed one.
    const Case cases[] = {{{arm, 1, 0}, {"stopped"}, "false"},
                          {{arm, 1, 2, 3}, {"complete"}, "true"},
                          {{arm, 2, 0}, {"stopped"}, "true"},
                          {{arm, 1, 4}, {"cancelled"}, "false"},
                          {{arm, 2, 5}, {"failed"}, "true"},
                          {{arm, 2, arm, 3}, {"rearmed", "complete"}, "false"},
                          {{arm, 1, arm, 0}, {"rearmed", "stopped"}, "false"}, // the state before the arm counts
                          {{1, 0, arm, 0, 7, 0, 3, 4}, {"complete"}, "false"}, // 0 stops only after 1 or 2
                          {{arm, 0, 0, 6}, {}, ""},
                          {{1, 0, 3, 5}, {}, ""}}; // no take was open

    int caseNumber = 0;
    for (const auto& c : cases)
    {
        // A session of its own for each case, since the registry is shared by the loop and {arm,
        // 0, 0, 6} ends with its take still open.
        const auto id = "s" + juce::String (++caseNumber);
        const auto before = takes().size();
        registry.registerOrHeartbeat (id, "8.0.13", true);
        for (const auto step : c.steps)
            if (step == arm)
                registry.noteArm (id, "app");
            else
                registry.updateState (id, step, "", 0, step == 3);

        const auto all = takes();
        // Has to be an ASSERT: with too few records the indexing below would run past the end.
        ASSERT_EQ (all.size() - before, (size_t) c.outcomes.size()) << "case " << caseNumber;
        for (int i = 0; i < c.outcomes.size(); ++i)
            EXPECT_EQ (all[before + (size_t) i].at ("array_data_listen_outcome"), c.outcomes[i])
                << "case " << caseNumber;
        if (! c.outcomes.isEmpty())
        {
            EXPECT_EQ (all.back().at ("array_data_listen_reached_recording"), c.reachedRecording)
                << "case " << caseNumber;
        }
    }
}

TEST_F (CoreListenRegistryTest, takeRecordCarriesItsFieldsAcrossTheCounterWrap)
{
    registry.registerOrHeartbeat ("A", "8.0.12", false);
    registry.registerOrHeartbeat ("B", "8.0.13", true);
    registry.noteArm ("A", {});
    // The clock starts 4,096 ms before the wrap, so it now stands at 8,903. The unsigned
    // difference is still 12,999 ms, which the record cuts down to 12 whole seconds.
    now += 12'999; // past the wrap
    registry.updateState ("A", 2, "", 0, false);
    registry.updateState ("A", 4, "", 0, false);

    registry.noteArm ("A", "plugin");
    // Set between the arm and the close, to show which value the record takes: the sync mode comes
    // from these options, while the 16 bars reported by the session win over the 4 here.
    registry.setOptions ({4, "4-bar"});
    registry.updateState ("A", 3, "/rec/x", 16, true);

    const auto all = takes();
    ASSERT_EQ (all.size(), 2u);
    const std::map<juce::String, juce::String> expectedFirst{{"array_data_listen_outcome", "cancelled"},
                                                             {"array_data_listen_origin", "none"},
                                                             {"array_data_listen_reached_recording", "true"},
                                                             {"array_data_listen_take_seconds_int", "12"},
                                                             {"array_data_listen_bars_int", "8"},
                                                             {"array_data_listen_sync", "bar"},
                                                             {"array_data_listen_plugin_version", "8.0.12"},
                                                             {"array_data_listen_instances_int", "2"}};
    // Looks the key up before reading it, so a missing field fails with its name instead of
    // throwing from at().
    for (const auto& [key, value] : expectedFirst)
        EXPECT_EQ (all[0].count (key) ? all[0].at (key) : "<missing>", value) << key;
    EXPECT_EQ (all[1].at ("array_data_listen_origin"), "plugin");
    EXPECT_EQ (all[1].at ("array_data_listen_take_seconds_int"), "0");
    EXPECT_EQ (all[1].at ("array_data_listen_bars_int"), "16") << "the session's own positive bar count";
    EXPECT_EQ (all[1].at ("array_data_listen_sync"), "4-bar") << "the option when the take closed";
}

TEST_F (CoreListenRegistryTest, completedAgeCountsFromTheLastCompletionUntilTheNextArm)
{
    registry.registerOrHeartbeat ("A", {}, false);
    const auto age = [this] { return registry.snapshot()["sessions"][0]["completedAgeMs"].get<juce::int64>(); };
    EXPECT_EQ (age(), -1);
    // "A" registered first and is therefore the active recorder, which is where an arm with an
    // empty target goes.
    registry.noteArm ({}, "app"); // no target: the active recorder
    registry.updateState ("A", 3, "/x", 8, true);
    EXPECT_EQ (age(), 0);
    now += 5000; // across the wrap
    EXPECT_EQ (age(), 5000);
    registry.noteArm ("A", "app");
    EXPECT_EQ (age(), -1);
}

// Only the arm with an empty target changes nothing. An arm that names an unknown id does create a
// session, but leaves the active recorder empty.
TEST_F (CoreListenRegistryTest, armWithoutTargetOrActiveRecorderChangesNothing)
{
    registry.noteArm ({}, "app");
    EXPECT_TRUE (registry.snapshot()["sessions"].empty());

    registry.noteArm ("ghost", "app"); // never heard from
    auto snapshot = registry.snapshot();
    ASSERT_EQ (snapshot["sessions"].size(), 1u);
    EXPECT_EQ (snapshot["sessions"][0]["armOrigin"], "app");
    EXPECT_EQ (snapshot["activeRecorderId"], "") << "only a register chooses the active recorder";
}

TEST_F (CoreListenRegistryTest, silenceOfMoreThanFifteenSecondsDropsTheSessionAndItsMeterFile)
{
    now = 1'000'000; // far enough from 0 that "last seen at 0" is long ago
    for (const auto* id : {"A", "B", "C"})
        ASSERT_TRUE (meterFile (id).create().wasOk());
    registry.registerOrHeartbeat ("A", "8.0.13", true); // active recorder, heard 15,001 ms before the tick
    now += 1;
    registry.registerOrHeartbeat ("B", {}, false); // heard exactly 15,000 ms before
    // Sent 1 ms after A's register, and it must not count as hearing from A: otherwise A would be
    // exactly 15,000 ms old at the tick and would stay, as B does.
    registry.noteArm ("A", "app");
    registry.noteArm ("C", "plugin"); // never heard from: last seen at 0
    now += 15'000;

    registry.dropSilentSessions();

    const auto snapshot = registry.snapshot();
    ASSERT_EQ (snapshot["sessions"].size(), 1u);
    EXPECT_EQ (snapshot["sessions"][0]["sessionId"], "B");
    EXPECT_EQ (snapshot["activeRecorderId"], "B") << "the lowest remaining id";
    const auto all = takes();
    ASSERT_EQ (all.size(), 2u);
    EXPECT_EQ (all[0].at ("array_data_listen_outcome"), "plugin_gone");
    EXPECT_EQ (all[0].at ("array_data_listen_origin"), "app") << "dropped in id order";
    EXPECT_EQ (all[1].at ("array_data_listen_origin"), "plugin");
    EXPECT_FALSE (meterFile ("A").exists());
    EXPECT_TRUE (meterFile ("B").exists());
    EXPECT_FALSE (meterFile ("C").exists());

    // B was last heard at 1,000,001 and the clock now reads 1,035,001, so the last session goes
    // too and no active recorder is left.
    now += 20'000;
    registry.dropSilentSessions();
    EXPECT_EQ (registry.snapshot()["activeRecorderId"], "");
    EXPECT_EQ (takes().size(), 2u) << "B had no open take";
}

TEST_F (CoreListenRegistryTest, droppedSessionWhoseIdNamesAnotherPlaceDeletesNothing)
{
    const auto home = environment.getTemporaryFolder().getChildFile ("home"); // HOME
    const auto outside = home.getChildFile ("outside.txt");
    const auto homeFile = home.getChildFile ("x");
    // Creating this file also creates its parent, so "a" is a folder inside the meters folder
    // while "a/b" names a file one level deeper.
    const auto nested = meterFile ("a").getChildFile ("b");
    for (const auto& file : {outside, homeFile, nested, meterFile ("~x")})
        ASSERT_TRUE (file.create().wasOk());

    // The ids cover parent and current folder, a nested path, both home notations, an absolute
    // path and a folder. Each becomes a session through the arm alone.
    for (const auto& id : {juce::String (".."), juce::String ("."), juce::String ("a/b"), juce::String ("~x"),
                           juce::String ("~/x"), outside.getFullPathName(), juce::String ("a")})
        registry.noteArm (id, "app");
    // Sessions known only from an arm count as last seen at 0. The clock wraps to 15,904, just
    // over the 15,000 limit; a step of 19,096 would reach exactly 15,000 and drop none of them.
    now += 20'000;
    registry.dropSilentSessions();

    // Shows that the sessions really were dropped; without this, the surviving files would prove
    // nothing.
    EXPECT_TRUE (registry.snapshot()["sessions"].empty());
    for (const auto& file : {outside, homeFile, nested, meterFile ("~x")})
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_TRUE (meterFile ("a").isDirectory()) << "a folder is no meter file";
    EXPECT_TRUE (environment.getFilesFolder().isDirectory());
}

TEST_F (CoreListenRegistryTest, barsSettingIsReadAtStartAndWrittenWithTheOptions)
{
    auto& settings = Sv::getAppOptions();
    struct Case
    {
        juce::var stored;
        int bars;
    };
    // Of the stored values, 4 and 8 are taken, also 4 as text. An unset value, the number 6 and
    // text that is no number give the default of 8.
    for (const auto& c : {Case{{}, 8}, Case{6, 8}, Case{4, 4}, Case{8, 8}, Case{"4", 4}, Case{"many", 8}})
    {
        settings.setOption (Sv::optionListenBars, c.stored);
        // Built anew for each value because the setting is read at construction; the fixture's
        // registry was made before the loop stored anything.
        const CoreListenRegistry fresh ([] { return 1u; }, false);
        EXPECT_EQ (fresh.getOptions().bars, c.bars) << c.stored.toString();
        EXPECT_EQ (fresh.getOptions().syncMode, "bar");
    }

    // The loop left "many" in the setting, so reading 4 back proves that setOptions wrote it.
    registry.setOptions ({4, "4-bar"});
    EXPECT_EQ ((int) settings[Sv::optionListenBars], 4);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ (registry.getOptions(), (CoreListenRegistry::Options{4, "4-bar"}));
}
