#pragma once

#include <juce_core/juce_core.h>

/** The preview download thread. */
class PreviewDownloadAgent
{
public:
    /** Extension of MIDI preview files in the preview cache. */
    inline static const juce::Identifier midiPreviewExtension { "midprev" };
};
