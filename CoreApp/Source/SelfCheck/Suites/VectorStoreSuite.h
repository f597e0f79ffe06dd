#pragma once

#include "SelfCheck/TestSuite.h"

#include <memory>

class SqliteDB;

/** Holds the vector store to its rules on a bare shared-cache in-memory database that lives
    from setUpFixture to tearDownFixture: the schema it creates, the server item XML's vectors
    block, engine ids, the server and local write rules, the two work queries with the local
    sweep, clean-up of orphans and the vectors-fetch reply. Its steps run their bodies on
    threads of their own (DbStep), in order, and later steps rely on what earlier ones left.
    Message thread, except the step bodies. */
class VectorStoreSuite : public TestSuite
{
public:
    VectorStoreSuite();
    /** The same suite over the in-memory database of another name: suites of different names
        never see each other's tables. */
    explicit VectorStoreSuite (juce::String databaseName);
    ~VectorStoreSuite() override;

    juce::String name() const override { return "VectorStoreSuite"; }
    /** Opens the database and makes CLOUDITEMS, AssignedTags and AssignedAttributes; a
        database that does not open is logged, and every step that needs it then fails. */
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

private:
    const juce::String databaseName{"VectorStoreSuite"};
    std::unique_ptr<SqliteDB> db;
};
