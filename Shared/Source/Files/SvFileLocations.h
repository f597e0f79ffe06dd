#pragma once

#include <juce_core/juce_core.h>

/** Where the product keeps its files. Any thread.

    The files folder is "Stemvault" in $XDG_DATA_HOME (by default ~/.local/share), read at
    every call: tests point XDG_DATA_HOME (or HOME) at a temporary folder. Inside it:
    app_options.xml, "logs/core" (core.log, its working file, analytics.cache, the debug
    logs), core_endpoints.json, the caches and one folder per account (see
    getUserFileLocation) with user_options.xml, local.db and the other per-user files. */
namespace Sv
{
/** The files folder, created when missing: mode 0700, as everything in it is its owner's
    alone (library, logs with the account's e-mail, settings, caches). */
juce::File getSvFilesLocation();

/** Tightens a files folder made before it was private: the folder and everything in it lose
    group and other access (tightenFolderTree), except the user's library when it lies inside
    (its files are the user's own, with the modes the user gave them). At start. */
[[nodiscard]] juce::Result tightenFilesFolder (const juce::File& library);

/** Whether the core can keep its files: HOME, when it names something, is a folder, and the
    files folder exists (it is made when missing) and takes a new file. The failure names what
    is wrong and the system's reason. */
[[nodiscard]] juce::Result checkFilesFolderIsWritable();

/** Where the files folder is; nothing is created (for code that creates it with its own mode). */
juce::File getSvFilesFolderPath();

/** "logs/core" in the files folder, created when missing (mode 0700). */
juce::File getLogsLocation();

/** The named file (the folder itself for an empty name) in the per-user folder: the
    account's folder, or "_global" when no user name is given or set in "username", with
    "staging", "dev" or "local" below it for server selections 1, 2 and 3. The folder is
    created only when asked; a failure is reported to the user and the path returned
    regardless. */
juce::File getUserFileLocation (const juce::String& fileName, const juce::String& userName = {},
                                bool createFolder = false);

/** The account folder's name for a user name: the framework's legal file name, except
    that ".", ".." and names that become empty never leave the files folder. */
juce::String getUserFolderName (const juce::String& userName);

/** Read-only support files (models, certificates, colour schemes): the first "Stemvault"
    folder found in <executable folder>/../share, then each $XDG_DATA_DIRS entry (by default
    /usr/local/share and /usr/share); "/usr/share/Stemvault" when there is none. Not created. */
juce::File getSupportFilesLocation();

/** "_generated_" in the folder named by the setting "libraryLocation", created when
    missing; an invalid file when the setting names no absolute folder or creation fails. */
juce::File getOrCreateGeneratedFilesLocation();
} // namespace Sv
