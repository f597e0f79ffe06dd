#pragma once

#include "AnalyseProcess/RecordingLogger.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"
#include "UserContent/QuickTagger.h"
#include "UserContent/UcImageCache.h"
#include "UserContent/UcIndexing.h"
#include "UserContent/UserContentQueue.h"
#include "UserContent/UserContentTestTree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <vector>

namespace juce
{
/** Lets test failures show the names. */
inline void PrintTo (const StringArray& names, std::ostream* out)
{
    *out << "{" << names.joinIntoString (", ") << "}";
}
} // namespace juce

namespace svtest
{
/** Records the items it is asked to tag and runs an optional action on each. */
class RecordingTagger final : public QuickTagger
{
public:
    RecordingTagger (std::vector<juce::Uuid>& taggedItems, std::function<void (CloudItem&)>& actionOnTag)
        : tagged (taggedItems), onTag (actionOnTag)
    {
    }

    void tag (CloudItem& item) override
    {
        tagged.push_back (item.getUuid());
        if (onTag)
            onTag (item);
    }

private:
    std::vector<juce::Uuid>& tagged;
    std::function<void (CloudItem&)>& onTag;
};

/** The world of a user-content test: a private home with the structured log, the user library
    in a database file of its own, the work queue, the folder pictures and the indexer with a
    recording tagger, and a folder "Samples" where the test builds its trees. The library folder
    setting names "Library" beside it. Message thread; the indexer runs on it too. */
struct UserContentWorld
{
    UserContentWorld()
    {
        environment.startLogging();
        settings().setOption (Sv::optionLibraryFolderLocation, temp.getChildFile ("Library").getFullPathName());
        settings().setOption (Sv::optionIgnoredFiles, juce::String());
        const auto result = LocalSampleDatabase::create (database, temp.getChildFile ("local.db"), true);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE (pumpMessagesUntil ([this] { return database->isReady(); }, 10000));
        queue = std::make_unique<UserContentQueue> (settings(), *database, [this] { ++wakes; });
        indexing = std::make_unique<UcIndexing> (&pictures, *database, settings(), *queue, logger, perf, ui, statsLock);
        indexing->addQuickTagger (new RecordingTagger (tagged, onTag));
    }

    static tkf::AppOptions& settings() { return Sv::getAppOptions(); }

    /** Scans the folder as a new root and returns the root's uuid. */
    juce::Uuid scanNewRoot (const juce::File& folder)
    {
        indexing->startScan ({folder, juce::Uuid::null(), user_content::forceScan});
        return uuidOf (folder);
    }

    void rescan (const juce::File& folder, const juce::Uuid& root, user_content::IndexingOptimisation optimisation)
    {
        indexing->startScan ({folder, root, optimisation});
    }

    juce::Uuid uuidOf (const juce::File& file) const
    {
        return database->localFileToUUID (file.getFullPathName(), nullptr);
    }
    CloudItem itemOf (const juce::File& file) const { return CloudItem (database.get(), uuidOf (file)); }

    /** Rows changed by this thread's connection since it opened. */
    int totalChanges() const { return sqlite3_total_changes (database->getDatabase().getConnection()->getHandle()); }

    /** Takes every queued archive target, oldest first. */
    std::vector<juce::Uuid> takeArchiveTargets()
    {
        std::vector<juce::Uuid> targets;
        for (auto next = queue->getNextArchiveTarget(); ! next.isNull(); next = queue->getNextArchiveTarget())
            targets.push_back (next);
        return targets;
    }

    /** User-content items (files and folders) in the library. */
    juce::int64 countUserContentItems() const
    {
        return database->countItemsWithFlag (CloudItemFlags (CloudItemFlags::newUserContentFolder),
                                             CloudItem::foldersAndFiles);
    }

    juce::StringArray coreLogLinesWith (const juce::String& text) const
    {
        return linesContaining (environment.readCoreLog(), text);
    }

    juce::StringArray loggerLinesStartingWith (const juce::String& start) const
    {
        juce::StringArray found;
        for (const auto& line : logger.getLines())
            if (line.startsWith (start))
                found.add (line);
        return found;
    }

    SharedTestEnvironment environment;
    TemporaryFolder temp;
    UserContentTestTree tree{temp.getChildFile ("Samples")};
    std::unique_ptr<LocalSampleDatabase> database;
    int wakes = 0;
    std::unique_ptr<UserContentQueue> queue;
    RecordingLogger logger;
    user_content::PerfStats perf;
    user_content::UiStats ui;
    juce::CriticalSection statsLock;
    UcImageCache pictures;
    std::vector<juce::Uuid> tagged;
    std::function<void (CloudItem&)> onTag;
    std::unique_ptr<UcIndexing> indexing;
};
} // namespace svtest
