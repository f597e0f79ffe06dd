#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The owner of sql_error.log in the logs folder: connection traces and SQLite's own error
    log go there. A shared object that exists while somebody holds it; the file is trimmed to
    its last 512 KiB whenever it is opened. Any thread may write. */
class SqlErrorLogger
{
public:
    ~SqlErrorLogger();

    /** The live logger, created when nobody holds one. */
    static std::shared_ptr<SqlErrorLogger> getShared();

    /** Asks SQLite to send its error log here. SQLite accepts that only before it is first
        used, so SqliteDB calls it once before its first connection opens. */
    static void registerSqliteLogCallback();

    /** SQLite's log callback: writes "code: message" while a logger exists. */
    static void callback (void* logger, int code, const char* message);

    void logMessage (const juce::String& text);
    void logMessages (const juce::StringArray& lines);

    static constexpr juce::int64 maximumInitialSize = 524288;
    static constexpr const char* fileName = "sql_error.log";

private:
    SqlErrorLogger();

    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE (SqlErrorLogger)
};
