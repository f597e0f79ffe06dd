#pragma once

#include <juce_core/juce_core.h>

class SvDebugLogger;

/** The image pipeline's debug log, "ImagePipeline": made on first use by whichever thread
    comes first, shared by all threads and kept until the process ends. */
SvDebugLogger& svImageLog();

/** Whether the image pipeline's log writes a file ("debug_logging" was on when it was made). */
bool svImageLogEnabled();

/** A path shortened for a log line: the part after the last "/" (the whole text when there is
    none or nothing follows it), cut to its last 40 characters. */
juce::String svImageLogName (const juce::String& path);
