#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

#include <juce_core/juce_core.h>

class LocalSampleDatabase;

/** How a folder overlaps the user-content roots already in the library. */
struct RootOverlap
{
    enum Kind
    {
        none = 0,
        sameFolder = 1,  ///< the folder is a root
        insideRoot = 2,  ///< the folder lies inside a root
        containsRoot = 3 ///< the folder contains a root
    };

    Kind kind = none;
    /** The root that decided; a fresh uuid when none did. */
    juce::Uuid rootUuid;
    /** That root's folder as the library stores it; empty when none. */
    juce::File rootFolder;
};

/** "/api/v1/places/addusercontent": lets a plug-in add one of the user's sample folders as a
    user-content root ("path"), or have an existing root scanned again ("rescan"). It checks
    the folder against the library folder and the known roots, hands a new root to the
    user-content engine with a notification naming the plug-in, and answers at once; the
    engine sets the root up, watches and indexes it on its own threads. Every path is made
    real first, so "..", "." and symbolic links cannot get a folder past the checks. Any
    HTTP method; request threads. */
class CoreAddUserContentFolderHandler : public LocalApiUrlHandler
{
public:
    explicit CoreAddUserContentFolderHandler (CoreContext& context);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

    /** The first root of the library (in the library's order) that is the folder, holds it or
        lies inside it. The folder is expected real; each root is made real before the test,
        and one that cannot be (an unplugged drive) is compared as stored. */
    static RootOverlap findOverlappingRoot (LocalSampleDatabase& library, const juce::File& folder);

private:
    CoreContext& context;
};
