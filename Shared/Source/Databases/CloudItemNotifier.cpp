#include "Databases/CloudItemNotifier.h"

#include <algorithm>

CloudItemNotifier::CloudItemNotifier (NotificationBusClient*, juce::MessageManager*, NotificationBusServer*) {}

CloudItemNotifier::~CloudItemNotifier()
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    monitoredDatabases.clear();
}

void CloudItemNotifier::monitorDatabase (SqliteDB* database)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    monitoredDatabases.push_back (database);
}

void CloudItemNotifier::stopMonitoringDatabase (SqliteDB* database)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    if (auto found = std::find (monitoredDatabases.begin(), monitoredDatabases.end(), database);
        found != monitoredDatabases.end())
        monitoredDatabases.erase (found);
}

bool CloudItemNotifier::isMonitoring (const SqliteDB* database) const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return std::find (monitoredDatabases.begin(), monitoredDatabases.end(), database) != monitoredDatabases.end();
}
