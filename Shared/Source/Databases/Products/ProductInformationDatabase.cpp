#include "Databases/Products/ProductInformationDatabase.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

namespace
{
/** The leading digits of a slice of the text; 0 when there are none. */
int readNumber (const juce::String& text, int start, int end)
{
    return text.substring (start, end).initialSectionContainingOnly ("0123456789").getIntValue();
}
} // namespace

ProductInformationDatabase::ProductInformationDatabase()
    : ProductInformationDatabase (Sv::getSvFilesLocation().getChildFile (
          baseNameForServerSelection ((int) Sv::getAppOptions()[Sv::optionServerSelection]) + ".db"))
{
}

ProductInformationDatabase::ProductInformationDatabase (const juce::File& file)
{
    // A failure is reported by the SQL layer; the queries then find nothing.
    [[maybe_unused]] const auto result = database.open (file, 1, SqliteDB::defaultMessage);
}

ProductInformationDatabase::~ProductInformationDatabase() = default;

juce::String ProductInformationDatabase::baseNameForServerSelection (int selection)
{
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

juce::String ProductInformationDatabase::Record::getField (const juce::String& column) const
{
    if (id == -1)
        return {};
    SqlScopedStatement statement (owner.database, "select " + column + " from products where id = ?");
    statement->bind (1, id);
    return statement->step() && ! statement->isDone() ? statement->getColumnString (0) : juce::String();
}

juce::Time ProductInformationDatabase::Record::getReleasedAtAsTime() const
{
    const auto text = getField ("releasedAt");
    if (text.isEmpty())
        return juce::Time (0);
    return juce::Time (readNumber (text, 0, 4), readNumber (text, 5, 7) - 1, readNumber (text, 8, 10),
                       readNumber (text, 11, 13), readNumber (text, 14, 16), readNumber (text, 17, 19), 0, true);
}
