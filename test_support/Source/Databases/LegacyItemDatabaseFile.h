#pragma once

#include "Databases/LocalSampleDatabase.h"

#include <juce_core/juce_core.h>

namespace svtest
{
/** Item database files the way earlier programs left them, written from SQL alone: the
    tables of that schema version, the root row, the user version of the time and no schema
    ledger (the SQLite layer derives it from the user version; 6 stood for 5.1). */
struct LegacyItemDatabaseFile
{
    enum class Layout
    {
        v1_0, ///< CLOUDITEMS with APPLIEDTAGS and APPLIEDATTRIBS
        v3_0, ///< the same tables
        v4_0, ///< tags in TagIdMap and AssignedTags, attributes still in APPLIEDATTRIBS
        v5_0, ///< both id maps, with the plain indexes of the time
        v5_1  ///< both id maps with unique indexes
    };

    static bool hasAppliedTags (Layout layout) { return layout <= Layout::v3_0; }
    static bool hasAppliedAttributes (Layout layout) { return layout <= Layout::v4_0; }

    static juce::String getSchemaSql (Layout layout)
    {
        juce::String sql = "CREATE TABLE CLOUDITEMS (name TEXT, bpm REAL, parentuuid BLOB, itemuuid BLOB PRIMARY KEY "
                           "NOT NULL, isDirectory INTEGER, syncFlag INTEGER);"
                           "CREATE INDEX CLOUDITEMS_idx_parentuuid ON CLOUDITEMS(parentuuid);"
                           "INSERT INTO CLOUDITEMS (itemuuid, name, isDirectory) VALUES (X'" +
                           LocalSampleDatabase::rootDirUuid.toString() + "', 'ROOT', 1);";
        if (hasAppliedTags (layout))
            sql << "CREATE TABLE APPLIEDTAGS (itemuuid BLOB NOT NULL, taguuid BLOB NOT NULL);";
        else
            sql << "CREATE TABLE TagIdMap (tagId INTEGER NOT NULL, taguuid BLOB NOT NULL, PRIMARY KEY(tagid)) "
                   "WITHOUT ROWID;"
                   "CREATE TABLE AssignedTags (tagId INTEGER NOT NULL, itemrowId INTEGER NOT NULL, "
                   "PRIMARY KEY (itemrowId, tagId)) WITHOUT ROWID;";
        if (hasAppliedAttributes (layout))
            sql << "CREATE TABLE APPLIEDATTRIBS (itemuuid BLOB NOT NULL, attribute TEXT NOT NULL, value);";
        else
            sql << "CREATE TABLE AttributeIdMap (attributeId INTEGER NOT NULL, attributeName TEXT NOT NULL, "
                   "PRIMARY KEY(attributeId)) WITHOUT ROWID;"
                   "CREATE TABLE AssignedAttributes (itemrowId INTEGER NOT NULL, attributeId INTEGER NOT NULL, "
                   "value INTEGER NOT NULL, PRIMARY KEY (itemrowId, attributeId)) WITHOUT ROWID;";

        if (layout == Layout::v5_0)
            sql << "CREATE INDEX TagIdMap_idx_taguuid ON TagIdMap(taguuid);"
                   "CREATE INDEX AttributeIdMap_idx_attributeName ON AttributeIdMap(attributeName);";
        if (layout == Layout::v5_1)
            sql << "CREATE UNIQUE INDEX TagIdMap_uidx_taguuid ON TagIdMap(taguuid);"
                   "CREATE UNIQUE INDEX AttributeIdMap_uidx_attributeName ON AttributeIdMap(attributeName);";

        const int userVersion[] = {1, 3, 4, 5, 6};
        return sql + "PRAGMA user_version=" + juce::String (userVersion[(int) layout]) + ";";
    }

    /** Creates the file with the layout's tables, then runs the content SQL on it. */
    static juce::Result write (const juce::File& file, Layout layout, const juce::String& contentSql = {})
    {
        SqliteDB plain; // no migrations registered, so no ledger is written
        if (auto opened = plain.open (file, 1, SqliteDB::defaultMessage); opened.failed())
            return opened;
        if (auto schema = plain.execOnMgmntConnection (getSchemaSql (layout)); schema.failed())
            return schema;
        return contentSql.isEmpty() ? juce::Result::ok() : plain.execOnMgmntConnection (contentSql);
    }

    static juce::String blob (const juce::Uuid& uuid) { return "X'" + uuid.toString() + "'"; }
};
} // namespace svtest
