#pragma once

#include "AudioAttributes/AudioAttributeFilter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <bitset>
#include <utility>

class SqliteDB;

/** The table of measured audio attributes of an item database - one row per measured item,
    one typed column per attribute definition, the columns derived from the definitions at run
    time - and the conditions that an audio-attribute filter puts on it: SQL for the item
    database, query terms for the server. A start at the lowest float means no lower bound, an
    end at the largest float no upper one.

    Owned by its item database and shared by every thread that uses it: it holds only names
    built at construction, and each statement runs on the calling thread's connection, inside
    the caller's transaction when there is one. */
class AudioAttributesTable
{
public:
    inline static const juce::String tableName { "audio_attributes" };

    /** The column that refers to the item's row. */
    inline static const juce::String foreignKeyName { "item_row_id" };

    /** The 22 values of one item in id order, and which of them were measured. A value not
        measured reads as 0 and is stored as NULL, so that it is never taken for a measured 0. */
    struct AudioAttributeData
    {
        std::array<double, svsdk::numAudioAttributes> values{};
        std::bitset<svsdk::numAudioAttributes> measured = std::bitset<svsdk::numAudioAttributes>().set();

        /** A value to set: it counts as measured from now on. */
        double& operator[] (svsdk::AudioAttributeId id)
        {
            measured.set ((size_t) id);
            return values[(size_t) id];
        }
        double operator[] (svsdk::AudioAttributeId id) const { return values[(size_t) id]; }

        /** Sets a measured value. */
        void set (size_t id, double value)
        {
            values[id] = value;
            measured.set (id);
        }

        /** Stands for an item without audio attributes: analysisVersion at the lowest double,
            everything else 0, nothing measured. */
        static AudioAttributeData noData();
        bool isNoData() const;
    };

    /** Builds the column names and creates the table when it is missing. */
    explicit AudioAttributesTable (SqliteDB& database);

    /** Creates a table of this shape under the given name unless one exists. */
    juce::Result createTable (const juce::String& name) const;

    /** The expected columns the stored table has, and whether it has any other column besides
        the row id. A missing table has no columns. */
    std::pair<juce::StringArray, bool> getColumnsToMigrate() const;

    /** Every defined column present and nothing else; order and types do not matter. */
    bool isDatabaseCorrect() const;

    /** Rebuilds a stored table whose columns differ: its rows move into a table of the expected
        shape, keeping the values of the columns both have. Everything happens in one
        transaction on the management connection, so a failure leaves the old table as it was.
        Never run it beside another management operation on the same database. */
    [[nodiscard]] juce::Result autoMigrate();

    /** The item's values, or noData() when it has no row or the read fails; a NULL column
        is a value not measured. */
    AudioAttributeData getAudioAttributes (juce::int64 rowId) const;
    /** Writes the item's row, NULL for each value not measured; false (with a report) when
        the write failed. */
    bool setAudioAttributes (juce::int64 rowId, const AudioAttributeData& data) const;
    bool hasAudioAttribute (juce::int64 rowId) const;
    void remove (juce::int64 rowId) const;

    /** The column names in id order. */
    const juce::StringArray& getColumnNames() const noexcept { return columnNames; }

    /** The attribute id 0-21 whose identifier ("audio_" + name) is the given one, or -1. */
    static int getIdForAttributeIdentifier (const juce::Identifier& identifier);

    /** The filter's ranges as an SQL condition on the table's columns, joined by " AND "; empty
        for an empty filter. Only column names of the fixed attribute table and formatted numbers
        go into the text. */
    static juce::String getSqlQueryString (const svsdk::AudioAttributeFilter& filter);

    /** Each bounded range as API name -> "low|high", an open side left empty. */
    static juce::StringPairArray getStringPairArrayOfFilters (const svsdk::AudioAttributeFilter& filter);

    /** The server search query: the filter's terms joined by " AND ", after "(query) AND " when
        the query has any text; the query unchanged when the filter bounds nothing. */
    static juce::String getApiQueryString (const svsdk::AudioAttributeFilter& filter, const juce::String& query);

private:
    void buildColumnNames();
    juce::String getSelectSql() const;

    juce::StringArray columnNames;
    juce::String columnList;      // the names joined by ","
    juce::String placeholderList; // one "?" per column, joined by ","
    SqliteDB& database;

    JUCE_DECLARE_NON_COPYABLE (AudioAttributesTable)
};
