/*
 * Turns a list of field rules into an SQL text and the values that go with it. The three arrays
 * grow together in addField, so one index gives a column, its XML element and its type. Column
 * list and parameter numbers both follow that order, so the statement given to bind must come from
 * SQL made after the last addField.
 */
#include "ServerQueue/Products/FieldImporter.h"

#include "Databases/Sqlite/SqlStatement.h"

void FieldImporter::addField (const juce::String& column, const juce::String& xmlName, Type type)
{
    columns.add (column);
    xmlNames.add (xmlName);
    types.add (type);
}

juce::String FieldImporter::getInsertSql (const juce::String& table) const
{
    // With two fields, "?, " is repeated once and the closing "?" follows, giving "(?, ?)". At
    // least one field must have been added, since the last "?" is written regardless.
    return "insert or replace into " + table + " (" + columns.joinIntoString (",") + ") values (" +
           juce::String::repeatedString ("?, ", columns.size() - 1) + "?)";
}

void FieldImporter::bind (SqlStatement& statement, const juce::XmlElement& product) const
{
    for (int i = 0; i < columns.size(); ++i)
    {
        const auto parameter = i + 1;
        const auto* child = product.getChildByName (xmlNames[i]);
        switch (types[i])
        {
        case text:
            statement.bind (parameter, child != nullptr ? child->getAllSubText() : juce::String());
            break;
        case boolean:
            // The text is not trimmed, so "TRUE" gives 1 but "1" or " true" gives 0.
            statement.bind (parameter, child != nullptr && child->getAllSubText().equalsIgnoreCase ("true") ? 1 : 0);
            break;
        case integer:
            // Text that does not start with a number gives 0, which keeps it apart from the -1 of
            // an absent element.
            statement.bind (parameter, child != nullptr ? child->getAllSubText().getIntValue() : -1);
            break;
        case xml:
            // Bound values outlive a reset, so an absent element must clear the previous product's.
            if (child != nullptr)
                statement.bind (parameter,
                                child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
            else
                statement.bindNull (parameter);
            break;
        }
    }
}
