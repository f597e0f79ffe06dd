#pragma once

#include <juce_events/juce_events.h>

/** A folder only this user can enter, for the named pipes between the core and its analysis
    child (and other files of a run that no other local user may read or replace).
    The folder must be a real directory, not a link, owned by this user, with no access for
    group or others; pipes in it are FIFOs of this user with mode 0600. The creating end makes
    the folder and the pipes; the connecting end only checks them and refuses anything else.
    Stateless; usable from any thread. */
class SvPrivateRuntimeFolder
{
public:
    explicit SvPrivateRuntimeFolder (juce::File folder);

    /** The user's pipe folder, "pipes" in the per-user runtime folder that the component
        library keeps for its locks and broadcasts (created private when missing). When that
        folder cannot be made safe, every operation of the result fails with the reason. */
    static SvPrivateRuntimeFolder forCurrentUser();

    const juce::File& getFolder() const noexcept { return folder; }
    juce::String getPipePath (const juce::String& pipeName) const;

    /** Creates the folder (0700) when missing, tightens the mode of one of this user's, and
        refuses one that belongs to someone else or is not a plain directory. */
    [[nodiscard]] juce::Result prepare() const;
    /** Checks the folder without changing anything. */
    [[nodiscard]] juce::Result verify() const;

    /** The creating end: prepares the folder, makes fresh 0600 FIFOs for the pipe and opens it. */
    [[nodiscard]] juce::Result createPipe (juce::InterprocessConnection& connection, const juce::String& pipeName,
                                           int readTimeoutMs) const;
    /** The connecting end: checks the folder and the pipe's FIFOs, then connects. */
    [[nodiscard]] juce::Result connectToPipe (juce::InterprocessConnection& connection, const juce::String& pipeName,
                                              int readTimeoutMs) const;

private:
    SvPrivateRuntimeFolder (juce::File folder, juce::Result locationResult);

    juce::File folder;
    juce::Result locationResult = juce::Result::ok();
};
