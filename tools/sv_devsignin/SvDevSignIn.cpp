// sv_devsignin <account file>: signs the product in to the development cloud the way the
// user-interface application would - the fixture's user name in the setting "username" and
// its password in the credential store - unless a user name is already set: a user's own
// sign-in is never replaced. A kept sign-in still needs its password from the store, so the
// store is asked for it, and the fixture user's password is stored again when the store
// lost it. The password is read from the file, never from the command line, and is never
// printed. Like that application at its first run, it also names the library folder (the
// setting "libraryLocation", where item downloads go) when none is named: "Stemvault
// Library" in the files folder, created; a folder the user named is kept.
// Exit status: 0 done or kept, 2 bad use or unreadable file, 3 the credential store refused
// or could not be reached (no Secret Service; no sign-in is written then), 4 the library
// folder cannot be created.
#include "Account/SvPassword.h"
#include "Credentials/CredentialStore.h"
#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "SvProcessInstance.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
/** The value of "key = value" in the account file, or empty. */
juce::String valueOf (const juce::StringArray& lines, const juce::String& key)
{
    for (const auto& line : lines)
        if (! line.trimStart().startsWithChar ('#') && line.upToFirstOccurrenceOf ("=", false, false).trim() == key)
            return line.fromFirstOccurrenceOf ("=", false, false).trim();
    return {};
}

/** Names the library folder when no folder is named, and says so; a named one is left as it is,
    silently. 0, or 4 when the folder cannot be created. */
int nameLibraryFolder()
{
    if (Sv::getAppOptions()[Sv::optionLibraryFolderLocation].toString().isNotEmpty())
        return 0;

    const auto folder = Sv::getSvFilesLocation().getChildFile ("Stemvault Library");
    const bool existed = folder.isDirectory();
    if (const auto created = folder.createDirectory(); created.failed())
    {
        std::cerr << "sv_devsignin: cannot create the library folder " << folder.getFullPathName() << ": "
                  << created.getErrorMessage() << "\n";
        return 4;
    }
    Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, folder.getFullPathName());
    std::cout << "sv_devsignin: " << (existed ? "named the existing folder " : "made the library folder ")
              << folder.getFullPathName() << (existed ? " the library folder\n" : "\n");
    return 0;
}

int signIn (const juce::File& accountFile)
{
    juce::StringArray lines;
    lines.addLines (accountFile.loadFileAsString());
    const auto userName = valueOf (lines, "username");
    const auto password = valueOf (lines, "password");
    if (userName.isEmpty() || password.isEmpty())
    {
        std::cerr << "sv_devsignin: " << accountFile.getFullPathName() << " names no username and password\n";
        return 2;
    }

    const auto current = Sv::getAppOptions()[Sv::optionUsername].toString();
    if (current.isNotEmpty())
    {
        juce::String stored;
        if (const auto read = Sv::getCredentialStore()->readSecret (current, stored); read.failed())
        {
            std::cerr << "sv_devsignin: the credential store could not be asked for the password of " << current
                      << "\n";
            return 3;
        }
        if (stored.isEmpty() && current == userName && ! Sv::storePassword (userName, password))
        {
            std::cerr << "sv_devsignin: the credential store refused the password\n";
            return 3;
        }
        std::cout << "sv_devsignin: kept the signed-in user " << current << "\n";
        return 0;
    }

    // The password first: a user name without its password would look like a failed sign-in.
    if (! Sv::storePassword (userName, password))
    {
        std::cerr << "sv_devsignin: the credential store refused the password\n";
        return 3;
    }
    Sv::getAppOptions().setOption (Sv::optionUsername, userName);
    std::cout << "sv_devsignin: signed in as " << userName << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: sv_devsignin <account file>\n";
        return 2;
    }
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! file.existsAsFile())
    {
        std::cerr << "sv_devsignin: " << file.getFullPathName() << " does not exist\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    Sv::setProcessType (Sv::ProcessType::app);
    int status = signIn (file);
    if (const int library = nameLibraryFolder(); status == 0)
        status = library;
    Sv::shutdownAppOptions();
    return status;
}
