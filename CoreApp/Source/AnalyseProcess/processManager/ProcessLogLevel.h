#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** How loud a message of the dual-process classes is. */
enum class ProcessLogLevel : int
{
    info = 0,
    warning = 1
};

/** The one callback through which the dual-process classes report. It may be called from
    the message thread, the keep-alive pipe's thread and the heartbeat thread, so it must be
    safe to call from any thread. An empty callback drops the messages. */
using ProcessLogCallback = std::function<void (ProcessLogLevel, const juce::String&)>;
