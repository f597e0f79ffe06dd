/*
 * Pins the values of constants that the shared code exposes: settings keys, attribute names, bus
 * topics, process and sidebar names, placeholder items and the feature mapping table. The expected
 * values are written out again here rather than taken from the headers, so changing a literal
 * there fails a test until it is changed here too. The tests share no state and can run in any
 * order.
 */
#include "AudioFeatureMappings.h"
#include "Databases/AudioAttributesTable.h"
#include "Databases/CloudItemArchive.h"
#include "Databases/CloudItemLite.h"
#include "Databases/LocalSampleDatabase.h"
#include "Previews/PreviewDownloadAgent.h"
#include "SvConstants.h"
#include "Waveforms/WaveformPreviewData.h"

#include <gtest/gtest.h>

TEST (SvConstantsTest, settingsKeysAreTheStoredStrings)
{
    // Several texts differ from the name of their constant: optionPassword is "key1" and
    // optionInstallId is "session". Endings such as "_2" belong to the key as well. Renaming a
    // constant must therefore leave its text alone, or values stored under the old text are no
    // longer found.
    const std::pair<juce::Identifier, const char*> keys[] = {
        { Sv::optionUsername, "username" },
        { Sv::optionPassword, "key1" },
        { Sv::optionServerSelection, "server_selection" },
        { Sv::optionInstallId, "session" },
        { Sv::optionMachineId, "machine_id" },
        { Sv::optionLibraryFolderLocation, "libraryLocation" },
        { Sv::optionDefaultUserContentImage, "defaultUcImage" },
        { Sv::optionIgnoredFiles, "ignoredFiles" },
        { Sv::optionReindexUcOnModify, "reindexUcOnModify" },
        { Sv::optionEnableScanOnStartup, "scan_on_startup" },
        { Sv::optionAnalysisSpeed, "analysis_speed" },
        { Sv::optionCanReanalyseStoreContent, "can_reanalyse_store_content" },
        { Sv::optionAnalyseRexFiles, "analyse_rex_files" },
        { Sv::optionDisableTonartAnalysis, "disable_tonart_analysis" },
        { Sv::optionDisableSync, "disable_sync" },
        { Sv::optionNarrowSearch, "narrow_search2" },
        { Sv::optionPrefilterSearch, "prefilter_search" },
        { Sv::optionNumberOfStoreResults, "number_of_store_results_2" },
        { Sv::optionIntelligentMatchVersion, "intelligent_match_version" },
        { Sv::optionHarmonicMatchEngine, "harmonic_match_engine" },
        { Sv::optionDisableImages, "disable_all_images" },
        { Sv::optionListenBars, "listen_bars" },
        { Sv::optionDebugLogging, "debug_logging" },
        { Sv::optionDebugLoggingApi, "debug_logging_api" },
        { Sv::optionStartCoreAtLogin, "start_core_at_login" },
        { Sv::optionColourScheme, "colour_scheme_2" },
        { Sv::optionBeVietnamProEverywhere, "be_vietnam_pro_everywhere" },
        { Sv::optionAppCastUrl, "appcast_url" },
        { Sv::optionServerProvidedAppCastUrl, "appcast_url_server_provided" },
        { Sv::optionUseOpenGL, "stemvault_use_open_gl2" },
        { Sv::optionElektronTimeStretchAll, "elektron_time_stretch_all_loops_2" },
        { Sv::favouriteMigrationState, "favourite_migration_state" },
        { Sv::userOptionShowLayoutOnStart, "show_layout_on_startup" },
    };
    // EXPECT rather than ASSERT, so one run reports every key that differs.
    for (const auto& [identifier, text] : keys)
        EXPECT_EQ (identifier.toString(), juce::String (text));

    EXPECT_EQ (Sv::userOptionShowLayoutOnStart_Restore, "reload");
    EXPECT_EQ (Sv::userOptionShowLayoutOnStart_RestoreExceptLoopEditor, "reload_no_loop_editor");
}

TEST (SvConstantsTest, attributeIdentifiersAndCommonAttributes)
{
    // The text does not follow the constant's name here either: sha256 reads "fingerprint" and
    // hidden reads "hide".
    EXPECT_EQ (SvAttribs::sha256.toString(), "fingerprint");
    EXPECT_EQ (SvAttribs::ucIndexHash.toString(), "_ucIndexingHash");
    EXPECT_EQ (SvAttribs::localUserContentRoot.toString(), "localUserContentRoot");
    EXPECT_EQ (SvAttribs::hidden.toString(), "hide");
    EXPECT_EQ (SvAttribs::numChannels.toString(), "channels");
    EXPECT_EQ (SvAttribs::audioAttributePrefix, "audio_");

    const char* common[] = { "bpm", "oc_added_machine_name", "oc_added_timestamp", "rhythmic_density",
                             "swing", "added_to_collection_at", "new_points" };
    // ASSERT stops the test on a wrong size, because the loop below indexes seven entries without
    // a further check.
    ASSERT_EQ (SvAttribs::commonAttribs.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (SvAttribs::commonAttribs[i].toString(), juce::String (common[i]));
}

TEST (SvConstantsTest, busTopicsInOrder)
{
    // The order counts as well as the texts, since the comparison goes index by index. A topic
    // inserted in the middle shifts all that follow it, so this list and the count of 18 have to
    // change together with Topic::all.
    const char* expected[] = { "hello", "helloAck", "helloReject", "tags", "cloudItemUpdate", "resortLibraryTree",
                               "collections", "collectionItems", "options", "packFavourites", "productDatabase",
                               "userNotifications", "coreStatus", "syncStatus", "usercontent", "listenState",
                               "quitForUpdate", "listenControl" };
    ASSERT_EQ (NotificationBus::Topic::all.size(), 18u);
    for (size_t i = 0; i < 18; ++i)
        EXPECT_EQ (NotificationBus::Topic::all[i], juce::String (expected[i]));
}

TEST (SvConstantsTest, namesAndIdentifiers)
{
    EXPECT_EQ (svwp::idSampleLoadRequest, "requestFile");
    EXPECT_EQ (svwp::idSampleLoaded, "sampleLoaded");
    EXPECT_EQ (Sv::svAppToAnalysisProcessPipeName, "SvAppToAnalysisProcessPipe");
    EXPECT_EQ (Sv::analysisProcessName, "Stemvault-analysis");
    EXPECT_EQ (Sv::Fonts::beVietnamPro, "StemvaultVietnam");
    // Both names must stand for one value, so code using either reaches the same sidebar.
    EXPECT_EQ (SvSidebars::properties, SvSidebars::propertiesV2);
    // The sidebar identifier and the bus topic share the text "tags", so neither can be changed
    // alone.
    EXPECT_EQ (SvSidebars::tags.toString(), NotificationBus::Topic::tags);
}

TEST (SvConstantsTest, staticValuesOfSharedClasses)
{
    EXPECT_EQ (LocalSampleDatabase::rootDirUuid.toDashedString(), "00000000-7001-0000-f17e-88123cbdb46b");
    EXPECT_EQ (AudioAttributesTable::tableName, "audio_attributes");
    EXPECT_EQ (AudioAttributesTable::foreignKeyName, "item_row_id");
    EXPECT_EQ (CloudItemLite::xmlId.toString(), "CloudItemLite");
    EXPECT_EQ (PreviewDownloadAgent::midiPreviewExtension.toString(), "midprev");

    // The null item has a hash that is not empty and a source of 1, so testing for an empty hash
    // or a zero source does not recognise it.
    EXPECT_EQ (CloudItemArchive::nullItem.hash, "NULL HASH");
    EXPECT_EQ (CloudItemArchive::nullItem.source, 1);
    EXPECT_TRUE (CloudItemArchive::nullItem.tags.empty() && CloudItemArchive::nullItem.attributes.empty()
                 && CloudItemArchive::nullItem.features.empty());

    // The dummy item is marked by its type, and its slices must hold zeros only.
    EXPECT_EQ (WaveformPreviewData::dummyItem.type, WaveformPreviewData::empty);
    for (const auto& slice : WaveformPreviewData::dummyItem.slices)
        EXPECT_TRUE (slice.level == 0 && slice.hue == 0 && slice.saturation == 0);
}

TEST (SvConstantsTest, featureMappingsCoverTheTwentyTwoAttributes)
{
    // The position in this list is the audio attribute and the number is its feature type:
    // attribute 0 maps to 4, attribute 3 to 3 and attribute 21 to 224. The types have gaps and are
    // not in ascending order, so they cannot be computed from the attribute.
    const int features[] = { 4, 2, 6, 3, 8, 9, 7, 10, 11, 21, 23, 24, 26, 29, 31, 33, 60, 61, 62, 65, 223, 224 };
    const auto& rows = AudioFeatureMappings::directFeatureMappings;
    ASSERT_EQ (rows.size(), 22u);
    for (int i = 0; i < 22; ++i)
    {
        // Row i must describe attribute i, which lets the table be indexed directly by attribute.
        EXPECT_EQ (rows[(size_t) i].audioAttribute, i);
        EXPECT_EQ (rows[(size_t) i].featureType, features[i]);
        EXPECT_TRUE (rows[(size_t) i].forLoops);
        // The last two rows, attributes 20 and 21 with feature types 223 and 224, apply to loops
        // only.
        EXPECT_EQ (rows[(size_t) i].forOtherSounds, i < 20) << "attribute " << i;
    }
}
