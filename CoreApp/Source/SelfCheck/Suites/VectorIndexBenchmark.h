#pragma once

#include "Databases/Sqlite/SqlLockTimings.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/VectorFeature.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <vector>

class SqliteDB;
class SqlScopedConnectionManager;
class VectorClusterIndex;
class VectorsTable;

/** The instruments of the vector index benchmark (VectorIndexBenchmarkSuite): its progress
    lines, its reproducible synthetic vectors, its temporary database and the ledger of the
    write-lock holds that database's connection reports. Nothing else uses them. Each size
    run makes its own and uses them on its step's thread only. */
namespace VectorIndexBenchmark
{
/** The benchmark's progress lines on standard output, each stamped with the seconds since
    the session began. Lines of one run never interleave with another's: one run at a time. */
class Console
{
public:
    using Clock = std::function<double()>;

    /** Starts now, on the high-resolution millisecond counter, and writes to standard output. */
    Console();
    /** A console that began at startMs of the clock and writes to out (which must outlive it). */
    Console (double startMs, Clock clock, std::ostream& out);

    /** "[bench " + the seconds with one decimal, padded to 7 characters + " s] " + text. */
    juce::String format (const juce::String& text) const;
    /** Writes the formatted line and flushes it. */
    void say (const juce::String& text) const;
    /** Writes the text as it is and flushes it. */
    void write (const juce::String& text) const;

private:
    double startMs;
    Clock clock;
    std::ostream* out;
};

/** Random harmony and rhythm vectors scattered around the centroids of the shipped k = 64
    sets: a random centroid, then each value within 5 % of that centroid's root-mean-square
    value. Every draw of a size run comes from the one generator, seeded 322, in a fixed
    order, so a run of the same size writes the same items every time. */
class SyntheticVectors
{
public:
    static constexpr int seed = 322;

    /** The vectors of one feature. The set is not owned and must outlive the source. */
    struct Source
    {
        explicit Source (const CentroidSet& set);
        /** One vector of the set's dimension. */
        std::vector<float> next (juce::Random& random) const;

        const CentroidSet* set;
        size_t dimension;
        /** Per centroid: its root-mean-square value times 0.05. */
        std::vector<float> spread;
    };

    SyntheticVectors (const CentroidSet& harmony, const CentroidSet& rhythm);

    Source harmony, rhythm;
    juce::Random random{seed};
};

/** Totals of the write-lock holds the benchmark's connection reports, with the holds of
    top-up batches charged to the feature they served. The index tops up harmony before
    rhythm, so the ledger starts each measurement on harmony and moves forward to rhythm
    once a top-up hold finds no unassigned row, or reads rows of the rhythm size. */
class HoldLedger
{
public:
    struct Totals
    {
        int holds = 0;
        double totalMs = 0.0;
        double longestMs = 0.0;
        /** The purpose of the longest hold (the first of equal ones). */
        juce::String longestIs;
        /** Per phase name, the sums of the holds' work. */
        std::map<juce::String, SqlLockTimings::Work> phases;

        void add (const SqlLockTimings::Hold& hold);
        /** The phase's sums; all zero for a phase no hold carried. */
        SqlLockTimings::Work phase (const juce::String& name) const;
    };

    /** Forgets everything; the next top-up hold is charged to harmony. */
    void restart();
    /** The hold callback: every hold goes to all, top-up holds also to their feature. */
    void add (const SqlLockTimings::Hold& hold);

    Totals all;
    std::map<VectorFeature, Totals> byFeature;
    VectorFeature currentFeature = VectorFeature::harmony;
    /** Empty, or the text of the last top-up hold that read rows of neither feature's size. */
    juce::String problem;
};

/** A temporary file database holding the reduced item table, the vector store and its
    cluster index, with the operations a size run measures. Its file ends in ".svtemp", so
    the SQLite layer logs no lock timings for it and reports holds only to the ledger.

    States: constructed (nothing open) -> open (open returned "") -> destroyed, which removes
    the hold callback, closes the database and deletes its three files, whatever happened.
    Every call, the destructor included, must come from the thread that opened it: the
    callback and the connection scope belong to that thread's connection. */
class BenchmarkDatabase
{
public:
    /** The state of one feature's index under its active set. */
    struct IndexState
    {
        /** Clusters whose count is above 0. */
        int used = 0;
        /** The upper median of the used clusters' counts. */
        int median = 0;
        int largest = 0;
        /** The sum of the dirty column over all cluster rows, count 0 ones included. */
        int dirty = 0;
        juce::int64 rows = 0;
        /** Ok rows of the feature without an assignment under the active set. */
        juce::int64 unassigned = 0;

        /** "R rows in U blobs, A unassigned, D dirty". */
        juce::String describe() const;
    };

    /** The outcome of one maintain call. */
    struct Maintenance
    {
        int slices = 0;
        int toppedUp = 0;
        int assigned = 0;
        double seconds = 0.0;
        bool cutShort = false;
    };

    /** The limit of a maintenance without one. */
    static constexpr double noLimit = std::numeric_limits<double>::max();

    /** Opens nothing. */
    explicit BenchmarkDatabase (juce::File file);
    ~BenchmarkDatabase();

    /** Deletes what an earlier run left, opens a fresh database on the calling thread's
        connection and hands every hold of that connection to the ledger, which must outlive
        this object. "" on success, otherwise "could not open <path>: <error>". */
    juce::String open (HoldLedger& ledger);

    /** The database file and its "-wal" and "-shm" companions. */
    std::vector<juce::File> files() const;

    /** Writes count new items, perTransaction (at least 1) to a transaction, each with one
        harmony and one rhythm vector drawn in this order: uuid bytes, harmony, rhythm. */
    void writeItems (SyntheticVectors& vectors, int count, int perTransaction);

    /** Maintenance slices of the ordinary budget until one finds nothing to do, or the
        limit (seconds) has passed; then cutShort is the last slice's unfinished. */
    Maintenance maintain (double limitSeconds);

    /** The feature's index under its active set; all zero without one. */
    IndexState state (VectorFeature feature);

    /** Open only. */
    SqliteDB& getDatabase() const { return *database; }
    VectorsTable& getVectors() const { return *vectors; }
    VectorClusterIndex& getIndex() const { return *index; }

    /** The id of VectorsTable::serverZezevaru in this database; the size run sets it. */
    int engine = 0;
    /** Item row ids are 1 to this number. */
    juce::int64 itemsWritten = 0;

private:
    const juce::File file;
    std::unique_ptr<SqliteDB> database;
    std::unique_ptr<SqlScopedConnectionManager> connectionScope;
    std::unique_ptr<VectorsTable> vectors;
    std::unique_ptr<VectorClusterIndex> index;

    JUCE_DECLARE_NON_COPYABLE (BenchmarkDatabase)
};
} // namespace VectorIndexBenchmark
