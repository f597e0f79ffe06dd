#pragma once

#include "Databases/Sqlite/SqliteDB.h"
#include "Startup/StartupClassInterface.h"

#include <juce_core/juce_core.h>

/** The read side of the catalogue of store products: one row per product in the table
    "products" that the product synchronisation fills. Never writes rows.

    This is the part the search language needs (a product's fields and its release time);
    the id searches and listeners are added by the catalogue's own work. Queries are const
    and run on any thread, each on that thread's own connection. */
class ProductInformationDatabase : public svsdk::StartupClassInterface
{
public:
    /** Opens the file of the current server selection in the files folder. */
    ProductInformationDatabase();
    /** Opens the given file (created when missing). A failed open leaves an object whose
        queries find nothing. */
    explicit ProductInformationDatabase (const juce::File& file);
    ~ProductInformationDatabase() override;

    bool isReady() override { return true; }

    /** "pid", "pid_staging", "pid_dev" or "pid_local" for the server selection. */
    static juce::String baseNameForServerSelection (int selection);

    /** One product by id; holds no row data, every getter queries the current file. An id of
        -1 stands for no product and answers the defaults without a query. */
    class Record
    {
    public:
        Record (const ProductInformationDatabase& database, int productId) : owner (database), id (productId) {}

        /** The column's text; empty for no product, no row, NULL or a failed statement. The
            column name is written into the SQL: pass only fixed column names of "products". */
        juce::String getField (const juce::String& column) const;
        /** "releasedAt" read at fixed positions (year 0-3, month 5-6, day 8-9, hour 11-12,
            minute 14-15, second 17-18) as local time; time 0 when empty. */
        juce::Time getReleasedAtAsTime() const;

        int getProductId() const noexcept { return id; }

    private:
        const ProductInformationDatabase& owner;
        int id;
    };

    const SqliteDB& getDatabase() const noexcept { return database; }

private:
    SqliteDB database;

    JUCE_DECLARE_NON_COPYABLE (ProductInformationDatabase)
};
