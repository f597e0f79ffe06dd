#pragma once

#include "SelfCheck/TestSuite.h"
#include "Vectors/VectorFeature.h"
#include "Vectors/VectorsTable.h"

#include <memory>
#include <vector>

class SqliteDB;

/** Holds the probed cluster search to brute force. On a bare shared-cache in-memory database
    it builds 600 items whose harmony vectors lie, at random transpositions, around eight known
    centroids, and then rhythm vectors around eight more; the cluster index builds itself over
    them, and searches with every cluster probed, two probed, an exact-row minimum, a small
    allowed set and a narrowed transposition window are compared with distances computed from
    the written vectors. Its last two steps measure recall on a private copy of a real library
    named by SV_VECTOR_TEST_DB, and pass at once without it.

    Every step is a DbStep; later steps rely on the rows steps 1 and 7 left and fail with "the
    fixture holds only N rows" when those are short. Message thread, except the step bodies. */
class VectorSearchSuite : public TestSuite
{
public:
    static constexpr int libraryRows = 600;
    static constexpr juce::int64 firstRowid = 9001;

    /** The engine the synthetic rows are stored under: "searchtest" "1", 192 and 704. */
    static const VectorsTable::Engine kTestEngine;

    /** What the steps share: the database from setUpFixture to tearDownFixture, and what steps
        1 and 7 wrote, kept as written. */
    struct Fixture
    {
        std::unique_ptr<SqliteDB> db;
        int engineId = 0;
        int harmonySet = 0;
        int rhythmSet = 0;
        std::vector<juce::int64> rowids;
        std::vector<juce::Uuid> uuids;
        /** As stored: after the row's transposition. */
        std::vector<std::vector<float>> harmonyVectors;
        std::vector<std::vector<float>> rhythmVectors;
    };

    VectorSearchSuite();
    /** The same suite over the in-memory database of another name. */
    explicit VectorSearchSuite (juce::String databaseName);
    ~VectorSearchSuite() override;

    juce::String name() const override { return "VectorSearchSuite"; }
    /** Opens the database and makes CLOUDITEMS; a database that does not open is logged, and
        every step that needs it then fails. */
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    /** The noise-free harmony vector of cluster c: 192 values, block b carrying the pitch-class
        term ((c + b) mod 12) x 0.2. */
    static std::vector<float> harmonyCentre (int c);
    /** A noisy copy of centre seed mod 8 (noise seeded with seed, +-0.25 per value), turned by
        seed mod 12 semitones. */
    static std::vector<float> harmonyQuery (int seed);
    /** The noise-free rhythm vector of cluster c: 704 values, eleven blocks of 64. */
    static std::vector<float> rhythmCentre (int c);
    /** Adds uniform noise in -10..10 to every value, in value order. */
    static void addRhythmNoise (std::vector<float>& vector, juce::Random& random);

    /** Steps 10 and 11: recall, rows scanned and times of the probed search against brute force
        on a private copy of the library named by SV_VECTOR_TEST_DB; "" when it is not set. */
    static juce::String recallOnRealLibrary (VectorFeature feature);

private:
    const juce::String databaseName{"VectorSearchSuite"};
    Fixture fixture;
};
