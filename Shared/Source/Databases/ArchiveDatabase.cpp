/*
 * Keeps tags and attributes per content hash and source in three SQLite tables: FILES has one row
 * per hash with a time stamp, and the two others refer to it. A write runs in fixed stages over
 * the whole batch, first the FILES rows, then the removal of old data, then the new attributes and
 * tags, and the first failed statement ends it. A read queries tags and attributes separately and
 * joins them into one record. The constructor creates the tables that all of this depends on.
 */
#include "Databases/ArchiveDatabase.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlTable.h"

namespace
{
// Values are bound by position: SQLite numbers named parameters in the order of their first
// appearance, so :hash is 1 and :lastTouched is 2. Reordering the names in any of these texts
// means changing the bind calls too.
const juce::String touchFileSql{"INSERT OR REPLACE INTO FILES (hash, lastTouched) values (:hash, :lastTouched)"};
const juce::String deleteAttributesSql{"DELETE FROM ARCHIVEDATTRIBS WHERE itemHash = :hash"};
const juce::String deleteTagsSql{"DELETE FROM ARCHIVEDTAGS WHERE itemHash = :hash"};
const juce::String insertAttributeSql{"INSERT OR REPLACE INTO ARCHIVEDATTRIBS (itemHash, attribute, value, "
                                      "source)values(:hash, :attribute, :value , :source)"};
const juce::String insertTagSql{
    "INSERT OR REPLACE INTO ARCHIVEDTAGS(itemHash, taguuid, source)values(:itemHash, :taguuid, :source)"};
const juce::String selectTagsSql{"SELECT taguuid FROM ARCHIVEDTAGS where itemHash = :itemHash and source = :source"};
const juce::String selectAttributesSql{
    "select attribute, value from ARCHIVEDATTRIBS where itemHash = :itemHash and source = :source"};

/** Runs the statement once per record with the binder's values; false at the first failure. */
template <typename Binder>
bool forEachRecord (const SqliteDB& database, const juce::String& sql, const std::vector<CloudItemArchive>& records,
                    Binder&& bindAndStep)
{
    // One prepared statement serves the whole batch, so the SQL is parsed once and not for every
    // record.
    SqlScopedStatement statement (database, sql);
    for (const auto& record : records)
    {
        if (! bindAndStep (*statement, record))
            return false;
        // Readies the statement for the next record. Binders that loop have already reset it
        // themselves, and a second reset does no harm.
        statement->reset();
    }
    return true;
}
} // namespace

ArchiveDatabase::ArchiveDatabase (const juce::File& file)
{
    if (open (file, 1, SqliteDB::defaultMessage).failed())
        return;

    createTables();

    // The archive can be rebuilt by analysing again, so speed wins over durability here.
    [[maybe_unused]] auto cacheSize = execOnMgmntConnection ("PRAGMA cache_size=65536");
    [[maybe_unused]] auto synchronous = execOnMgmntConnection ("PRAGMA synchronous=OFF");
}

ArchiveDatabase::~ArchiveDatabase() = default;

void ArchiveDatabase::createTables()
{
    // Failures are reported by the SQLite layer; later statements then fail and report too.
    SqlTable files (*this, "FILES");
    files.addColumn ("hash", "TEXT PRIMARY KEY", true);
    files.addColumn ("lastTouched", "INTEGER", false);
    // The rows are stored in the order of the primary key itself, so a lookup by hash needs no
    // separate index. SQLite demands a declared primary key for this.
    files.setWithoutRowId (true);
    [[maybe_unused]] auto filesResult = files.createIfNotExists();

    SqlTable attributes (*this, "ARCHIVEDATTRIBS");
    attributes.addColumn ("itemHash", "TEXT", true);
    attributes.addColumn ("attribute", "TEXT", true);
    // INTEGER is only a preference in SQLite: the text "120" is stored as the number 120 and reads
    // back as an integer, while "Am" stays text and 0.5 stays a real.
    attributes.addColumn ("value", "INTEGER", false);
    attributes.addColumn ("source", "INTEGER", true);
    // The source is part of the key, so the table itself can hold the same attribute of one hash
    // once per source.
    attributes.addConstraint ("PRIMARY KEY (itemHash, attribute, source)");
    attributes.addConstraint ("FOREIGN KEY(itemHash) REFERENCES FILES(hash)");
    attributes.setWithoutRowId (true);
    [[maybe_unused]] auto attributesResult = attributes.createIfNotExists();

    SqlTable tags (*this, "ARCHIVEDTAGS");
    tags.addColumn ("itemHash", "TEXT", true);
    tags.addColumn ("taguuid", "BLOB", true);
    tags.addColumn ("source", "INTEGER", true);
    tags.addConstraint ("PRIMARY KEY (itemHash, taguuid, source)");
    tags.addConstraint ("FOREIGN KEY(itemHash) REFERENCES FILES(hash)");
    tags.setWithoutRowId (true);
    [[maybe_unused]] auto tagsResult = tags.createIfNotExists();
}

bool ArchiveDatabase::putArchiveRecords (const std::vector<CloudItemArchive>& records, ArchSource source)
{
    const auto now = juce::Time::currentTimeMillis();

    // FILES comes first because the foreign keys of the other two tables point at it. Each stage
    // covers the whole batch before the next begins, so two records with the same hash are merged:
    // their tags are united, and for a shared attribute the later value wins.
    const auto touched = forEachRecord (*this, touchFileSql, records,
                                        [now] (SqlStatement& statement, const CloudItemArchive& record)
                                        {
                                            statement.bind (1, record.hash);
                                            statement.bind (2, now);
                                            return statement.step();
                                        });
    const auto deleteByHash = [] (SqlStatement& statement, const CloudItemArchive& record)
    {
        statement.bind (1, record.hash);
        return statement.step();
    };

    // Every source's rows of a hash go: the last writer's analysis is the one kept.
    return touched && forEachRecord (*this, deleteAttributesSql, records, deleteByHash) &&
           forEachRecord (*this, deleteTagsSql, records, deleteByHash) &&
           forEachRecord (*this, insertAttributeSql, records,
                          [source] (SqlStatement& statement, const CloudItemArchive& record)
                          {
                              // A record without attributes runs no statement and counts as
                              // success. Its old rows have been deleted by then, so storing an
                              // empty record clears the hash.
                              for (const auto& [name, value] : record.attributes)
                              {
                                  statement.bind (1, record.hash);
                                  statement.bind (2, name);
                                  statement.bind (3, value);
                                  statement.bind (4, source);
                                  if (! statement.step())
                                      return false;
                                  // SQLite refuses new bindings on a statement that has been
                                  // stepped but not reset.
                                  statement.reset();
                              }
                              return true;
                          }) &&
           forEachRecord (*this, insertTagSql, records,
                          [source] (SqlStatement& statement, const CloudItemArchive& record)
                          {
                              for (const auto& tag : record.tags)
                              {
                                  statement.bind (1, record.hash);
                                  statement.bind (2, tag);
                                  statement.bind (3, source);
                                  if (! statement.step())
                                      return false;
                                  statement.reset();
                              }
                              return true;
                          });
}

CloudItemArchive ArchiveDatabase::getArchiveRecord (const juce::String& hash, ArchSource source) const
{
    auto tags = getTags (hash, source);
    auto attributes = getAttribs (hash, source);
    // Either part alone is enough for a record; only when both are empty does the hash count as
    // not archived.
    if (tags.empty() && attributes.empty())
        return CloudItemArchive::nullItem;

    return {hash, source, std::move (tags), std::move (attributes), {}};
}

std::set<juce::Uuid> ArchiveDatabase::getTags (const juce::String& hash, ArchSource source) const
{
    std::set<juce::Uuid> tags;
    SqlScopedStatement statement (*this, selectTagsSql);
    statement->bind (1, hash);
    statement->bind (2, source);
    while (statement->step() && ! statement->isDone())
        tags.insert (statement->getColumnUuid (0));
    return tags;
}

std::map<juce::String, juce::var> ArchiveDatabase::getAttribs (const juce::String& hash, ArchSource source) const
{
    std::map<juce::String, juce::var> attributes;
    SqlScopedStatement statement (*this, selectAttributesSql);
    statement->bind (1, hash);
    statement->bind (2, source);
    // The primary key allows one row per attribute for a given hash and source, so no entry of the
    // map is overwritten here.
    while (statement->step() && ! statement->isDone())
        attributes[statement->getColumnString (0)] = statement->getColumnVar (1);
    return attributes;
}
