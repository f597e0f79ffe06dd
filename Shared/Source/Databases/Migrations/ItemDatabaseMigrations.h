#pragma once

#include "Databases/Sqlite/SqlMigration.h"

#include <memory>
#include <vector>

class FreeSpaceProvider;
class LocalSampleDatabase;
class SqlScopedStatement;

/** The schema steps of an item database, from 1.0 to 5.4, registered in this order by
    LocalSampleDatabase::addMigrations. They run on the migration thread, one at a time; the
    owner is null when the chain is registered only to read its last version. A step that
    fails leaves the ledger at its start, so the next opening runs it again: every step is
    written so that a second run after a partial one gives the same result. */

/** Download status of every item from the file system; two attributes dropped. */
class MigrationVersion1To2 : public SqlMigration
{
public:
    explicit MigrationVersion1To2 (LocalSampleDatabase* database);
    juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) override;

private:
    LocalSampleDatabase* const owner;
};

/** One attribute dropped. */
class MigrationVersion2To3 : public SqlMigration
{
public:
    MigrationVersion2To3();
    juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) override;

    /** Removes every value of the attribute from the old APPLIEDATTRIBS table; a failure is
        reported by the SQLite layer. */
    static void deleteAttribute (SqliteDB& database, const juce::Identifier& attribute);
};

/** The move of one old name-keyed table (APPLIEDTAGS, APPLIEDATTRIBS) into an id map and its
    assignment table: a temporary list numbers the distinct keys, the map takes the numbers
    (1 for the last temporary row), the assignments of known items are copied, and the old
    table goes. Each copy is one INSERT ... SELECT. */
class AppliedTableMigration : public SqlMigration
{
public:
    /** Runs one statement of the move, logging it and timing it; an ERROR record with the
        statement and SQLite's message when it fails. */
    bool stepAndHandleErrors (SqlScopedStatement& statement);

protected:
    struct CopyStep
    {
        const char* progress; ///< null for none
        const char* sql;
        const char* failure;
    };

    AppliedTableMigration (DbVersion fromVersion, DbVersion toVersion, const char* className,
                           const char* closingVacuumWarning);

    /** The steps inside one transaction, which commits also what a failure left done (a
        rerun copies over it harmlessly), then a VACUUM whose failure is only reported. */
    juce::Result moveTable (SqliteDB& database, const std::function<void (juce::String)>& progress,
                            const std::vector<CopyStep>& steps);

private:
    const juce::String className;
    const juce::String closingVacuumWarning;
};

/** Safety backup beside the database, then the tags into TagIdMap and AssignedTags. */
class MigrationVersion3To4 : public AppliedTableMigration
{
public:
    MigrationVersion3To4();
    juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) override;

    /** The provider later-made steps ask before the backup; null restores the platform's. */
    static void setFreeSpaceProvider (std::shared_ptr<const FreeSpaceProvider> provider);

    /** "<n> Bytes" below 1 KiB, whole "KB" below 1 MiB, else whole "MB". */
    static juce::String describeSpaceNeeded (juce::int64 bytes);

private:
    juce::Result backUp (SqliteDB& database, const std::function<void (juce::String)>& progress);

    const std::shared_ptr<const FreeSpaceProvider> freeSpace;
};

/** The attributes into AttributeIdMap and AssignedAttributes. */
class MigrationVersion4To5 : public AppliedTableMigration
{
public:
    MigrationVersion4To5();
    juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) override;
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
