#pragma once

#include "Databases/Sqlite/SqliteDB.h"
#include "Startup/StartupClassInterface.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

class SvDebugLogger;

namespace svsdk
{
class SearchQuery;
class TagManager;
} // namespace svsdk

/** The read side of the catalogue of store products: one row per product in the table
    "products" that the product synchronisation fills. Never writes rows.

    Opened once by its owner (the core's start-up step, or a self-check) and kept; the file is
    never reopened, and the write-ahead log lets every new query see the rows the
    synchronisation has committed. Queries are const and run on any thread, each on that
    thread's own connection. Before the first synchronisation there is no table and every
    query finds nothing. */
class ProductInformationDatabase : public svsdk::StartupClassInterface
{
public:
    /** Told that the catalogue changed. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void productDatabaseUpdated() = 0;
    };

    /** Opens the file of the current server selection in the files folder. */
    ProductInformationDatabase();
    /** Opens the given file (created when missing). A failed open leaves an object whose
        queries find nothing. */
    explicit ProductInformationDatabase (const juce::File& file);
    ~ProductInformationDatabase() override;

    bool isReady() override { return true; }

    /** "pid", "pid_staging", "pid_dev" or "pid_local" for the server selection. */
    static juce::String baseNameForServerSelection (int selection);
    /** Whether the name is one of the columns of "products"; only those reach SQL text. */
    static bool isProductColumn (const juce::String& column);

    /** All rows, enabled or not. */
    int getNumProducts() const;
    /** Whether a row has the id, enabled or not; false for -1 without a query. */
    bool hasProduct (int productId) const;
    /** The distinct main genres of enabled products, sorted; NULL gives an empty entry. */
    juce::StringArray getActiveProductGenres() const;
    /** The label id of the first enabled product of that label name (any letter case); -1
        and a WARNING when there is none. */
    int findLabelId (const juce::String& labelName) const;
    /** Reads every product's large fields once so their pages are cached; stops early when
        the calling thread is asked to exit. */
    void warmCache() const;

    // Id searches among enabled products. "%" and "_" in the texts act as LIKE wildcards;
    // a limit of 0 or less gives no ids.
    std::vector<int> findAllProducts() const;
    std::vector<int> findRandomProducts (int count) const;
    /** Labels that begin with the text. */
    std::vector<int> findProductsWithLabel (const juce::String& label, int max) const;
    /** With inGenreList, products with a genre-list entry that begins with the text; else
        products whose main genre begins with it. */
    std::vector<int> findProductsWithGenre (const juce::String& genre, int max, bool inGenreList) const;
    /** Titles that begin with the text or have a word that does; none for an empty text. */
    std::vector<int> findProducts (const juce::String& text, int max) const;
    /** One selected tag of the labels or genres category decides alone; otherwise the
        query's text. Nothing for a query that constrains nothing. */
    std::vector<int> findProducts (const svsdk::TagManager& tags, const svsdk::SearchQuery& query, int max) const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    /** Calls every listener on the calling thread, the most recently added first, holding
        the list's lock: a listener must not wait for a thread that adds or removes one. */
    void notifyListeners();

    /** One product by id; holds no row data, every getter queries the current file. An id of
        -1 stands for no product and answers the defaults without a query. A column name that
        is not one of "products" gives the default answer and a WARNING, and no SQL. */
    class Record
    {
    public:
        Record (const ProductInformationDatabase& database, int productId) : owner (database), id (productId) {}

        /** 0 for no product, no row or an unknown column. */
        int getIntField (const juce::String& column) const;
        /** The column's text; empty for no product, no row, NULL or a failed statement. */
        juce::String getField (const juce::String& column) const;
        /** The entries of a list column (one XML element per line); empty when the text is
            empty or not XML. */
        juce::StringArray getStringListField (const juce::String& column) const;
        /** "releasedAt" read at fixed positions (year 0-3, month 5-6, day 8-9, hour 11-12,
            minute 14-15, second 17-18) as local time, whatever follows; time 0 when empty. */
        juce::Time getReleasedAtAsTime() const;

        int getProductId() const noexcept { return id; }

    private:
        bool canQuery (const juce::String& column) const;

        const ProductInformationDatabase& owner;
        int id;
    };

    const SqliteDB& getDatabase() const noexcept { return database; }

private:
    std::vector<int> collectIds (const juce::String& sql, const juce::StringArray& parameters, int max) const;

    SqliteDB database;
    /** Holds nothing beyond its start banner. */
    std::unique_ptr<SvDebugLogger> debugLog;
    std::mutex listenersLock;
    std::vector<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (ProductInformationDatabase)
};
