#pragma once

#include "DbVersion.h"

#include <juce_core/juce_core.h>

#include <functional>

class SqliteDB;

/** One step of a database's schema, from one version to the next. Owners register their
    migrations with SqliteDB::addMigration before opening; the migration thread runs them in
    order and records each new version itself, so a migration never touches the ledger or
    the user version. */
class SqlMigration
{
public:
    SqlMigration (DbVersion fromVersion, DbVersion toVersion) : from (fromVersion), to (toVersion) {}
    virtual ~SqlMigration() = default;

    /** Performs the change, reporting texts for the user through progress while it works.
        Runs on the migration thread. */
    virtual juce::Result migrate (SqliteDB& database, std::function<void (juce::String)> progress) = 0;

    const DbVersion from;
    const DbVersion to;

    JUCE_DECLARE_NON_COPYABLE (SqlMigration)
};
