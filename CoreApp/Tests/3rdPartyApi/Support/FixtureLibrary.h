#pragma once

#include "Search/SearchTestLibrary.h"

#include <memory>

struct CoreContext;

namespace svtest
{
/** The library the plug-in item, tag and waveform routes are tested over: the search test
    library (its tree, tags and attributes) with the rows these routes need:

        items  cloud.wav         in Kicks      cloud storage and user content
               hidden.wav        in Kicks      hidden, synced
               break.rx2         in Snares     unsynced, no attributes
               offline.wav       in Old Drive  user content under an offline root
        hashes kick1.wav, snare1.wav share sharedHash; kick2.wav, kick3.wav and snare2.wav have
               one each (32-byte fingerprints in hex); loop.wav awaits analysis and has none
        other  kick1.wav is pinned; Drums carries product id 7; snare2.wav carries an unknown
               tag; kick1.wav to kick3.wav and loop.wav exist on disk
        tags   Kicks under Drums; User Tags > Favourite (a user tag); Red (opaque red) under
               Genres; Loop A and Loop B, each the other's parent

    attachTo() hands the library and a tag manager holding every tag to a CoreContext; the
    library must outlive that context. Message thread. */
struct FixtureLibrary
{
    FixtureLibrary();

    /** Sets the context's database (not owned) and moves the tag manager into it. */
    void attachTo (CoreContext& context);

    CloudItem item (const juce::Uuid& uuid) const { return CloudItem (library(), uuid); }
    CloudItem file (const juce::String& name) const { return search.fileNamed (name); }
    LocalSampleDatabase* library() const { return search.library.get(); }
    svsdk::TagManager& tags() const { return *tagManager; }

    static juce::String hashOf (int value);

    SearchTestLibrary search;
    const juce::Uuid oldDrive;
    const juce::String sharedHash = hashOf (0x5a);
    const juce::Uuid unknownTag;

    juce::Uuid kicksTag, userTag, redTag, loopA, loopB;

private:
    juce::Uuid addTag (const juce::String& name, const juce::Uuid& parent, juce::Colour colour = juce::Colours::orange,
                       const juce::Uuid& id = juce::Uuid());

    std::unique_ptr<svsdk::TagManager> ownedTagManager;
    svsdk::TagManager* tagManager = nullptr;
};
} // namespace svtest
