#pragma once

#include "SelfCheck/TestSuite.h"

#include <juce_core/juce_core.h>

#include <memory>

class SqliteDB;

/** Holds the vector store to its rules on a bare shared-cache in-memory database that lives
    from setUpFixture to tearDownFixture: the schema it creates, the server item XML's vectors
    block, engine ids, the server and local write rules, the two work queries with the local
    sweep, clean-up of orphans and the vectors-fetch reply, the shipped centroid-set file and
    the reader's refusals, and the cluster index under a test engine of the suite's own:
    nearest centroids, packing and repacking, top-ups, the audit, moves to larger sets and
    rows that cannot be placed. Its steps run their bodies on
    threads of their own (DbStep), in order, and later steps rely on what earlier ones left.
    Message thread, except the step bodies. */
class VectorStoreSuite : public TestSuite
{
public:
    VectorStoreSuite();
    /** The same suite over the in-memory database of another name: suites of different names
        never see each other's tables. */
    explicit VectorStoreSuite (juce::String databaseName);
    /** ... and the folder whose shipped harmony set the suite reads (the sound-signature
        engine's configuration folder by default). */
    VectorStoreSuite (juce::String databaseName, juce::File configDirectory);
    ~VectorStoreSuite() override;

    juce::String name() const override { return "VectorStoreSuite"; }
    /** Opens the database and makes CLOUDITEMS, AssignedTags and AssignedAttributes; a
        database that does not open is logged, and every step that needs it then fails. */
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

private:
    const juce::String databaseName{"VectorStoreSuite"};
    const juce::File configDirectory;
    std::unique_ptr<SqliteDB> db;
};
