#pragma once

#include <juce_core/juce_core.h>

class SqlStatement;

/** Maps a product element of the catalogue to one "insert or replace" statement: which
    child element fills which column, and how its text is bound. */
class FieldImporter
{
public:
    enum Type : int
    {
        text = 0,    ///< the child's whole text, "" when absent
        boolean = 1, ///< 1 for "true" in any case, else 0
        integer = 2, ///< the child's text as a number, -1 when absent
        xml = 3      ///< the child element as one line of XML, NULL when absent
    };

    void addField (const juce::String& column, const juce::String& xmlName, Type type);

    /** "insert or replace into <table> (<columns>) values (?, ..., ?)", one parameter a column. */
    juce::String getInsertSql (const juce::String& table) const;

    /** Binds parameters 1..n from the element, in the order the fields were added. */
    void bind (SqlStatement& statement, const juce::XmlElement& product) const;

    int getNumFields() const noexcept { return columns.size(); }

private:
    juce::StringArray columns, xmlNames;
    juce::Array<Type> types;
};
