#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace svtest
{
/** A fresh folder under the system's temporary folder, deleted with everything in it
    when the object goes. Tests build their world inside it, never in the real home. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    const juce::File& getFolder() const noexcept { return folder; }
    juce::File getChildFile (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::File folder;
};

/** Sets an environment variable for the object's lifetime and restores the old value (or
    its absence) afterwards. Use it to point HOME, XDG_DATA_HOME or XDG_RUNTIME_DIR at a
    temporary folder. Set it before starting threads that read the environment. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* name, const juce::String& value);
    ~ScopedEnvironmentVariable();

private:
    juce::String name, oldValue;
    bool hadValue;
};

/** Runs the message loop on the calling (message) thread for the given time. */
void pumpMessagesFor (int milliseconds);

/** Runs the message loop until the predicate holds or the timeout passes; returns the
    predicate's last value. */
bool pumpMessagesUntil (const std::function<bool()>& predicate, int timeoutMilliseconds);

/** Checks the predicate every 20 ms on the calling thread, without running the message
    loop, until it holds or the timeout passes; returns its last value. For waits on other
    processes and threads. */
bool waitUntil (const std::function<bool()>& predicate, int timeoutMilliseconds);

/** The lines (of a log, say) that contain the text, in their order. */
juce::StringArray linesContaining (const juce::StringArray& lines, const juce::String& text);
} // namespace svtest
