#pragma once

#include "Databases/Sqlite/SqlMigration.h"

class LocalSampleDatabase;

/** The schema steps of an item database, from 1.0 to 5.4, registered in this order by
    LocalSampleDatabase::addMigrations. They run on the migration thread; the owner is null
    when the chain is registered only to read its last version. */

/** A step that moves data written before schema 5.0 (the APPLIEDTAGS and APPLIEDATTRIBS
    era). This build cannot do it yet: it fails with a text saying so, which leaves the file
    at its version, not ready, to be tried again at the next opening. */
class PendingLegacyMigration : public SqlMigration
{
public:
    PendingLegacyMigration (DbVersion from, DbVersion to, LocalSampleDatabase* owner);
    juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) override;

protected:
    LocalSampleDatabase* const owner;
};

/** Download status from the file system; two attributes dropped. */
class MigrationVersion1To2 : public PendingLegacyMigration
{
public:
    explicit MigrationVersion1To2 (LocalSampleDatabase* database) : PendingLegacyMigration ({1, 0}, {2, 0}, database) {}
};

/** One attribute dropped. */
class MigrationVersion2To3 : public PendingLegacyMigration
{
public:
    explicit MigrationVersion2To3 (LocalSampleDatabase* database) : PendingLegacyMigration ({2, 0}, {3, 0}, database) {}
};

/** Safety backup; tags into TagIdMap and AssignedTags. */
class MigrationVersion3To4 : public PendingLegacyMigration
{
public:
    explicit MigrationVersion3To4 (LocalSampleDatabase* database) : PendingLegacyMigration ({3, 0}, {4, 0}, database) {}
};

/** Attributes into AttributeIdMap and AssignedAttributes. */
class MigrationVersion4To5 : public PendingLegacyMigration
{
public:
    explicit MigrationVersion4To5 (LocalSampleDatabase* database) : PendingLegacyMigration ({4, 0}, {5, 0}, database) {}
};

/** Unique indexes on the keys of both id maps. A map that holds a key twice cannot get its
    index; the step then fails and is retried at every opening. */
class MigrationVersion5_0To5_1 : public SqlMigration
{
public:
    MigrationVersion5_0To5_1() : SqlMigration ({5, 0}, {5, 1}) {}
    juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) override;
};

/** Fills the folder aggregates of the owner; without an owner there is nothing to fill. */
class MigrationVersion5_1To5_2 : public SqlMigration
{
public:
    explicit MigrationVersion5_1To5_2 (LocalSampleDatabase* database) : SqlMigration ({5, 1}, {5, 2}), owner (database)
    {
    }
    juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) override;

private:
    LocalSampleDatabase* const owner;
};

/** A version step whose schema change other code makes when the database opens. */
class UnchangedSchemaMigration : public SqlMigration
{
public:
    using SqlMigration::SqlMigration;
    juce::Result migrate (SqliteDB&, std::function<void (juce::String)>) override { return juce::Result::ok(); }
};

class MigrationVersion5_2To5_3 : public UnchangedSchemaMigration
{
public:
    MigrationVersion5_2To5_3() : UnchangedSchemaMigration ({5, 2}, {5, 3}) {}
};

class MigrationVersion5_3To5_4 : public UnchangedSchemaMigration
{
public:
    MigrationVersion5_3To5_4() : UnchangedSchemaMigration ({5, 3}, {5, 4}) {}
};
