#pragma once

#include "Databases/LocalSampleDatabase.h"

/** The user-content root that LocalSampleDatabase::localFileToUUID found last, with the path
    components of its folder, so that the many files of one root skip the root search. Holds
    one root at a time; the last one stored wins. Made empty by its owner (the user-content
    indexing) and never emptied here. Any thread: the spin lock is held only while matching or
    storing, never during a query. */
class LocalSampleDatabase::BasePathCache
{
public:
    struct Match
    {
        bool found = false;
        juce::Uuid root = juce::Uuid::null();
        int numComponents = 0;
    };

    /** Found when the remembered root's components are the first components of the path
        (compared exactly). */
    Match match (const juce::StringArray& components) const;
    /** Remembers the root and its first numComponents components of the path. */
    void store (const juce::Uuid& root, const juce::StringArray& components, int numComponents);

private:
    mutable juce::SpinLock lock;
    juce::Uuid baseUuid = juce::Uuid::null(); // guarded by lock
    juce::StringArray baseComponents;         // guarded by lock
};
