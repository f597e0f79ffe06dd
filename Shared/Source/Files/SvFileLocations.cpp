/*
 * Works out where the application keeps its data and where its installed support files lie. The
 * files folder hangs below the XDG data folder or the home folder; logs and account folders hang
 * below it, and an account's path also depends on the selected server. Paths are derived anew on
 * each call from the environment and options, so a change in either moves later results.
 * getSvFilesFolderPath() only names the files folder, while getSvFilesLocation() also tries to
 * create it.
 */
#include "SvFileLocations.h"

#include "Files/SvPrivateFile.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SvNames.h"
#include "SvOptionKeys.h"
#include "Ui/SvDisplayPresence.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Sv
{
namespace
{
// An unset or relative variable gives the empty File, which getDataHome() takes as "not set".
juce::File absoluteFolderFromEnvironment (const char* variable)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (variable, {});
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::File getDataHome()
{
    const auto dataHome = absoluteFolderFromEnvironment ("XDG_DATA_HOME");
    if (dataHome != juce::File())
        return dataHome;
    // The framework's home folder is only the fallback. HOME=/home/user gives
    // /home/user/.local/share.
    const auto home = absoluteFolderFromEnvironment ("HOME");
    return (home != juce::File() ? home : juce::File::getSpecialLocation (juce::File::userHomeDirectory))
        .getChildFile (".local/share");
}

void reportFolderCreationFailure (const juce::File& folder, const juce::Result& result)
{
    const auto text = "Stemvault failed to create folder " + folder.getFullPathName() + ": " + result.getErrorMessage();
    SvError (text, __FILE__, __LINE__, SvStructuredLogger::error).withNotify (false).raise();

    // Shown only where there is a screen: the core may run without one.
    juce::MessageManager::callAsync (
        [text]
        {
            // This runs later on the message thread, which windows need, so the failure may be
            // reported from another thread. The text is captured by value because the caller's
            // copy is gone by then.
            if (Sv::canShowWindows() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", text);
        });
}
} // namespace

juce::Result checkFilesFolderIsWritable()
{
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    // A HOME that does not exist passes; only an existing non-folder such as /dev/null is refused.
    if (juce::File::isAbsolutePath (home) && juce::File (home).exists() && ! juce::File (home).isDirectory())
        return juce::Result::fail ("HOME (" + home + ") is not a folder");

    const auto folder = getSvFilesFolderPath();
    if (const auto created = createPrivateFolder (folder); created.failed())
        return juce::Result::fail ("the files folder " + folder.getFullPathName() +
                                   " cannot be made: " + created.getErrorMessage());

    // A new file, as the settings, logs and databases need: a folder on a read-only mount (or
    // one its owner may not write) refuses it.
    const auto probe = folder.getChildFile (".write-check-" + juce::String (::getpid())).getFullPathName();
    ::unlink (probe.toRawUTF8());
    // O_EXCL demands that this very call creates the file, so the unlink before it clears a
    // leftover from an earlier process with the same id.
    const int descriptor = ::open (probe.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return juce::Result::fail ("the files folder " + folder.getFullPathName() + " cannot be written (" +
                                   juce::String (std::strerror (errno)) + ")");
    ::close (descriptor);
    ::unlink (probe.toRawUTF8());
    return juce::Result::ok();
}

juce::File getSvFilesFolderPath()
{
    return getDataHome().getChildFile (svAppName);
}

juce::File getSvFilesLocation()
{
    const auto folder = getSvFilesFolderPath();
    [[maybe_unused]] const auto created = createPrivateFolder (folder); // a failure shows where it is used
    return folder;
}

juce::Result tightenFilesFolder (const juce::File& library)
{
    const auto folder = getSvFilesFolderPath();
    // Asks by path only, so that a missing folder is not created just to be tightened.
    if (! folder.isDirectory())
        return juce::Result::ok();
    return tightenFolderTree (folder, library);
}

juce::File getLogsLocation()
{
    const auto logs = getSvFilesLocation().getChildFile ("logs");
    const auto folder = logs.getChildFile ("core");
    // The outer folder comes first so that it is made private too, not merely as a parent of
    // "core". The path is returned even when this fails.
    [[maybe_unused]] const auto created = createPrivateFolder (logs).wasOk() && createPrivateFolder (folder).wasOk();
    return folder;
}

// Makes one folder name from an account name. Characters such as "/" are dropped, so "a/b" becomes
// "ab"; a name made only of those shares "_global" with the case of no account.
juce::String getUserFolderName (const juce::String& userName)
{
    if (userName.isEmpty())
        return "_global";
    const auto legal = juce::File::createLegalFileName (userName);
    if (legal.isEmpty())
        return "_global";
    // These two pass the filter but would mean the files folder itself or its parent; ".." becomes
    // "_..".
    if (legal == "." || legal == "..")
        return "_" + legal;
    return legal;
}

juce::File getUserFileLocation (const juce::String& fileName, const juce::String& userName, bool createFolder)
{
    auto& options = getAppOptions();
    const auto user = userName.isNotEmpty() ? userName : options[optionUsername].toString();
    auto folder = getSvFilesLocation().getChildFile (getUserFolderName (user));

    // Other values, 0 included, use the account folder itself. Server 2 with account "demo" ends
    // in "demo/dev".
    switch ((int) options[optionServerSelection])
    {
    case 1:
        folder = folder.getChildFile ("staging");
        break;
    case 2:
        folder = folder.getChildFile ("dev");
        break;
    case 3:
        folder = folder.getChildFile ("local");
        break;
    default:
        break;
    }

    if (createFolder && ! folder.isDirectory())
    {
        // The account's folder, and the server's below it, both private.
        const auto accountFolder = getSvFilesLocation().getChildFile (getUserFolderName (user));
        // Without a server subfolder both paths are the same, and the second call meets the folder
        // just made.
        auto result = createPrivateFolder (accountFolder);
        if (result.wasOk())
            result = createPrivateFolder (folder);
        // A failure is reported, yet the path is still returned, so callers must expect that the
        // folder may be missing.
        if (! result.wasOk())
            reportFolderCreationFailure (folder, result);
    }
    return fileName.isEmpty() ? folder : folder.getChildFile (fileName);
}

juce::File getSupportFilesLocation()
{
    juce::Array<juce::File> candidates;
    // An executable at /opt/app/bin/core looks in /opt/app/share first, so an installation prefers
    // its own files to system-wide ones.
    candidates.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                        .getParentDirectory()
                        .getSiblingFile ("share"));
    // An empty variable counts as unset and gets the default folders of the XDG specification.
    auto dataDirs = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_DIRS", {});
    if (dataDirs.isEmpty())
        dataDirs = "/usr/local/share:/usr/share";
    for (const auto& path : juce::StringArray::fromTokens (dataDirs, ":", {}))
        if (juce::File::isAbsolutePath (path))
            candidates.add (juce::File (path));

    for (const auto& base : candidates)
        if (base.getChildFile (svAppName).isDirectory())
            return base.getChildFile (svAppName);
    // Nothing was found: callers still get an absolute path and notice the absence when they look
    // for a file in it.
    return juce::File ("/usr/share").getChildFile (svAppName);
}

// Gives the empty File when no absolute library folder is set or the subfolder cannot be made, so
// callers must test the result. An existing subfolder counts as success.
juce::File getOrCreateGeneratedFilesLocation()
{
    const auto library = getAppOptions()[optionLibraryFolderLocation].toString();
    if (! juce::File::isAbsolutePath (library))
        return {};
    const auto folder = juce::File (library).getChildFile ("_generated_");
    return folder.createDirectory().wasOk() ? folder : juce::File();
}
} // namespace Sv
