/*
 * Routes SQLite's error messages and other log lines into one file through a logger shared by its
 * current holders. A global weak pointer finds the live logger, and getShared makes a new one,
 * opening the file again, once the last holder has let go. SQLite is given no logger pointer, so
 * its callback looks up the live one for each message and drops the message when there is none.
 */
#include "SqlErrorLogger.h"

#include "Files/SvFileLocations.h"
#include "Logging/TFileLogger.h"

#include <sqlite3.h>

#include <mutex>

namespace
{
std::mutex sharedLoggerMutex;
// Weak, so this global does not keep the logger alive; read and set under sharedLoggerMutex.
std::weak_ptr<SqlErrorLogger> sharedLogger;
} // namespace

struct SqlErrorLogger::Pimpl
{
    TFileLogger file{Sv::getLogsLocation().getChildFile (SqlErrorLogger::fileName), {}, maximumInitialSize};
};

SqlErrorLogger::SqlErrorLogger() : pimpl (std::make_unique<Pimpl>()) {}

SqlErrorLogger::~SqlErrorLogger() = default;

std::shared_ptr<SqlErrorLogger> SqlErrorLogger::getShared()
{
    const std::lock_guard<std::mutex> lock (sharedLoggerMutex);
    auto logger = sharedLogger.lock();
    if (logger == nullptr)
    {
        // std::make_shared could not reach the private constructor.
        logger.reset (new SqlErrorLogger());
        sharedLogger = logger;
    }
    return logger;
}

void SqlErrorLogger::registerSqliteLogCallback()
{
    // SQLite takes a log callback only before it is initialised, i.e. before the first
    // database opens; the callback then finds whichever logger is alive.
    static std::once_flag once;
    std::call_once (once, [] { sqlite3_config (SQLITE_CONFIG_LOG, &SqlErrorLogger::callback, nullptr); });
}

void SqlErrorLogger::callback (void* logger, int code, const char* message)
{
    if (logger != nullptr)
    {
        static_cast<SqlErrorLogger*> (logger)->logMessage (juce::String (code) + ": " +
                                                           juce::String::fromUTF8 (message));
        return;
    }

    // The mutex covers just the lookup. This shared pointer then keeps the logger alive through
    // the write, even if its last other holder lets go meanwhile.
    std::shared_ptr<SqlErrorLogger> live;
    {
        const std::lock_guard<std::mutex> lock (sharedLoggerMutex);
        live = sharedLogger.lock();
    }
    if (live != nullptr)
        live->logMessage (juce::String (code) + ": " + juce::String::fromUTF8 (message));
}

void SqlErrorLogger::logMessage (const juce::String& text)
{
    pimpl->file.logMessage (text);
}

void SqlErrorLogger::logMessages (const juce::StringArray& lines)
{
    pimpl->file.logMessages (lines);
}
