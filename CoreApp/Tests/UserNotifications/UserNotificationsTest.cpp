/*
 * Checks that types and severities survive the way to their wire names and back, and that unknown
 * names and values fall back to simpleMessage and info.
 */
#include "UserNotifications/UserNotifications.h"

#include <gtest/gtest.h>

using namespace UserNotifications;

TEST (UserNotificationsTest, wireNamesReadBackAndUnknownOnesFallBack)
{
    for (const auto type : {Type::simpleMessage, Type::cloudStorageOverQuota, Type::userContentMissingFolder,
                            Type::cloudStorageUploadsRejected})
        EXPECT_EQ (typeFromWireName (typeToWireName (type)), type);
    EXPECT_EQ (typeToWireName (Type::cloudStorageUploadsRejected), "cloudStorage.uploadsRejected");
    EXPECT_EQ (typeFromWireName ("cloudStorage.somethingElse"), Type::simpleMessage);
    // A number outside the enumerators still gets a name that can be read back, here that of the
    // fallback type.
    EXPECT_EQ (typeToWireName ((Type) 42), "simpleMessage");

    for (const auto severity : {Severity::info, Severity::warning, Severity::error})
        EXPECT_EQ (severityFromWireName (severityToWireName (severity)), severity);
    EXPECT_EQ (severityToWireName (Severity::error), "error");
    EXPECT_EQ (severityFromWireName ("fatal"), Severity::info);
    EXPECT_EQ (severityToWireName ((Severity) 7), "info");
}
