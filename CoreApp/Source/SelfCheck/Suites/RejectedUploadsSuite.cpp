/*
 * Checks the wording and grouping of the record of rejected uploads, the mapping from a failed
 * request to a reason, and the lookup of a notification by its key. The record steps and the
 * classification step go through the two functions in Components, so other implementations can be
 * put under the same checks; the key step builds its own notification queue. Each check returns an
 * empty string on success, or a text that says what differed.
 */
#include "RejectedUploadsSuite.h"

#include "SelfCheck/CheckStep.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "notification_bus/NotificationBusServer.h"

namespace
{
using Reason = CoreRejectedUploads::Reason;

// Quotes both values, so an empty string or a stray space at either end shows up in the failure
// text.
juce::String expectEqual (const juce::String& label, const juce::String& actual, const juce::String& expected)
{
    if (actual == expected)
        return {};
    return label + " was " + actual.quoted() + ", expected " + expected.quoted();
}

// Runs the checks in order and stops at the first that fails, so later ones are not called. They
// run before this returns, which is why callers can capture locals by reference.
juce::String firstFailure (std::initializer_list<std::function<juce::String()>> checks)
{
    for (const auto& check : checks)
        if (auto failure = check(); failure.isNotEmpty())
            return failure;
    return {};
}

// Adds kit1.svdk, kit2.svdk and so on up to count, all under notAccepted; a count of 0 adds
// nothing.
void addKits (CoreRejectedUploads& record, int count)
{
    for (int n = 1; n <= count; ++n)
    {
        const auto kit = "kit" + juce::String (n) + ".svdk";
        record.add (kit, "/Samples/" + kit, CoreRejectedUploads::notAccepted);
    }
}

juce::String containsDedupKeyFollowsPostAndDismiss()
{
    // Declared before the notifications that are built on it, so it is destroyed after them.
    NotificationBusServer bus;
    CoreUserNotifications notifications (bus);
    const juce::String key = RejectedUploadsSuite::notificationKey;

    if (notifications.containsDedupKey (key))
        return "an empty queue claims to hold the key";
    // The key is the last argument; the lookups below depend on it, not on the title or body.
    notifications.post (UserNotifications::Type::simpleMessage, UserNotifications::Severity::warning, "title", "body",
                        "test", key);
    if (! notifications.containsDedupKey (key))
        return "the posted entry was not found by its key";
    if (notifications.containsDedupKey ("cloud-storage.something-else"))
        return "a different key matched";
    notifications.dismissByDedupKey (key);
    if (notifications.containsDedupKey (key))
        return "the key is still found after dismissing it";
    return {};
}
} // namespace

RejectedUploadsSuite::RejectedUploadsSuite()
    : RejectedUploadsSuite (Components{[] { return std::make_unique<CoreRejectedUploads>(); },
                                       CoreRejectedUploads::reasonForRejectedUpload})
{
}

RejectedUploadsSuite::RejectedUploadsSuite (Components c) : components (std::move (c)) {}

TestSuite::Steps RejectedUploadsSuite::createSteps()
{
    // Copied into locals so that the step functions capture the functions themselves and not the
    // suite.
    const auto makeRecord = components.makeRecord;
    const auto classify = components.classify;

    const auto singular = [makeRecord]() -> juce::String
    {
        // Each record step makes its own record, so the counts below do not depend on which steps
        // ran before.
        auto record = makeRecord();
        if (record->getNumFiles() != 0)
            return "a new list should be empty";
        const juce::String kit = "Dusty Tape Drums 02.svdk";
        record->add (kit, "/Samples/" + kit, CoreRejectedUploads::notAccepted);
        return firstFailure (
            {[&] { return expectEqual ("title", record->getTitle(), "1 file wasn't uploaded to Cloud Storage"); }, [&]
             { return expectEqual ("message", record->getMessage(), "Not accepted by Cloud Storage: " + kit + "."); }});
    };

    // Mixes four reasons: 1 over the limit, 5 kits, 1 moved and 1 for full storage make the 8 of
    // the title. They are added in a different order from the one the message must use, so groups
    // have to follow a fixed order of reasons, not the order of arrival. Of the 5 kits, 3 are
    // named and the rest become "and 2 more".
    const auto grouped = [makeRecord]() -> juce::String
    {
        auto record = makeRecord();
        record->add ("big.wav", "/Samples/big.wav", CoreRejectedUploads::overSizeLimit);
        addKits (*record, 5);
        record->add ("gone.wav", "/Samples/gone.wav", CoreRejectedUploads::movedOrDeleted);
        record->add ("loop.wav", "/Samples/loop.wav", CoreRejectedUploads::storageFull);
        const auto failure = firstFailure (
            {[&] { return expectEqual ("title", record->getTitle(), "8 files weren't uploaded to Cloud Storage"); },
             [&]
             {
                 // The size is formatted from defaultUploadLimit, so the expected text follows the
                 // constant if the limit changes.
                 return expectEqual (
                     "message", record->getMessage(),
                     "Not accepted by Cloud Storage: kit1.svdk, kit2.svdk, kit3.svdk and 2 more. "
                     "Cloud Storage is full: loop.wav. Over the " +
                         juce::File::descriptionOfSizeInBytes (CoreRejectedUploads::defaultUploadLimit) +
                         " upload limit: big.wav. Moved or deleted before upload: gone.wav.");
             }});
        if (failure.isNotEmpty())
            return failure;
        record->clear();
        if (const auto left = record->getNumFiles(); left != 0)
            return "clear() left " + juce::String (left) + " files";
        return {};
    };

    // Unlike the message, the report shortens nothing: 4 kits and the folder are all listed under
    // a count of 5. An entry is shown by its path, or by its name when the path is empty, as for
    // "Drum Folder". The comparison is exact, including the blank line between groups and the
    // final line break.
    const auto report = [makeRecord]() -> juce::String
    {
        auto record = makeRecord();
        addKits (*record, 4);
        record->add ("Drum Folder", {}, CoreRejectedUploads::notAccepted);
        record->add ("loop.wav", "/Samples/loop.wav", CoreRejectedUploads::storageFull);
        return expectEqual ("report", record->getReport(),
                            "Stemvault couldn't upload these files to Cloud Storage, so it has taken them out of "
                            "Cloud Storage.\n"
                            "\n"
                            "Not accepted by Cloud Storage (5):\n"
                            "    /Samples/kit1.svdk\n"
                            "    /Samples/kit2.svdk\n"
                            "    /Samples/kit3.svdk\n"
                            "    /Samples/kit4.svdk\n"
                            "    Drum Folder\n"
                            "\n"
                            "Cloud Storage is full (1):\n"
                            "    /Samples/loop.wav\n");
    };

    const auto classification = [classify]() -> juce::String
    {
        struct Case
        {
            int stage, status;
            Reason expected;
        };
        // The first three rows keep status 403 and vary the stage; the last keeps the presign
        // stage and varies the status. Together they show that neither the stage nor the status
        // alone may decide for storageFull.
        const Case cases[] = {{CoreRejectedUploads::presignStage, 403, CoreRejectedUploads::storageFull},
                              {CoreRejectedUploads::uploadStage, 403, CoreRejectedUploads::notAccepted},
                              {CoreRejectedUploads::completeStage, 403, CoreRejectedUploads::notAccepted},
                              {CoreRejectedUploads::presignStage, 400, CoreRejectedUploads::notAccepted}};
        // Ends at the first mismatch. The reasons appear in the failure text as the enum's numeric
        // values.
        for (const auto& c : cases)
            if (const auto reason = classify (c.stage, c.status); reason != c.expected)
                return "a rejection at stage " + juce::String (c.stage) + " with HTTP status " +
                       juce::String (c.status) + " gave reason " + juce::String ((int) reason) + ", expected " +
                       juce::String ((int) c.expected);
        return {};
    };

    Steps steps;
    // Holds steps by reference, which is fine because add is used only inside this function.
    const auto add = [&steps] (const char* stepName, CheckStep::CheckFunction check)
    { steps.push_back (std::make_unique<CheckStep> (stepName, std::move (check))); };
    add ("one rejected file gives a singular title naming it", singular);
    add ("files are grouped by reason, and names past the limit are counted", grouped);
    add ("the report lists every file under its reason", report);
    add ("only a 403 from presign means the account is over its storage limit", classification);
    add ("containsDedupKey follows post and dismiss", containsDedupKeyFollowsPostAndDismiss);
    return steps;
}
