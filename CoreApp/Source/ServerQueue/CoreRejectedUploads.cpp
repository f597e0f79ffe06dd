/*
 * Collects given-up uploads in one list per reason and words them for the user. Reason values
 * double as indexes into the lists, so the enum, numReasons and describe must change together.
 * getMessage and getReport walk the lists in that order and skip empty ones; the message shortens
 * a long list, while the report names every file.
 */
#include "CoreRejectedUploads.h"

namespace
{
constexpr int namesInMessage = 3;
}

// The stage matters as much as the status: 403 at stage 1 gives storageFull, but 403 at stage 2
// gives notAccepted.
CoreRejectedUploads::Reason CoreRejectedUploads::reasonForRejectedUpload (int stage, int httpStatus)
{
    return stage == presignStage && httpStatus == 403 ? storageFull : notAccepted;
}

void CoreRejectedUploads::add (const juce::String& name, const juce::String& path, Reason reason)
{
    // The value becomes an array index below, and operator[] does not check it.
    if (reason < 0 || reason >= numReasons)
        return;
    files[(size_t) reason].push_back ({name, path});
}

void CoreRejectedUploads::clear()
{
    for (auto& list : files)
        list.clear();
}

int CoreRejectedUploads::getNumFiles() const
{
    size_t total = 0;
    for (const auto& list : files)
        total += list.size();
    return (int) total;
}

juce::String CoreRejectedUploads::getTitle() const
{
    const auto total = getNumFiles();
    if (total == 1)
        return "1 file wasn't uploaded to Cloud Storage";
    return juce::String (total) + " files weren't uploaded to Cloud Storage";
}

juce::String CoreRejectedUploads::getMessage() const
{
    juce::StringArray parts;
    for (int reason = 0; reason < numReasons; ++reason)
    {
        const auto& list = files[(size_t) reason];
        if (list.empty())
            continue;

        // Five files a to e that were not accepted give "Not accepted by Cloud Storage: a, b, c
        // and 2 more"; with three files the tail is left out.
        juce::StringArray names;
        for (size_t i = 0; i < list.size() && i < (size_t) namesInMessage; ++i)
            names.add (list[i].name);
        auto part = describe ((Reason) reason) + ": " + names.joinIntoString (", ");
        if (list.size() > (size_t) namesInMessage)
            part << " and " << (int) (list.size() - (size_t) namesInMessage) << " more";
        parts.add (part);
    }
    // With no files at all the result is a lone ".".
    return parts.joinIntoString (". ") + ".";
}

juce::String CoreRejectedUploads::getReport() const
{
    juce::String report = "Stemvault couldn't upload these files to Cloud Storage, so it has taken them out of "
                          "Cloud Storage.\n";
    for (int reason = 0; reason < numReasons; ++reason)
    {
        const auto& list = files[(size_t) reason];
        if (list.empty())
            continue;

        report << "\n" << describe ((Reason) reason) << " (" << (int) list.size() << "):\n";
        for (const auto& file : list)
            report << "    " << (file.path.isNotEmpty() ? file.path : file.name) << "\n";
    }
    return report;
}

juce::String CoreRejectedUploads::describe (Reason reason) const
{
    switch (reason)
    {
    case notAccepted:
        return "Not accepted by Cloud Storage";
    case storageFull:
        return "Cloud Storage is full";
    case overSizeLimit:
        // The text follows the limit; the default of 524288000 bytes is 500 times 1024 times 1024,
        // so it is given in MB.
        return "Over the " + juce::File::descriptionOfSizeInBytes (uploadLimit) + " upload limit";
    case movedOrDeleted:
        return "Moved or deleted before upload";
    }
    return {};
}
