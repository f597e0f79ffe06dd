#pragma once

#include <juce_core/juce_core.h>

class LocalSampleDatabase;

/** Copies the centroid sets shipped beside the sound-signature configuration ("*.svvc" files)
    into a library's vector store, so that the cluster index has centroids to build on. Called
    by the sync thread when it starts, on that thread's connection. */
class CoreCentroidSets
{
public:
    /** Installs every readable "*.svvc" file directly inside the folder (not its subfolders),
        each in a transaction of its own so one bad file undoes no other; a set already stored
        is not installed again. Logs one summary line (also when nothing was found) and returns
        the number of sets newly installed. */
    static int installShipped (LocalSampleDatabase& database, const juce::File& folder);
};
