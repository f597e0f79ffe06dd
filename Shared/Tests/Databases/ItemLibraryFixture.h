#pragma once

#include "Databases/CloudItemNotifier.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ItemDatabaseTestWorld.h"
#include "Settings/SvOptions.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace svtest
{
/** The library the item tests share, in one item database:

        ROOT
        +- Drums            (top-level: "<library folder>/Drums (0123456789ab)" on disk)
        |  +- Kicks         kick1.wav kick2.wav kick3.wav
        |  +- Snares        snare1.wav snare2.wav
        +- My Samples       (user-content root, "localUserContentRoot" = <temp>/Samples)
           +- Loops         loop.wav

    For the user library the files exist on disk, in a temporary library folder that the
    setting "libraryLocation" names. Message thread. */
struct ItemLibraryFixture : ItemDatabaseTestWorld
{
    inline static const juce::Uuid drums{"a1b2c3d4-0000-4000-8000-0123456789ab"};
    const juce::Uuid kicks, snares, userRoot, loops;
    const std::vector<juce::Uuid> kickFiles{juce::Uuid(), juce::Uuid(), juce::Uuid()};
    const std::vector<juce::Uuid> snareFiles{juce::Uuid(), juce::Uuid()};
    const juce::Uuid loopFile;

    ItemLibraryFixture()
    {
        Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, libraryFolder().getFullPathName());
    }

    juce::File libraryFolder() const { return folder.getChildFile ("Library"); }
    juce::File samplesFolder() const { return folder.getChildFile ("Samples"); }
    juce::File drumsOnDisk() const { return libraryFolder().getChildFile ("Drums (0123456789ab)"); }

    /** A new item database over a file of its own (kind "library" or "collection") or in
        memory ("memory"), holding the tree above; the user library also gets the files on disk. */
    std::unique_ptr<LocalSampleDatabase> makeDatabase (const juce::String& kind, CloudItemNotifier* notifier = nullptr)
    {
        const bool isLibrary = kind == "library";
        const auto file = kind == "memory" ? juce::File() : fileNamed (kind + "-" + juce::Uuid().toString() + ".db");
        std::unique_ptr<LocalSampleDatabase> database;
        const auto result = notifier != nullptr ? LocalSampleDatabase::create (database, file, isLibrary, *notifier)
                                                : LocalSampleDatabase::create (database, file, isLibrary);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        if (database != nullptr)
            fill (*database);
        if (isLibrary)
            createFilesOnDisk();
        return database;
    }

    void fill (LocalSampleDatabase& database) const
    {
        SqlScopedTransaction transaction (database.getDatabase());
        const auto& root = LocalSampleDatabase::rootDirUuid;
        const auto folderFlags = CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::SYNCED));
        database.insertItem ("Drums", 0, root, drums, true, folderFlags);
        database.insertItem ("Kicks", 0, drums, kicks, true, folderFlags);
        database.insertItem ("Snares", 0, drums, snares, true, folderFlags);
        for (size_t i = 0; i < kickFiles.size(); ++i)
            database.insertItem ("kick" + juce::String ((int) i + 1) + ".wav", 120, kicks, kickFiles[i], false, 0x201);
        for (size_t i = 0; i < snareFiles.size(); ++i)
            database.insertItem ("snare" + juce::String ((int) i + 1) + ".wav", 0, snares, snareFiles[i], false, 0x201);

        database.insertItem ("My Samples", 0, root, userRoot, true, CloudItemFlags::newUserContentFolder);
        CloudItem userRootItem (&database, userRoot);
        userRootItem.setAttribute (SvAttribs::localUserContentRoot, samplesFolder().getFullPathName());
        database.insertItem ("Loops", 0, userRoot, loops, true, CloudItemFlags::newUserContentFolder);
        database.insertItem ("loop.wav", 0, loops, loopFile, false, CloudItemFlags::newUserContentFile);
    }

    void createFilesOnDisk() const
    {
        for (int i = 1; i <= 3; ++i)
            drumsOnDisk().getChildFile ("Kicks/kick" + juce::String (i) + ".wav").create();
        samplesFolder().getChildFile ("Loops/loop.wav").create();
    }
};

/** The base of tests over the shared library: a user library holding the tree above, and
    handles on its items. */
class ItemLibraryTest : public ::testing::Test
{
protected:
    CloudItem item (const juce::Uuid& uuid) { return CloudItem (library.get(), uuid); }

    ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> library = fixture.makeDatabase ("library");
};

/** Hears what a notifier delivers: the flags per item for the uuids it watches, and the flags
    of the global deliveries. flush() waits until everything reported before it has arrived
    (a marker report goes last). Message thread. */
class AnnouncementRecorder : private CloudItemNotifier::Listener
{
public:
    AnnouncementRecorder (CloudItemNotifier& notifierToWatch, const std::vector<juce::Uuid>& uuids)
        : notifier (notifierToWatch)
    {
        for (const auto& uuid : uuids)
            watch (uuid);
        watch (marker);
        notifier.globalListeners.add (this);
    }

    ~AnnouncementRecorder() override
    {
        notifier.globalListeners.remove (this);
        for (auto& listener : listeners)
            notifier.removeListener (listener.get());
    }

    /** Delivers everything reported so far; true when the marker arrived in time. */
    bool flush()
    {
        const auto before = markerCount;
        notifier.cloudItemWasModified (marker, markerFlag);
        return pumpMessagesUntil ([this, before] { return markerCount > before; }, 5000);
    }

    /** The flags delivered for the uuid since the last reset. */
    juce::uint32 flagsOf (const juce::Uuid& uuid) const
    {
        const auto found = flags.find (uuid);
        return found != flags.end() ? found->second : 0;
    }

    /** Every uuid that received flags, with them. */
    std::map<juce::Uuid, juce::uint32> itemFlags() const
    {
        auto result = flags;
        result.erase (marker);
        return result;
    }

    juce::uint32 globalFlags() const noexcept { return global & ~markerFlag; }

    void reset()
    {
        flags.clear();
        global = 0;
    }

private:
    struct ItemListener : CloudItemListener
    {
        ItemListener (AnnouncementRecorder& recorder) : owner (recorder) {}
        void cloudItemChanged (juce::uint32 changeFlags) override
        {
            owner.flags[getListenerUuid()] |= changeFlags;
            if (getListenerUuid() == owner.marker)
                ++owner.markerCount;
        }
        AnnouncementRecorder& owner;
    };

    void watch (const juce::Uuid& uuid)
    {
        auto listener = std::make_unique<ItemListener> (*this);
        listener->listenForUuid (uuid);
        notifier.addListener (listener.get());
        listeners.push_back (std::move (listener));
    }

    void cloudItemDataChanged (CloudItemNotifier&, juce::uint32 changeFlags) override { global |= changeFlags; }

    static constexpr juce::uint32 markerFlag = 0x80000000u;
    CloudItemNotifier& notifier;
    const juce::Uuid marker;
    std::vector<std::unique_ptr<ItemListener>> listeners;
    std::map<juce::Uuid, juce::uint32> flags;
    juce::uint32 global = 0;
    int markerCount = 0;
};
} // namespace svtest
