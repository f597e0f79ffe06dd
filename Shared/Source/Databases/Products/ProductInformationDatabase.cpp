/*
 * Answers questions about store products with short SELECT statements on a single SQLite file and
 * turns the rows into ids, texts and counts. The id searches build their LIKE patterns and then
 * share one routine that binds, steps and limits, while a Record fetches one column of one row per
 * call. Searches see only rows with enabled = 1, whereas the total count, the id check and Record
 * see disabled rows too. A step that succeeds may still mean there is no row, so a result is read
 * only after isDone has been ruled out. The listener list is the shared mutable state handled
 * here, and a mutex guards it.
 */
#include "Databases/Products/ProductInformationDatabase.h"
#include "Data/SvOutsideDocument.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Files/SvFileLocations.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"
#include "Search/SearchQuery.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "Tags/TagManager.h"

#include <algorithm>

namespace
{
/** The leading digits of a slice of the text; 0 when there are none. */
int readNumber (const juce::String& text, int start, int end)
{
    // The slice ends before the end position, and digits stop at the first other character: for
    // "2021-03-05", positions 5 to 7 give "03" and so 3.
    return text.substring (start, end).initialSectionContainingOnly ("0123456789").getIntValue();
}

const char* const countSql = "select count(id) from products";

// An aggregate without GROUP BY yields one row even for an empty table, so reaching the end
// without a row counts as a failure just like a failed step. This lets the constructor tell an
// empty table from an unreadable one.
int countProducts (const SqliteDB& database, bool& failed)
{
    SqlScopedStatement statement (database, countSql);
    failed = ! statement->step() || statement->isDone();
    return failed ? 0 : statement->getColumnInt (0);
}
} // namespace

ProductInformationDatabase::ProductInformationDatabase()
    : ProductInformationDatabase (Sv::getSvFilesLocation().getChildFile (
          baseNameForServerSelection ((int) Sv::getAppOptions()[Sv::optionServerSelection]) + ".db"))
{
}

ProductInformationDatabase::ProductInformationDatabase (const juce::File& file)
    : debugLog (std::make_unique<SvDebugLogger> ("ProductInformationDatabase", true))
{
    // A failure is reported by the SQL layer; the queries then find nothing.
    if (database.open (file, 1, SqliteDB::defaultMessage).failed())
        return;

    // Before the first product sync there is no table: that is worth a warning, not the SQL
    // layer's error for a statement that cannot be prepared.
    bool failed = ! database.tableExists ("products");
    // The number itself is dropped; the query runs to prove that the table can be read. It is
    // skipped when the table is missing, because preparing the statement would then raise the SQL
    // layer's own error.
    if (! failed)
        countProducts (database, failed);
    if (failed)
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning, "product info db error");
}

ProductInformationDatabase::~ProductInformationDatabase() = default;

juce::String ProductInformationDatabase::baseNameForServerSelection (int selection)
{
    // Any value other than 1, 2 and 3 selects the plain "pid" file, so an unexpected setting still
    // gives a usable name.
    switch (selection)
    {
    case 1:
        return "pid_staging";
    case 2:
        return "pid_dev";
    case 3:
        return "pid_local";
    default:
        return "pid";
    }
}

bool ProductInformationDatabase::isProductColumn (const juce::String& column)
{
    // The comparison is case-sensitive: "coverImageUrl" passes and "coverimageurl" does not,
    // although SQLite itself would accept both. A new column must be added here before a Record
    // can read it.
    static const juce::StringArray columns{
        "id",         "title",           "techspec",       "description", "labelname",
        "maingenre",  "coverImageUrl",   "bannerImageUrl", "demosong",    "enabled",
        "labelid",    "genres",          "contentTypes",   "free",        "shortDescription",
        "releasedAt", "coverImageBigUrl"};
    return columns.contains (column);
}

int ProductInformationDatabase::getNumProducts() const
{
    // The failure flag is not passed on, so 0 stands both for an empty table and for a failed
    // query.
    bool failed = false;
    return countProducts (database, failed);
}

bool ProductInformationDatabase::hasProduct (int productId) const
{
    if (productId == -1)
        return false;
    SqlScopedStatement statement (database, "select * from products where id = ?");
    statement->bind (1, productId);
    return statement->step() && ! statement->isDone();
}

juce::StringArray ProductInformationDatabase::getActiveProductGenres() const
{
    juce::StringArray genres;
    SqlScopedStatement statement (database,
                                  "select distinct maingenre from products where enabled = 1 order by maingenre");
    while (statement->step() && ! statement->isDone())
        genres.add (statement->getColumnString (0));
    return genres;
}

int ProductInformationDatabase::findLabelId (const juce::String& labelName) const
{
    // NOCASE folds only the 26 ASCII letters, so an accented letter must match in its own case.
    // The name is compared whole, unlike the prefix search in findProductsWithLabel.
    SqlScopedStatement statement (
        database, "select labelid from products where labelname = ? collate nocase and enabled = 1 limit 1");
    statement->bind (1, labelName);
    if (statement->step() && ! statement->isDone())
        return statement->getColumnInt (0);

    SvError ("product info db error no label with name ", __FILE__, __LINE__, SvStructuredLogger::warning)
        .withAdditionalData (labelName)
        .raise();
    return -1;
}

void ProductInformationDatabase::warmCache() const
{
    // The sums are never read. Computing length() on a text makes SQLite load the whole value,
    // including the parts kept on overflow pages, and that loading is the purpose.
    SqlScopedStatement statement (database, "select length(title) + length(description) + length(techspec) + "
                                            "length(genres) + length(contentTypes) + length(coverImageBigUrl) "
                                            "from products");
    while (statement->step() && ! statement->isDone())
        if (juce::Thread::currentThreadShouldExit())
            break;
}

// The ids come in the order the SQL asks for. The parameters are bound as text in list order, so
// the SQL must hold as many "?" as the list has entries. A step that fails midway ends the loop,
// and the ids found so far are returned.
std::vector<int> ProductInformationDatabase::collectIds (const juce::String& sql, const juce::StringArray& parameters,
                                                         int max) const
{
    std::vector<int> ids;
    if (max <= 0)
        return ids;

    // The scoped statement resets on every way out, an exception included.
    SqlScopedStatement statement (database, sql);
    for (int i = 0; i < parameters.size(); ++i)
        statement->bind (i + 1, parameters[i]);
    // The size is tested before stepping, so no row beyond the limit is fetched.
    while ((int) ids.size() < max && statement->step() && ! statement->isDone())
        ids.push_back (statement->getColumnInt (0));
    return ids;
}

std::vector<int> ProductInformationDatabase::findAllProducts() const
{
    return collectIds ("select id from products where enabled = 1 order by id desc", {},
                       std::numeric_limits<int>::max());
}

std::vector<int> ProductInformationDatabase::findRandomProducts (int count) const
{
    // SQLite must give every enabled row a random key and sort them before the first id comes out,
    // so a small count does not spare the scan of the table.
    return collectIds ("select id from products where enabled = 1 order by RANDOM()", {}, count);
}

std::vector<int> ProductInformationDatabase::findProductsWithLabel (const juce::String& label, int max) const
{
    return collectIds ("select id from products where (labelname like ?) and enabled = 1 order by id desc",
                       {label + "%"}, max);
}

std::vector<int> ProductInformationDatabase::findProductsWithGenre (const juce::String& genre, int max,
                                                                    bool inGenreList) const
{
    // The list column holds XML text, so the opening tag anchors the match to the start of an
    // entry: "Tech" becomes "%<genre>Tech%" and finds "<genre>Techno</genre>", but not
    // "<genre>Hard Tech</genre>".
    if (inGenreList)
        return collectIds ("select id from products where (genres like ?) and enabled = 1 order by id desc",
                           {"%<genre>" + genre + "%"}, max);
    return collectIds ("select id from products where (maingenre like ?) and enabled = 1 order by id desc",
                       {genre + "%"}, max);
}

std::vector<int> ProductInformationDatabase::findProducts (const juce::String& text, int max) const
{
    // An empty text would turn into the pattern "%" and match every title that is not NULL.
    if (text.isEmpty())
        return {};
    // The second pattern finds later words through the space before them: "hou" matches "House
    // Tools" by the first and "Deep House" by the second, but "Warehouse" by neither. LIKE ignores
    // the case of ASCII letters.
    return collectIds ("select id from products where (title like ? or title like ?) and enabled = 1 order by id desc",
                       {text + "%", "% " + text + "%"}, max);
}

std::vector<int> ProductInformationDatabase::findProducts (const svsdk::TagManager& tags,
                                                           const svsdk::SearchQuery& query, int max) const
{
    if (! query.isEnabled())
        return {};

    const auto selected = query.getTags();
    // With two or more tags, or one from another category, the tags have no influence and only the
    // query's text is searched. When a label or genre tag decides, the text is ignored instead.
    if (selected.size() == 1)
    {
        const auto category = tags.getCategoryName (selected.front());
        if (category.equalsIgnoreCase ("labels"))
            return findProductsWithLabel (tags.getTagWithId (selected.front()).name, max);
        if (category.equalsIgnoreCase ("genres"))
            return findProductsWithGenre (tags.getTagWithId (selected.front()).name, max, false);
    }
    return findProducts (query.get (svsdk::SearchQuery::Ids::string).toString(), max);
}

void ProductInformationDatabase::addListener (Listener* listener)
{
    const std::lock_guard<std::mutex> guard (listenersLock);
    // Adding a listener twice keeps one entry, so it is called once per change and one removal is
    // enough. The list holds bare pointers, so a listener must be removed before it is destroyed.
    if (std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void ProductInformationDatabase::removeListener (Listener* listener)
{
    const std::lock_guard<std::mutex> guard (listenersLock);
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void ProductInformationDatabase::notifyListeners()
{
    // The mutex is not recursive, so a callback must not add or remove listeners itself. Holding
    // it also means that removeListener on another thread returns only after a running round of
    // calls has ended.
    const std::lock_guard<std::mutex> guard (listenersLock);
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        (*it)->productDatabaseUpdated();
}

//==============================================================================
bool ProductInformationDatabase::Record::canQuery (const juce::String& column) const
{
    // The id is tested first, so a Record for no product gives its defaults silently, even for an
    // unknown column.
    if (id == -1)
        return false;
    // The column name becomes part of the SQL text, so only the table's own names get there.
    if (! isProductColumn (column))
    {
        SvError ("product info db: unknown column " + column.quoted(), __FILE__, __LINE__, SvStructuredLogger::warning)
            .raise();
        return false;
    }
    return true;
}

int ProductInformationDatabase::Record::getIntField (const juce::String& column) const
{
    if (! canQuery (column))
        return 0;
    // A column name cannot be a bound parameter, which is why it is joined into the text and must
    // have passed canQuery first.
    SqlScopedStatement statement (owner.database, "select " + column + " from products where id = ?");
    statement->bind (1, id);
    return statement->step() && ! statement->isDone() ? statement->getColumnInt (0) : 0;
}

juce::String ProductInformationDatabase::Record::getField (const juce::String& column) const
{
    if (! canQuery (column))
        return {};
    SqlScopedStatement statement (owner.database, "select " + column + " from products where id = ?");
    statement->bind (1, id);
    return statement->step() && ! statement->isDone() ? statement->getColumnString (0) : juce::String();
}

juce::StringArray ProductInformationDatabase::Record::getStringListField (const juce::String& column) const
{
    juce::StringArray entries;
    const auto text = getField (column);
    if (text.isEmpty())
        return entries;
    // The root element's own name is not checked; each direct child gives one entry, with the text
    // of its nested elements included.
    if (const auto element = Sv::parseOutsideXml (text))
        for (auto* child : element->getChildIterator())
            entries.add (child->getAllSubText());
    return entries;
}

juce::Time ProductInformationDatabase::Record::getReleasedAtAsTime() const
{
    const auto text = getField ("releasedAt");
    if (text.isEmpty())
        return juce::Time (0);
    // juce::Time counts months from 0, hence the subtraction: "2021-03-05 14:30:00" gives year
    // 2021, month 2, day 5, 14:30:00. A text that ends after the day gives midnight, because the
    // missing slices read as 0.
    return juce::Time (readNumber (text, 0, 4), readNumber (text, 5, 7) - 1, readNumber (text, 8, 10),
                       readNumber (text, 11, 13), readNumber (text, 14, 16), readNumber (text, 17, 19), 0, true);
}
