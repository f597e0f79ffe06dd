/*
 * Test doubles for the app's service interfaces. Each override turns its arguments into one line
 * of text and hands it to the CallReport taken at construction, without doing the real work, so a
 * test checks a call by comparing strings. CallText gives uuids, handles and lists the same form
 * across the classes. Spaces, order and separators are part of what is compared, so changing a
 * text here means changing the expected calls too. Two methods also answer their caller:
 * clearCache() returns a value the test can set, and launch() returns true.
 */
#pragma once

#include "CloudStorage/CloudStorageControl.h"
#include "Databases/Items/CloudItem.h"
#include "SvTestHelpers.h"
#include "Ui/UiAppLauncher.h"
#include "UserContent/UserContentControl.h"
#include "UserContent/UserContentRootStatus.h"
#include "Waveforms/WaveformPreviewCache.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace svtest
{
/** Where the recording services below report each call they get, as one line of text. */
using CallReport = std::function<void (const juce::String&)>;

/** Call texts: a uuid in dashed form or "null"; an item handle as its uuid or "invalid";
    dragged items as "[uuid|fileName|isFolder, ...]". */
struct CallText
{
    // The overloads below build on this one, so a uuid reads the same alone, in a handle and in a
    // list.
    static juce::String of (const juce::Uuid& uuid) { return uuid.isNull() ? "null" : uuid.toDashedString(); }
    static juce::String of (const CloudItem& item) { return item.isValid() ? of (item.getUuid()) : "invalid"; }

    static juce::String of (const std::vector<DraggedItem>& items)
    {
        // One file a.wav with a null uuid gives "[null|a.wav|0]"; an empty list gives "[]".
        juce::StringArray texts;
        for (const auto& item : items)
            texts.add (of (item.uuid) + "|" + item.fileName + "|" + (item.isFolder ? "1" : "0"));
        return "[" + texts.joinIntoString (", ") + "]";
    }

    static juce::String of (const std::vector<CloudItem>& items)
    {
        juce::StringArray texts;
        for (const auto& item : items)
            texts.add (of (item));
        return "[" + texts.joinIntoString (", ") + "]";
    }
};

class RecordingUserContent final : public UserContentControl
{
public:
    explicit RecordingUserContent (CallReport reporter) : report (std::move (reporter)) {}

    void addNewUserContentRoot (const juce::File& folder, const juce::Uuid& replaces) override
    {
        report ("addNewUserContentRoot " + folder.getFullPathName() + " " + CallText::of (replaces));
    }
    void asyncAddNewUserContentRoot (const juce::File& folder) override
    {
        report ("asyncAddNewUserContentRoot " + folder.getFullPathName());
    }
    void replaceRootsWithParent (const juce::File& folder, const std::vector<juce::Uuid>& roots) override
    {
        // Joined by a bare comma without brackets, unlike the lists in CallText. With no roots the
        // text ends in the space after the folder path.
        juce::StringArray texts;
        for (const auto& root : roots)
            texts.add (CallText::of (root));
        report ("replaceRootsWithParent " + folder.getFullPathName() + " " + texts.joinIntoString (","));
    }
    void removeUserContentRoot (const CloudItem& root) override
    {
        // The suffix appears just for calls made on the message thread, so an expected text also
        // pins the thread that made the call.
        report ("removeUserContentRoot " + CallText::of (root) +
                (juce::MessageManager::getInstance()->isThisTheMessageThread() ? " on the message thread" : ""));
    }
    void rescanExistingFolder (const CloudItem& root, user_content::IndexingOptimisation optimisation) override
    {
        // The enumerator goes in as its number, so reordering the enum changes the expected texts.
        report ("rescanExistingFolder " + CallText::of (root) + " " + juce::String ((int) optimisation));
    }
    void cancelUserContentRootIndexing (const juce::File& folder, bool deleteRoot) override
    {
        report ("cancelUserContentRootIndexing " + folder.getFullPathName() + " " + (deleteRoot ? "true" : "false"));
    }
    void addItemsToUserContent (const juce::Uuid& target, const std::vector<DraggedItem>& items) override
    {
        report ("addItemsToUserContent " + CallText::of (target) + " " + CallText::of (items));
    }
    void addToPriorityQueue (const CloudItem& item) override { report ("addToPriorityQueue " + CallText::of (item)); }
    void startWorkerWakeTimer (int intervalMs) override
    {
        report ("startWorkerWakeTimer " + juce::String (intervalMs) +
                (juce::MessageManager::getInstance()->isThisTheMessageThread() ? " on the message thread" : ""));
    }

private:
    // Runs on the thread that called the service, and no lock is taken here, so a function shared
    // by several threads must do its own locking. It must not be empty, as calling an empty
    // std::function throws.
    CallReport report;
};

class RecordingRootStatus final : public UserContentRootStatus
{
public:
    explicit RecordingRootStatus (CallReport reporter) : report (std::move (reporter)) {}

    void setOnlineStatus (const juce::Uuid& root, bool online) override
    {
        report ("setOnlineStatus " + CallText::of (root) + " " + (online ? "true" : "false"));
    }

private:
    CallReport report;
};

class RecordingCloudStorage final : public CloudStorageControl
{
public:
    explicit RecordingCloudStorage (CallReport reporter) : report (std::move (reporter)) {}

    void enqueueStorageAdd (const CloudItem& target, const std::vector<DraggedItem>& items,
                            DuplicatePolicy policy) override
    {
        report ("enqueueStorageAdd " + CallText::of (target) + " " + CallText::of (items) + " " +
                juce::String ((int) policy));
    }
    void enqueueStorageRemove (const std::vector<CloudItem>& items) override
    {
        report ("enqueueStorageRemove " + CallText::of (items));
    }

private:
    CallReport report;
};

/** The cache file of RecordingWaveformCache, in a temporary folder of its own that lives as
    long as it. */
struct WaveformCacheFolder
{
    // Must stay above folder, whose initialiser reads it: members are initialised in the order of
    // their declaration.
    svtest::TemporaryFolder temporary;
    const juce::File folder = temporary.getFolder();
};

// WaveformCacheFolder has to be the first base. Bases are built in the order listed, so its folder
// exists when WaveformPreviewCache gets the file path, and it goes after that base has been
// destroyed.
class RecordingWaveformCache final : private WaveformCacheFolder, public WaveformPreviewCache
{
public:
    explicit RecordingWaveformCache (CallReport reporter)
        : WaveformPreviewCache (folder.getChildFile ("waveformPreviewCache.db")), report (std::move (reporter))
    {
    }

    void loadAndAddToCache (const CloudItem& item, const juce::MemoryBlock& sha) override
    {
        report ("loadAndAddToCache " + CallText::of (item) + " " + hex (sha));
    }
    void loadAndAddToCache (const juce::Uuid& item, const juce::MemoryBlock& sha) override
    {
        // Gives the same text as the overload above does for a valid handle with this uuid, so a
        // report does not tell which of the two ran.
        report ("loadAndAddToCache " + CallText::of (item) + " " + hex (sha));
    }
    bool clearCache() override
    {
        // Reported before the result is read, so a clear that is made to fail is recorded as well.
        report ("clearCache");
        return clearSucceeds;
    }

    // Atomic because a test may change it while another thread calls clearCache().
    std::atomic<bool> clearSucceeds{true};

private:
    static juce::String hex (const juce::MemoryBlock& bytes)
    {
        // Group size 0 leaves out the spaces between bytes: the bytes 0a and ff become "0aff".
        return juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0);
    }

    CallReport report;
};

class RecordingUiLauncher final : public UiAppLauncher
{
public:
    explicit RecordingUiLauncher (CallReport reporter) : report (std::move (reporter)) {}

    bool launch (const juce::String& argument) override
    {
        report ("launch '" + argument + "'");
        return true;
    }

private:
    CallReport report;
};
} // namespace svtest
