#pragma once

#include <juce_core/juce_core.h>

/** One item database: the user's library or one collection. */
class LocalSampleDatabase
{
public:
    /** The fixed uuid of the root item of every item database. */
    inline static const juce::Uuid rootDirUuid { "00000000-7001-0000-F17E-88123CBDB46B" };
};
