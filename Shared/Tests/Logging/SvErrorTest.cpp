/*
 * Checks the text form of an error report: the message, three spaces, then the key and value pairs
 * that the builder methods added, joined by ";; ". No logger is involved, because toString() is
 * called directly.
 */
#include "Logging/SvError.h"
#include "Network/SvURL.h"

#include <gtest/gtest.h>

TEST (SvErrorTest, buildersAddTheirKeysAndToStringJoinsThem)
{
    juce::StringPairArray pairs;
    pairs.set ("a", "1");
    const juce::Uuid uuid ("1b4e28ba-2fa1-11d2-883f-0016d3cca427");

    struct Case
    {
        SvError report;
        const char* expected;
    };
    // A key set twice keeps its last value, as with "y" after "x". The duration 5000000000 does
    // not fit into 32 bits, so it also shows that the 64-bit value survives. With no pairs the
    // three spaces remain.
    const Case cases[] = {
        {SvError ("m").withStringArray (pairs), "m   ;; array_data_a=1"},
        {SvError ("m").withUuid (uuid), "m   ;; uuid=1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
        {SvError ("m").withDurationMs (12).withDurationMs ((juce::int64) 5000000000), "m   ;; duration_ms=5000000000"},
        {SvError ("m").withProductId (42).withHttpErrorCode (404), "m   ;; product_id=42;; http_error_code=404"},
        {SvError ("m").withAdditionalData ("x").withAdditionalData ("y"), "m   ;; additional_data=y"},
        {SvError ("m").withFields (SvURL::logFieldsOf ("http://127.0.0.1:3000/api/tags.xml")),
         "m   ;; url=http://127.0.0.1:3000/api/tags.xml;; url_domain=127.0.0.1;; url_sub_path=api/tags.xml"},
        {SvError ("m"), "m   "},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.report.toString(), c.expected);
}

TEST (SvErrorTest, keysCompareWithoutCaseAndKeepTheirFirstPlace)
{
    juce::StringPairArray pairs;
    pairs.set ("Key", "1");
    pairs.set ("other", "2");
    auto report = SvError ("m", "/src/File.cpp", 3, SvStructuredLogger::warning).withStringArray (pairs);
    pairs.clear();
    pairs.set ("KEY", "3");
    // "KEY" meets the stored "Key": the value becomes 3, but the first spelling and the place
    // before "other" stay.
    report.withStringArray (pairs);
    EXPECT_EQ (report.toString(), "m   ;; array_data_Key=3;; array_data_other=2");
    EXPECT_EQ (report.getCriticality(), SvStructuredLogger::warning);
    // Without an explicit level a report counts as information.
    EXPECT_EQ (SvError ("plain").getCriticality(), SvStructuredLogger::info);
}
