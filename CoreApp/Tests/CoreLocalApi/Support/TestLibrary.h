#pragma once

#include "CoreLocalApiTestRoutes.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"

#include <gtest/gtest.h>

#include <memory>

namespace svtest
{
/** A small library in memory for the routes that make item handles: a folder with two
    files under the root. Any thread may make handles on it. */
struct TestLibrary
{
    const juce::Uuid folder, firstFile, secondFile;
    std::shared_ptr<LocalSampleDatabase> database;

    TestLibrary()
    {
        std::unique_ptr<LocalSampleDatabase> made;
        const auto result = LocalSampleDatabase::create (made, juce::File(), false);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        if (made == nullptr)
            return;
        {
            SqlScopedTransaction transaction (made->getDatabase());
            made->insertItem ("My Samples", 0, LocalSampleDatabase::rootDirUuid, folder, true,
                              CloudItemFlags::newUserContentFolder);
            made->insertItem ("a.wav", 120, folder, firstFile, false, 0x201);
            made->insertItem ("b.wav", 0, folder, secondFile, false, 0x201);
        }
        database = std::move (made);
    }

    static juce::String text (const juce::Uuid& uuid) { return uuid.toDashedString(); }
};

/** The base of the route tests whose requests name items: the route table, the library and
    its uuids as text. */
class LibraryRoutesTest : public ::testing::Test
{
protected:
    CoreLocalApiTestRoutes api;
    TestLibrary library;
    const juce::String folder = TestLibrary::text (library.folder);
    const juce::String first = TestLibrary::text (library.firstFile);
    const juce::String second = TestLibrary::text (library.secondFile);
};
} // namespace svtest
