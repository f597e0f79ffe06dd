/*
 * Handles a plug-in's request to add a folder to the user content. The path is resolved to its
 * real location, then checked against the file system, the library folder and the existing roots,
 * and each refusal answers at once and ends the request. A folder that is already a root can be
 * rescanned instead, which is posted to the message thread. Only a folder that passes all checks
 * reaches the engine and is announced to the user. Comparisons rely on both sides being resolved,
 * so that a symbolic link cannot hide an overlap.
 */
#include "CoreAddUserContentFolderHandler.h"

#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "3rdPartyApi/LocalApiSession.h"
#include "Data/SvUtf8Text.h"
#include "Files/SvFileStatus.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Settings/SvOptions.h"
#include "Startup/CoreContext.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"
#include "UserContent/UserContent.h"
#include "UserNotifications/CoreUserNotifications.h"

#include <juce_events/juce_events.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
/** The path with every "..", "." and symbolic link resolved; an empty file when it cannot
    be (missing, a loop, no permission). */
juce::File realPathOf (const juce::String& path)
{
    // With a null buffer realpath allocates the result itself, so it has to be released with free,
    // which the unique_ptr does on each way out. The conversions on both sides keep file name
    // bytes and text apart.
    std::unique_ptr<char, decltype (&std::free)> resolved (
        ::realpath (Sv::fileNameBytesFromText (path).c_str(), nullptr), &std::free);
    return resolved != nullptr ? juce::File (Sv::textFromFileNameBytes (resolved.get(), std::strlen (resolved.get())))
                               : juce::File();
}

/** Made real when it can be, else as given. */
juce::File realOrAsGiven (const juce::String& path)
{
    // A stored folder that cannot be resolved now, for example on a drive that is not mounted,
    // still takes part in the comparison under its stored path.
    const auto real = realPathOf (path);
    return real != juce::File() ? real : juce::File (path);
}

bool isLibraryFolderOrOverlapsIt (const juce::File& folder)
{
    const auto location = Sv::getAppOptions()[Sv::optionLibraryFolderLocation].toString();
    if (location.isEmpty() || ! juce::File::isAbsolutePath (location))
        return false;
    const auto library = realOrAsGiven (location);
    // Refuses the library folder itself, a folder inside it and a folder that contains it. The
    // folder passed in must already be resolved, as only the library path is resolved here.
    return library.getFullPathName().equalsIgnoreCase (folder.getFullPathName()) || folder.isAChildOf (library) ||
           library.isAChildOf (folder);
}

/** Asks the engine, on the message thread, for a full scan of the root; the request does not
    wait. Nothing happens when the engine or the library has gone by then. */
void postRescan (const std::shared_ptr<UserContent>& engine, const std::shared_ptr<LocalSampleDatabase>& library,
                 const juce::Uuid& root)
{
    // Weak pointers are captured so that a message still waiting in the queue does not keep the
    // engine or the library alive.
    juce::MessageManager::callAsync (
        [weakEngine = std::weak_ptr<UserContent> (engine), weakLibrary = std::weak_ptr<LocalSampleDatabase> (library),
         root]
        {
            // The locked pointers hold both objects until the call returns; the CloudItem is given
            // only a raw pointer to the database.
            const auto userContent = weakEngine.lock();
            const auto database = weakLibrary.lock();
            if (userContent != nullptr && database != nullptr)
                userContent->rescanExistingFolder (CloudItem (database.get(), root), user_content::forceScan);
        });
}
} // namespace

CoreAddUserContentFolderHandler::CoreAddUserContentFolderHandler (CoreContext& c) : context (c) {}

// Expects a resolved folder and returns the first root that overlaps it, in the database's order.
// With a root /a/b, the folder /a/b/c is insideRoot, /a is containsRoot and /a/c is no overlap.
RootOverlap CoreAddUserContentFolderHandler::findOverlappingRoot (LocalSampleDatabase& library,
                                                                  const juce::File& folder)
{
    for (const auto& uuid : library.getUserContentBaseFolders())
    {
        const auto stored = CloudItem (&library, uuid).getAttribute (SvAttribs::localUserContentRoot);
        // A root without a usable absolute path cannot be compared and is passed over.
        if (stored.isEmpty() || ! juce::File::isAbsolutePath (stored))
            continue;
        const auto root = realOrAsGiven (stored);
        auto kind = RootOverlap::none;
        if (root == folder)
            kind = RootOverlap::sameFolder;
        else if (folder.isAChildOf (root))
            kind = RootOverlap::insideRoot;
        else if (root.isAChildOf (folder))
            kind = RootOverlap::containsRoot;
        // The path goes back as the database stored it, not resolved, because the rescan branch
        // looks the root up by this path.
        if (kind != RootOverlap::none)
            return {kind, uuid, juce::File (stored)};
    }
    return {};
}

void CoreAddUserContentFolderHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                     LocalApiSession& session, SvLogger&)
{
    // Loaded atomically into local shared pointers, so both objects stay alive for the whole
    // request even if the context lets go of them meanwhile.
    const auto engine = std::atomic_load (&context.userContentEngine);
    const auto library = std::atomic_load (&context.database);
    auto* notifications = context.userNotifications;
    if (engine == nullptr || library == nullptr || notifications == nullptr)
    {
        response.sendErrorState (503, {}, "UserContent engine, database or notifications not started yet");
        return;
    }

    const auto path = request.getSimpleUrlParam ("path");
    if (! juce::File::isAbsolutePath (path))
    {
        response.sendErrorState (400, {}, "Path is not a valid absolute path");
        return;
    }
    // From here on only the resolved path is used, so the folder that was checked is also the one
    // handed to the engine. A path that cannot be resolved gives an empty file and is answered as
    // not existing.
    const auto folder = realPathOf (juce::File (path).getFullPathName());
    const auto status = Sv::FileStatus::of (folder);
    if (folder == juce::File() || ! status.exists)
    {
        response.sendErrorState (400, {}, "Path does not exist");
        return;
    }
    if (! status.isDirectory)
    {
        response.sendErrorState (400, {}, "Path is not a directory");
        return;
    }
    if (isLibraryFolderOrOverlapsIt (folder))
    {
        response.sendErrorState (400, {}, "Cannot add the Stemvault sample folder as user content");
        return;
    }

    const auto overlap = findOverlappingRoot (*library, folder);
    switch (overlap.kind)
    {
    case RootOverlap::containsRoot:
        response.sendErrorState (409, {}, "Folder is a parent of another user root");
        return;
    case RootOverlap::insideRoot:
        response.sendErrorState (200, {}, "Folder already added as a subfolder of another root");
        return;
    case RootOverlap::sameFolder:
        // Without rescan=true, in upper or lower case, a folder that is already a root is only
        // reported as such and nothing is started.
        if (! request.getSimpleUrlParam ("rescan").equalsIgnoreCase ("true"))
        {
            response.sendErrorState (200, {}, "Folder already added");
            return;
        }
        postRescan (engine, library, library->localFileToUUID (overlap.rootFolder.getFullPathName(), nullptr));
        response.sendErrorState (200, {}, "Folder already added, rescanning");
        return;
    case RootOverlap::none:
        break;
    }

    // The engine's own rule, asked before anything is handed over or told to the user.
    if (UserContent::whyFolderCannotBeRoot (folder).isNotEmpty())
    {
        response.sendErrorState (400, {}, "Folder cannot be added as user content");
        return;
    }

    const auto& pluginName = session.getPluginFriendlyName();
    engine->addNewUserContentRoot (folder);
    notifications->post (UserNotifications::Type::simpleMessage, UserNotifications::Severity::info,
                         "Adding " + pluginName + " Content", pluginName + " has added a folder to your user content.",
                         "LocalAPI:addusercontent");
    // No result of the hand-over is read here, so 202 tells the plug-in only that the folder was
    // accepted, not that its content has been added.
    response.sendSimpleResponse (202, {}, "Folder being added as user content.");
}
