#pragma once

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "ItemLibraryFixture.h"
#include "Tags/OfflineTagManagerApi.h"
#include "SvAttribs.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace svtest
{
/** The shared item library with more files, tags and attributes for queries:

        tags   System > Instruments > Drums > Kick, Snare;  Instruments > Bass
               System > Genres > House, Techno
        files  kick1.wav     Kick                 120  downloaded   added 2 days ago  fingerprint abc123
               kick2.wav     Kick House           120  downloaded   added 5 days ago  fingerprint ABC123
               kick3.wav     Kick Snare           120  error        added 1 hour ago
               foo:bar.wav   -                      5  downloaded   (in Kicks)
               snare1.wav    Snare                  0  downloaded                     fingerprint abc123
               snare2.wav    Snare Techno           0  downloaded
               Snare Roll.WAV -                   140  not downloaded, owned (0x40)
               rockn roll.aif -                   100  downloading
               fill 1.wav    -                      0  downloaded   (in Drums/Drum Fills)
               loop.wav      Bass                   0  user content (My Samples/Loops)
    The top folder Drums carries product id 7, the folder Kicks the fingerprint abc123 (which
    only files may match). Message thread. */
struct SearchTestLibrary
{
    /** With a notifier, the library reports its changes to it. */
    explicit SearchTestLibrary (CloudItemNotifier* notifier = nullptr)
        : library (fixture.makeDatabase ("library", notifier))
    {
        {
            SqlScopedTransaction transaction (library->getDatabase());
            insertFile ("foo:bar.wav", 5, fixture.kicks, 0x201);
            insertFile ("Snare Roll.WAV", 140, fixture.snares, 0x41);
            insertFile ("rockn roll.aif", 100, fixture.snares, 0x401);
            library->insertItem ("Drum Fills", 0, fixture.drums, drumFills, true, 0x1);
            insertFile ("fill 1.wav", 0, drumFills, 0x201);

            tagFile ("kick1.wav", {kick});
            tagFile ("kick2.wav", {kick, house});
            tagFile ("kick3.wav", {kick, snare});
            tagFile ("snare1.wav", {snare});
            tagFile ("snare2.wav", {snare, techno});
            tagFile ("loop.wav", {bass});

            const auto now = juce::Time::currentTimeMillis();
            constexpr juce::int64 hour = 60 * 60 * 1000;
            setAttribute ("kick1.wav", SvAttribs::addedDate, juce::String (now - 48 * hour));
            setAttribute ("kick2.wav", SvAttribs::addedDate, juce::String (now - 5 * 24 * hour));
            setAttribute ("kick3.wav", SvAttribs::addedDate, juce::String (now - hour));
            setAttribute ("kick1.wav", SvAttribs::sha256, "abc123");
            setAttribute ("kick2.wav", SvAttribs::sha256, "ABC123");
            setAttribute ("snare1.wav", SvAttribs::sha256, "abc123");
            CloudItem (library.get(), fixture.drums).setAttribute (SvAttribs::productId, "7");
            CloudItem (library.get(), fixture.kicks).setAttribute (SvAttribs::sha256, "abc123");
        }
        library->updateFlagsForUUID (fileNamed ("kick3.wav").getUuid(), 0x601);
    }

    CloudItem fileNamed (const juce::String& name) const
    {
        for (const auto& item : allFiles())
            if (item.getFileName() == name)
                return item;
        ADD_FAILURE() << "no file " << name;
        return {};
    }

    std::vector<CloudItem> allFiles() const
    {
        std::vector<CloudItem> files;
        for (const auto& uuid : library->loadAllItemUuids (-1, CloudItem::FileType::files))
            files.emplace_back (library.get(), uuid);
        return files;
    }

    juce::Uuid addTag (const juce::String& name, const juce::Uuid& parent)
    {
        const juce::Uuid id;
        tags.addTagToMemoryCache ({id, parent, name, juce::Colours::orange, true}, false);
        return id;
    }

    ItemLibraryFixture fixture;
    std::unique_ptr<LocalSampleDatabase> library;
    OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    const juce::Uuid drumFills;

    const juce::Uuid system = addTag ("System", CommonTag::rootTagId);
    const juce::Uuid instruments = addTag ("Instruments", system);
    const juce::Uuid drums = addTag ("Drums", instruments);
    const juce::Uuid kick = addTag ("Kick", drums);
    const juce::Uuid snare = addTag ("Snare", drums);
    const juce::Uuid bass = addTag ("Bass", instruments);
    const juce::Uuid genres = addTag ("Genres", system);
    const juce::Uuid house = addTag ("House", genres);
    const juce::Uuid techno = addTag ("Techno", genres);

private:
    void insertFile (const juce::String& name, double bpm, const juce::Uuid& parent, juce::uint64 flags)
    {
        library->insertItem (name, bpm, parent, juce::Uuid(), false, flags);
    }

    void tagFile (const juce::String& name, const std::vector<juce::Uuid>& tagIds)
    {
        auto item = fileNamed (name);
        for (const auto& tag : tagIds)
            item.setTag (tag);
    }

    void setAttribute (const juce::String& name, const juce::Identifier& attribute, const juce::String& value)
    {
        fileNamed (name).setAttribute (attribute, value);
    }
};
} // namespace svtest
