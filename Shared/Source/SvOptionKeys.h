/*
 * Names the settings that programs look up in the two stores of SvOptions.h. A reader passes a
 * constant to getAppOptions()[key] or getAppOptionsFlag (key), and the store finds the value by
 * the identifier's text, so two constants with equal text would share one setting. The first two
 * groups belong to the machine-wide store in app_options.xml; the last key belongs to the per-user
 * store in user_options.xml and is followed by the texts it can hold. Being inline, each constant
 * is one object per program however many sources include it.
 */
#pragma once

#include <juce_core/juce_core.h>

/** Keys of the shared settings store. The store keeps no defaults: an absent key reads as
    void and the reader decides what that means. The strings are part of the settings files
    that every program of the product shares; never change them. */
namespace Sv
{
// Keys the core reads or writes.
inline const juce::Identifier optionUsername { "username" };
// The settings file shows this value as "key1", so searching the file for "password" won't find
// it. The value has had more than one stored form; optionLegacyPasswordKey below serves the
// earlier one.
inline const juce::Identifier optionPassword { "key1" };
inline const juce::Identifier optionServerSelection { "server_selection" };
// Stored as "session", although the constant speaks of an install id. It has nothing in common
// with optionSessionLastSaveLocation, whose text merely starts with the same word.
inline const juce::Identifier optionInstallId { "session" };
inline const juce::Identifier optionMachineId { "machine_id" };
inline const juce::Identifier optionLibraryFolderLocation { "libraryLocation" };
inline const juce::Identifier optionDefaultUserContentImage { "defaultUcImage" };
inline const juce::Identifier optionIgnoredFiles { "ignoredFiles" };
inline const juce::Identifier optionReindexUcOnModify { "reindexUcOnModify" };
// Read through getAppOptionsFlag, an absent key and a stored 0 both give false. A reader that
// wants scanning on by default has to fetch the value itself and test it for void first.
inline const juce::Identifier optionEnableScanOnStartup { "scan_on_startup" };
inline const juce::Identifier optionAnalysisSpeed { "analysis_speed" };
inline const juce::Identifier optionCanReanalyseStoreContent { "can_reanalyse_store_content" };
inline const juce::Identifier optionAnalyseRexFiles { "analyse_rex_files" };
// Negative sense: void converts to false, so with the key absent getAppOptionsFlag reports "not
// disabled" and the feature stays on. The other disable keys read the same way, and turning one
// into an enable key would reverse what existing files mean.
inline const juce::Identifier optionDisableTonartAnalysis { "disable_tonart_analysis" };
inline const juce::Identifier optionDisableSync { "disable_sync" };
// The trailing 2 is part of the key. A value stored under "narrow_search" is a different setting
// and isn't found through this constant; the same holds for the other keys that end in a digit,
// with or without an underscore before it.
inline const juce::Identifier optionNarrowSearch { "narrow_search2" };
inline const juce::Identifier optionPrefilterSearch { "prefilter_search" };
inline const juce::Identifier optionNumberOfStoreResults { "number_of_store_results_2" };
inline const juce::Identifier optionIntelligentMatchVersion { "intelligent_match_version" };
inline const juce::Identifier optionHarmonicMatchEngine { "harmonic_match_engine" };
inline const juce::Identifier optionDisableImages { "disable_all_images" };
inline const juce::Identifier optionListenBars { "listen_bars" };
inline const juce::Identifier optionDebugLogging { "debug_logging" };
inline const juce::Identifier optionDebugLoggingApi { "debug_logging_api" };
inline const juce::Identifier optionStartCoreAtLogin { "start_core_at_login" };
inline const juce::Identifier optionColourScheme { "colour_scheme_2" };
inline const juce::Identifier optionBeVietnamProEverywhere { "be_vietnam_pro_everywhere" };
// The Blowfish key (hexadecimal text) for reading the earlier stored form of "key1";
// absent, the key that earlier versions used.
inline const juce::Identifier optionLegacyPasswordKey { "legacy_password_key" };
inline const juce::Identifier optionAppCastUrl { "appcast_url" };
// Kept apart from optionAppCastUrl, so storing one address never overwrites the other. Which of
// them wins is up to the code that reads both.
inline const juce::Identifier optionServerProvidedAppCastUrl { "appcast_url_server_provided" };

// Keys of the other programs; the core only keeps them intact when it merges the file.
inline const juce::Identifier optionUserLibraryDualView { "user_library_dual_view" };
inline const juce::Identifier optionUserLibraryRowHeight { "user_library_row_height" };
inline const juce::Identifier optionUserLibraryResultsColumnWidth { "user_library_results_column_width" };
inline const juce::Identifier optionUserLibraryHideSmallPacks { "user_library_hide_small_packs" };
inline const juce::Identifier optionShowUnusedTags { "show_unused_tags" };
inline const juce::Identifier optionLastSearchSubpage { "last_search_subpage" };
inline const juce::Identifier optionEnableColouredTags { "enable_coloured_tags" };
// No underscore before the 2 here, unlike "on_startup_show_2" just below. Copy the text exactly,
// because a near match simply reads as absent.
inline const juce::Identifier optionAutoFindTagsInSearch { "auto_find_tags_in_search2" };
inline const juce::Identifier optionOnStartupShow { "on_startup_show_2" };
inline const juce::Identifier optionHasOpenedTagView { "has_opened_tag_view" };
inline const juce::Identifier optionShowOnlyAudioFiles { "show_only_audio_files" };
inline const juce::Identifier optionSelectedSidebar { "selected_sidebar" };
inline const juce::Identifier optionSidebarVisible { "sidebar_visible" };
inline const juce::Identifier optionPerformBackups { "perform_backups" };
// A separate switch from optionReindexUcOnModify in the core's group; setting one leaves the other
// as it was. Both texts are camel case, and identifiers compare case-sensitively.
inline const juce::Identifier optionReindexUcOnUnspecifiedFilesystemEvent { "reindexUcOnUnspecifiedFilesystemEvent" };
inline const juce::Identifier optionWindowSize { "windowSize" };
// The text has no "Last" in it: the file says "versionMessageSeen".
inline const juce::Identifier optionVersionMessageLastSeen { "versionMessageSeen" };
inline const juce::Identifier optionShowExtendedStatusBar { "show_extended_status_bar" };
inline const juce::Identifier optionDisableTooltips { "disable_tooltips" };
// The debug prefix is only in the constant's name here, while the next key carries it in its text
// too. A search of a settings file for "debug_" therefore misses this one.
inline const juce::Identifier optionDebugCopyAllChunks { "copy_all_chunks" };
inline const juce::Identifier optionDebugFailDatabaseOpen { "debug_fail_database_open" };
inline const juce::Identifier optionPreLoadEditorAudio { "preload_editor_audio" };
inline const juce::Identifier optionAutoDownloadSmallSingleFilesAfterPurchase { "auto_download_small_files" };
inline const juce::Identifier optionShowConfirmationDialogIfUnsavedSession { "show_confirmation_dialog_if_unsaved_session" };
inline const juce::Identifier optionDoNotCloseAudioDevice { "do_not_close_audio_device" };
inline const juce::Identifier optionScalingFactor { "scaling_factor" };
inline const juce::Identifier optionDoubleHeightRows { "double_height_rows" };
inline const juce::Identifier optionShowProductSearchResults { "show_product_search_results" };
// Independent of optionScalingFactor, and its text puts "small" at the end. If only
// "scaling_factor" is stored, this key still reads as void; the store doesn't fall back from one
// to the other.
inline const juce::Identifier optionSmallScreenScalingFactor { "scaling_factor_small" };
inline const juce::Identifier optionUseOpenGL { "stemvault_use_open_gl2" };
inline const juce::Identifier optionExclusiveSolo { "stemvault_exclusive_solo" };
inline const juce::Identifier optionStemvaultAlwaysOnTop { "stemvault_always_on_top" };
inline const juce::Identifier optionScrollbarStyle { "scrollbar_style" };
inline const juce::Identifier optionShowFirstStepsAtStartup { "show_first_steps" };
inline const juce::Identifier optionShowWarningBeforeBuyingPresets { "warning_before_buying_presets" };
inline const juce::Identifier optionStemvaultSnapsToScreenEdges { "stemvault_snaps_to_screen_edges" };
inline const juce::Identifier optionSnapToScreenEdgeWidth { "snap_to_screen_edge_width" };
inline const juce::Identifier optionRandomizeSearchResults { "show_randomized_search_results" };
// Stored under "spectrum_waveforms_2", which shares little with the constant's name.
// optionDisableWaveforms is a key of its own, so both can be set at once.
inline const juce::Identifier optionEnableWaveformColours { "spectrum_waveforms_2" };
inline const juce::Identifier optionShowHiddenItems { "show_hidden_items_in_library" };
inline const juce::Identifier optionShowQuitDialog { "show_quit_dialog" };
inline const juce::Identifier optionDisableWaveforms { "disable_waveforms" };
// Distinct from optionDisableTooltips ("disable_tooltips"). A reader that checks only one of the
// two doesn't see the other.
inline const juce::Identifier optionHideTooltips { "hide_tooltips" };
inline const juce::Identifier optionSuggestionFeatures { "suggestion_features" };
inline const juce::Identifier optionElektronIntegrationAlwaysActive { "elektron_integration_always_active" };
inline const juce::Identifier optionElektronPreferredInput { "elektron_preferred_input" };
inline const juce::Identifier optionElektronPreferredOutput { "elektron_preferred_output" };
inline const juce::Identifier optionElektronDefaultUploadFolder { "elektron_default_upload_location" };
inline const juce::Identifier optionElektronShortenNames { "elektron_shorten_names" };
inline const juce::Identifier optionElektronTimeStretchAll { "elektron_time_stretch_all_loops_2" };
inline const juce::Identifier optionElektronOnlyWholeBpm { "elektron_tempo_only_whole_bpm" };
inline const juce::Identifier optionAlwaysShowFullEditorOnStartup { "always_show_full_editor_on_startup" };
// The "v2" belongs to this key's text and isn't a value of optionIntelligentMatchVersion, which is
// stored separately in the core's group.
inline const juce::Identifier optionIntelligentMatchV2Adopted { "intelligent_match_v2_adopted" };
inline const juce::Identifier optionPitchMatchEngine { "pitch_match_engine" };
inline const juce::Identifier optionVocalFormantOrder { "vocal_formant_order" };
inline const juce::Identifier optionShowStoreResults { "show_store_results" };
inline const juce::Identifier optionShowLibraryResults { "show_library_results" };
inline const juce::Identifier optionAdviceWindowDismissed { "advice_window_dismissed" };
inline const juce::Identifier optionStartupCount { "startup_count" };
inline const juce::Identifier optionSessionLastSaveLocation { "session_last_save_location" };
inline const juce::Identifier optionNumberOfPredownloads { "number_of_predownloads" };
inline const juce::Identifier optionExportSettingPreferred { "export_preferred_setting" };
inline const juce::Identifier optionExportSettingHideSv { "export_hide_sv" };
inline const juce::Identifier optionExportSettingShowSvAfter { "export_show_sv_after" };
inline const juce::Identifier optionExportSettingNormalise { "export_normalise" };
// Two keys work side by side: this one, with "use" in its text, and the next, which holds the
// folder. The file says "destination" where the constants say "Custom".
inline const juce::Identifier optionExportSettingUseCustomFolder { "export_use_destination_folder" };
inline const juce::Identifier optionExportSettingCustomFolder { "export_destination_folder" };
inline const juce::Identifier optionExportSettingLastDirectedFolder { "export_last_directed_folder" };
// The coordinates are two separate settings, so one can be present without the other. Test both
// for void before using them, since a void converted to a number gives 0, which is also a valid
// coordinate.
inline const juce::Identifier optionExportWindowX { "export_window_x" };
inline const juce::Identifier optionExportWindowY { "export_window_y" };
inline const juce::Identifier optionAutoPurchaseOnDrag { "auto_purchase_on_drag" };
inline const juce::Identifier optionLastCollectionItemWasAddedTo { "last_collection_item_was_added_to" };
inline const juce::Identifier optionRecentCollections { "recent_collections" };
// Lacks the option prefix of its neighbours, so a search of the code for "option" names passes it
// by.
inline const juce::Identifier favouriteMigrationState { "favourite_migration_state" };

// The per-user store's one key, and its values.
inline const juce::Identifier userOptionShowLayoutOnStart { "show_layout_on_startup" };
// This and the next three are values to compare with, not keys, hence juce::String instead of
// juce::Identifier. Their capitals are uneven ("Simple" but "reload"), and String's == is
// case-sensitive.
inline const juce::String userOptionShowLayoutOnStart_Simple { "Simple" };
inline const juce::String userOptionShowLayoutOnStart_User { "User" };
inline const juce::String userOptionShowLayoutOnStart_Restore { "reload" };
// Begins with the whole of the "reload" value, so compare complete texts: a startsWith test for
// "reload" would accept this one as well.
inline const juce::String userOptionShowLayoutOnStart_RestoreExceptLoopEditor { "reload_no_loop_editor" };
} // namespace Sv
