/*
 * Checks that the rejected-uploads suite accepts the real record and rule, and that it notices
 * three specific faults. Two faults are subclasses of the real record that override its message or
 * its report, and the third is a rule that maps a rejection to the wrong reason. A pair of record
 * factory and rule goes into the suite, and the failure texts that come out are compared.
 */
#include "SelfCheck/Suites/RejectedUploadsSuite.h"

#include "SelfCheck/SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** Lists the groups in the order their first file was added. */
class AddOrderMessage : public CoreRejectedUploads
{
public:
    // The base class still gets the file, so whatever is not overridden here, such as the report,
    // keeps working from complete data.
    void add (const juce::String& name, const juce::String& path, Reason reason) override
    {
        CoreRejectedUploads::add (name, path, reason);
        // A reason enters the list once, at its first file; later files of that reason leave its
        // place unchanged.
        if (! order.contains (reason))
            order.add (reason);
        names[reason].add (name);
    }

    juce::String getMessage() const override
    {
        juce::StringArray parts;
        for (auto reason : order)
        {
            // The lookup cannot throw, because add() fills order and names together.
            const auto& list = names.at (reason);
            // Names past the third are counted, not listed: five kits give "kit1.svdk, kit2.svdk,
            // kit3.svdk and 2 more".
            auto part = describe (reason) + ": " +
                        juce::StringArray (list.strings.begin(), juce::jmin (3, list.size())).joinIntoString (", ");
            if (list.size() > 3)
                part << " and " << (list.size() - 3) << " more";
            parts.add (part);
        }
        return parts.joinIntoString (". ") + ".";
    }

private:
    juce::Array<Reason> order;
    std::map<Reason, juce::StringArray> names;
};

/** Puts the blank line after each group instead of before it. */
class BlankLineAfterGroups : public CoreRejectedUploads
{
public:
    juce::String getReport() const override
    {
        auto report = CoreRejectedUploads::getReport();
        // One newline is taken out after the first heading and one is added at the end, so the
        // text keeps its length and differs just in where the blank line sits.
        return report.replaceFirstOccurrenceOf ("Storage.\n\n", "Storage.\n") + "\n";
    }
};

TEST (RejectedUploadsSuiteTest, theRealRecordRuleAndNotificationStorePassEveryStep)
{
    RejectedUploadsSuite suite;
    const auto outcomes = svtest::runSuite (suite, 1);
    EXPECT_EQ (outcomes.size(), 5u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
}

TEST (RejectedUploadsSuiteTest, faultyRecordsAndRulesFailTheirStepWithTheTextsSeen)
{
    const auto realRecord = [] { return std::make_unique<CoreRejectedUploads>(); };
    struct Case
    {
        RejectedUploadsSuite::Components components;
        juce::String failure;
    };
    // The third rule ignores the stage, so a 403 at stage 2 counts as storage full although that
    // meaning belongs to presign.
    const Case cases[] = {
        {{[] { return std::make_unique<AddOrderMessage>(); }, CoreRejectedUploads::reasonForRejectedUpload},
         "files are grouped by reason, and names past the limit are counted: message was \"Over the 500.0 MB upload "
         "limit: big.wav. Not accepted by Cloud Storage: kit1.svdk, kit2.svdk, kit3.svdk and 2 more. Moved or deleted "
         "before upload: gone.wav. Cloud Storage is full: loop.wav.\", expected \"Not accepted by Cloud Storage: "
         "kit1.svdk, kit2.svdk, kit3.svdk and 2 more. Cloud Storage is full: loop.wav. Over the 500.0 MB upload limit: "
         "big.wav. Moved or deleted before upload: gone.wav.\""},
        {{[] { return std::make_unique<BlankLineAfterGroups>(); }, CoreRejectedUploads::reasonForRejectedUpload},
         "the report lists every file under its reason: report was "},
        {{realRecord, [] (int, int status)
          { return status == 403 ? CoreRejectedUploads::storageFull : CoreRejectedUploads::notAccepted; }},
         "only a 403 from presign means the account is over its storage limit: a rejection at stage 2 with HTTP "
         "status 403 gave reason 1, expected 0"},
    };
    for (const auto& c : cases)
    {
        RejectedUploadsSuite suite (c.components);
        const auto failures = svtest::failuresOf (svtest::runSuite (suite, 1));
        ASSERT_EQ (failures.size(), 1) << failures.joinIntoString ("\n");
        // A prefix is compared because the second expected text stops where the report itself
        // would begin.
        EXPECT_TRUE (failures[0].startsWith (c.failure)) << failures[0];
    }
}
} // namespace
