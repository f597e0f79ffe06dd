#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** What the benchmarks that start processes of the product share. */
namespace benchsupport
{
/** Runs the message loop until the predicate holds; false after the time-out. */
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs);

/** A fresh private folder "/tmp/<prefix>-XXXXXX" that HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR
    point at, so that settings, logs, pipes and locks never touch the user's own; an invalid
    file when it cannot be made. The caller deletes it. */
juce::File makePrivateWorld (const char* prefix);

/** Google Benchmark's run over the command line; 1 for arguments it does not know. */
int runBenchmarks (int argc, char** argv);
} // namespace benchsupport
