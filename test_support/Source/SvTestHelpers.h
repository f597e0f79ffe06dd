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

/** Runs the message loop on the calling (message) thread for the given time. */
void pumpMessagesFor (int milliseconds);

/** Runs the message loop until the predicate holds or the timeout passes; returns the
    predicate's last value. */
bool pumpMessagesUntil (const std::function<bool()>& predicate, int timeoutMilliseconds);
} // namespace svtest
