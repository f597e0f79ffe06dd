/*
 * Builds the sample library and tag tree that route tests query, by adding rows, attributes and
 * tags to the search test library. The constructor fills the tag manager first, then the database,
 * then the online state of the user content folders. attachTo() afterwards lends the database to a
 * context and gives the tag manager away, while a raw pointer kept here lets tags() go on reaching
 * it.
 */
#include "FixtureLibrary.h"

#include "Databases/Caches/AncestorOnlineCache.h"
#include "Startup/CoreContext.h"
#include "Waveforms/WaveformTestSupport.h"

namespace svtest
{
FixtureLibrary::FixtureLibrary()
    : ownedTagManager (std::make_unique<svsdk::TagManager> (search.api, juce::File(), nullptr)),
      tagManager (ownedTagManager.get())
{
    for (const auto& id : search.tags.getAllTags())
        tagManager->addTagToMemoryCache (search.tags.getTagWithId (id), false);
    kicksTag = addTag ("Kicks", search.drums);
    addTag ("User Tags", CommonTag::rootTagId, juce::Colours::grey, CommonTag::userParentTag);
    userTag = addTag ("Favourite", CommonTag::userParentTag);
    redTag = addTag ("Red", search.genres, juce::Colour (0xffff0000));
    // A default juce::Uuid is a fresh random id, so loopA and loopB already hold distinct values
    // and each tag can name the other as parent before both exist.
    addTag ("Loop A", loopB, juce::Colours::orange, loopA);
    addTag ("Loop B", loopA, juce::Colours::orange, loopB);

    auto& database = *library();
    auto& fixture = search.fixture;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        struct Row
        {
            const char* name;
            juce::Uuid parent;
            juce::uint64 flags;
        };
        const Row rows[] = {
            {"cloud.wav", fixture.kicks, 0x8000 | 0x100 | 0x1},
            {"hidden.wav", fixture.kicks, 0x20000 | 0x201},
            {"break.rx2", fixture.snares, 0},
        };
        for (const auto& row : rows)
            database.insertItem (row.name, 0, row.parent, juce::Uuid(), false, row.flags);

        // The folder row takes the preset oldDrive id, so the attribute and the offline.wav row
        // below can refer to it.
        database.insertItem ("Old Drive", 0, LocalSampleDatabase::rootDirUuid, oldDrive, true,
                             CloudItemFlags::newUserContentFolder);
        item (oldDrive).setAttribute (SvAttribs::localUserContentRoot,
                                      fixture.folder.getChildFile ("Unplugged").getFullPathName());
        database.insertItem ("offline.wav", 0, oldDrive, juce::Uuid(), false, 0x100);

        const std::pair<const char*, juce::String> hashes[] = {{"kick1.wav", sharedHash},
                                                               {"snare1.wav", sharedHash},
                                                               {"kick2.wav", hashOf (0x6b)},
                                                               {"kick3.wav", hashOf (0x7c)},
                                                               {"snare2.wav", hashOf (0x8d)}};
        for (const auto& [name, hash] : hashes)
            file (name).setAttribute (SvAttribs::sha256, hash);
        file ("kick1.wav").setAttribute (SvAttribs::pinned, "1");
        // unknownTag is a random id that is never passed to addTag(), so the tag manager has no
        // entry for it.
        file ("snare2.wav").setTag (unknownTag);
    }
    auto& online = database.getAncestorOnlineCache();
    online.addUserContentRoot (fixture.userRoot, true);
    online.setOnlineStatus (oldDrive, false);
}

void FixtureLibrary::attachTo (CoreContext& context)
{
    // The empty deleter leaves ownership with the search library; releasing the context's pointer
    // deletes nothing.
    context.database = std::shared_ptr<LocalSampleDatabase> (library(), [] (LocalSampleDatabase*) {});
    // Only the first context attached receives the tag manager; a later call sets just the
    // database. From then on tags() is valid only while the new owner keeps the manager alive.
    if (ownedTagManager != nullptr)
        context.tagManager = std::move (ownedTagManager);
}

juce::String FixtureLibrary::hashOf (int value)
{
    return hexOf (fingerprint (value));
}

juce::Uuid FixtureLibrary::addTag (const juce::String& name, const juce::Uuid& parent, juce::Colour colour,
                                   const juce::Uuid& id)
{
    tagManager->addTagToMemoryCache ({id, parent, name, colour, true}, false);
    return id;
}
} // namespace svtest
