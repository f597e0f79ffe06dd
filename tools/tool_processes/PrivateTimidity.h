#pragma once

#include <juce_core/juce_core.h>

/** timidity as the tools render with it: the configuration they give is the only one it reads.
    timidity reads /etc/timidity/timidity.cfg before its command line, and with it any sound bank,
    option or instrument mapping that a package or a user has made the system's default, so that a
    machine where such a bank is installed would render other sounds (and train another model).
    The command that invocation() gives preloads a small library that turns timidity's open of that
    file to the tool's own configuration, and points HOME at a folder of the tool's, so that no
    personal ~/.timidity.cfg is read either. checkOutput() refuses a run in which the redirection
    did not happen.

    The freepats patch set is described by the freepats package's /etc/timidity/freepats.cfg, a
    configuration file its user may edit: checkFreepatsConfiguration() accepts it only as the
    package shipped it. Thread-safe. */
namespace PrivateTimidity
{
/** What to run: the command's start (timidity, with the options to add after it) and the
    environment entries for ToolProcess::start. */
struct Invocation
{
    juce::StringArray command, environment;
};

/** timidity reading the configuration file alone, with the folder as its home. */
Invocation invocation (const juce::File& configuration, const juce::File& home);

/** Fails unless the output of a run says that the configuration was read in place of the
    system's. */
juce::Result checkOutput (const juce::String& output);

/** The freepats configuration when it is as the installed freepats package shipped it (its
    checksum as dpkg recorded it); fails naming the file otherwise. */
juce::Result checkFreepatsConfiguration();
const juce::File& freepatsConfiguration();

/** The installed versions of timidity and freepats and the redirection's own version, for the
    keys of cached renders. */
juce::String rendererDescription();
} // namespace PrivateTimidity
