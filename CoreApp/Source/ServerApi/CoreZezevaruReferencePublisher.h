#pragma once

#include "Network/ServerOutcome.h"

#include <juce_core/juce_core.h>

class CoreApi;
class LocalSampleDatabase;

/** Publishes a take of the recorder plug-in as an item of the user's cloud storage, in the
    folder chain "tmp" / "stemvault-listen" under the cloud storage root, so the outside
    sound-matching service can use it as a reference. Built on the stack for one publish, on
    the upload pool's thread. The folders exist on the server only until the next sync brings
    them into the library, so a process-wide memo remembers the ones this process created;
    its one lock serialises the folder and item steps of every publish. */
class CoreZezevaruReferencePublisher
{
public:
    struct PublishResult
    {
        ServerOutcome outcome = ServerOutcome::rejected;
        /** The audio content's SHA-256 when completed. */
        juce::String sha;
        juce::String message;
    };

    CoreZezevaruReferencePublisher (CoreApi& cloudApi, LocalSampleDatabase& library);

    PublishResult publish (const juce::File& audioFile);

    /** The dashed uuid of the "stemvault-listen" folder, made when missing (with recreate
        always made anew, "tmp" too); empty on failure. Call with the memo's lock held. */
    juce::String ensureListenFolder (bool recreate);
    /** A folder of exactly that name directly under the parent in the library, or empty. */
    juce::String findChildFolderUuid (const juce::String& parentUuid, const juce::String& name) const;
    ServerOutcome createFolder (const juce::String& uuid, const juce::String& parentUuid, const juce::String& name);
    ServerOutcome createTakeItem (const juce::String& folderUuid, const juce::File& audioFile, const juce::String& sha);
    /** The member "bpm" of meta.json beside the audio file; 0 when it cannot be read. */
    static double readTakeBpm (const juce::File& audioFile);

    /** Forgets the folders this process created, as a restart would; for tests. */
    static void forgetCreatedFolders();

private:
    CoreApi& api;
    LocalSampleDatabase& database;
};
