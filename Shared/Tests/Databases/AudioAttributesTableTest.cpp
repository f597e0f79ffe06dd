#include "Databases/AudioAttributesTable.h"

#include <gtest/gtest.h>

#include <limits>

using Id = svsdk::AudioAttributeId;

namespace
{
constexpr float lowest = std::numeric_limits<float>::lowest();
constexpr float largest = std::numeric_limits<float>::max();
} // namespace

TEST (AudioAttributesTableTest, filterRangesBecomeSqlConditionsInFilterOrder)
{
    struct Case
    {
        const char* label;
        float start;
        float end;
        const char* expected;
    };
    const Case cases[] = {
        { "bounded", -12.5f, 0.5f, "audio_attributes.peakLevel >= -12.5 AND audio_attributes.peakLevel <= 0.5" },
        { "no upper bound", -12.0f, largest, "audio_attributes.peakLevel >= -12" },
        { "no lower bound", lowest, 120.0f, "audio_attributes.peakLevel <= 120" },
        { "unbounded", lowest, largest, "audio_attributes.peakLevel <= 3.40282e+38" },
        { "NaN bound matches nothing", std::numeric_limits<float>::quiet_NaN(), 1.0f,
          "audio_attributes.peakLevel <= NULL" },
        { "infinite start", std::numeric_limits<float>::infinity(), largest, "audio_attributes.peakLevel >= 9e999" },
    };
    for (const auto& c : cases)
    {
        svsdk::AudioAttributeFilter filter;
        filter.set (Id::peakLevel, c.start, c.end);
        EXPECT_EQ (AudioAttributesTable::getSqlQueryString (filter), c.expected) << c.label;
    }

    svsdk::AudioAttributeFilter two;
    two.set (Id::swing, 0.25f, largest);
    two.set (Id::sampleRate, 44100.0f, 1234567.0f);
    EXPECT_EQ (AudioAttributesTable::getSqlQueryString (two),
               "audio_attributes.swing >= 0.25 AND audio_attributes.sampleRate >= 44100"
               " AND audio_attributes.sampleRate <= 1.23457e+06");
    EXPECT_EQ (AudioAttributesTable::getSqlQueryString ({}), "");
}

TEST (AudioAttributesTableTest, boundedRangesBecomeServerQueryTerms)
{
    svsdk::AudioAttributeFilter filter;
    filter.set (Id::peakLevel, -12.0f, largest);
    filter.set (Id::averageRMS, lowest, largest); // bounds nothing: no term
    filter.set (Id::fileDuration, 1.0f, 3.0f);

    const auto pairs = AudioAttributesTable::getStringPairArrayOfFilters (filter);
    EXPECT_EQ (pairs.size(), 2);
    EXPECT_EQ (pairs["PEAK_LEVEL"], "-12|"); // keys ignore case

    EXPECT_EQ (AudioAttributesTable::getApiQueryString (filter, "kick"),
               "(kick) AND peak_level:-12| AND file_duration:1|3");
    EXPECT_EQ (AudioAttributesTable::getApiQueryString (filter, "  "), "peak_level:-12| AND file_duration:1|3");

    svsdk::AudioAttributeFilter open;
    open.set (Id::swing, lowest, largest);
    EXPECT_EQ (AudioAttributesTable::getApiQueryString (open, " kick "), " kick ");
    EXPECT_EQ (AudioAttributesTable::getApiQueryString ({}, "snare"), "snare");
}
