#pragma once

#include "Databases/IdMapCache.h"

/** Tag uuid <-> integer tag id of one item database (table TagIdMap). Owned by its
    LocalSampleDatabase; any thread. Readers pass create false, so a look-up never adds an id;
    writers pass true from inside their transaction. @see IdMapCache */
class TagIdMapCache : public IdMapCache<juce::Uuid>
{
public:
    explicit TagIdMapCache (SqliteDB& database);

    /** The tag's uuid, or the null uuid when the table lacks the id. Only the first failed
        look-up of the process is reported. */
    juce::Uuid getUuidForId (juce::int64 id);

    /** Forgets every entry (the table is not touched); look-ups then refill from the table. */
    void clearCache();
};
