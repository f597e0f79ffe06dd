#pragma once

#include <juce_core/juce_core.h>

/** Message ids of the decode pipe between the core and its analysis child. */
namespace svwp
{
inline const juce::String idSampleLoadRequest { "requestFile" };
inline const juce::String idSampleLoaded { "sampleLoaded" };
} // namespace svwp

/** Process, pipe, file and folder names shared by the product's programs. */
namespace Sv
{
inline const juce::String svAppToAnalysisProcessPipeName { "SvAppToAnalysisProcessPipe" };
inline const juce::String svAppName { "Stemvault" };
inline const juce::String analysisProcessName { svAppName + "-analysis" };
inline const juce::String analysisProcessArgument { "--analysis" };

inline const juce::String loopEditorFolder { "loop_editor54" };
inline const juce::String flipRulesFile { "flip_rules.json" };

// Written by the recorder plug-in directly in the files folder: one folder per recording
// (meta.json and audio.ogg) and one meter file per running instance, named after its session.
inline const juce::String listenRecordingsFolder{"listen_recordings"};
inline const juce::String listenMetersFolder{"listen_meters"};
} // namespace Sv
