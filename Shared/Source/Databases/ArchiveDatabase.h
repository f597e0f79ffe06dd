#pragma once

#include "Databases/CloudItemArchive.h"
#include "Databases/Sqlite/SqliteDB.h"

#include <vector>

/** The analysis archive (archive.db): the tags and attributes that analysis gave each file
    content, keyed by content hash, so that content seen before is restored instead of
    analysed again, wherever the file lies and whatever it is called.

    The core opens one when the user-content services start. The user-content worker writes
    batches inside its own transactions; the analysis pool's threads read. Each thread uses
    its own connection. A file that cannot be opened leaves an object whose writes fail and
    whose reads find nothing. */
class ArchiveDatabase : public SqliteDB
{
public:
    /** Opens or creates the file and its tables; a failure is reported by the open. */
    explicit ArchiveDatabase (const juce::File& file);
    ~ArchiveDatabase();

    /** Stores the records under the source, replacing whatever any source archived for their
        hashes; every record of one call gets the same time stamp. Opens no transaction: the
        caller wraps each batch in one and commits or rolls back. False at the first failed
        statement. */
    [[nodiscard]] bool putArchiveRecords (const std::vector<CloudItemArchive>& records, ArchSource source);

    /** The record archived for the hash and source, or a copy of CloudItemArchive::nullItem
        when it has neither tags nor attributes. */
    CloudItemArchive getArchiveRecord (const juce::String& hash, ArchSource source) const;

    /** A stored tag that is not 16 bytes reads as the null uuid. */
    std::set<juce::Uuid> getTags (const juce::String& hash, ArchSource source) const;

    /** Values by stored type: integer as int64, real as double, text as text; blob or NULL
        as empty text. */
    std::map<juce::String, juce::var> getAttribs (const juce::String& hash, ArchSource source) const;

private:
    void createTables();

    JUCE_DECLARE_NON_COPYABLE (ArchiveDatabase)
};
