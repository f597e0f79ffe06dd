#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The Cloud Storage uploads the sync thread had to give up, one list per reason, and the
    texts that tell the user about them: a title and a one-paragraph message for the user
    notification, and a longer report for a file. Owned by the sync processor; no lock,
    only the sync thread uses it.

    The text operations are virtual so that the self-check can be shown a faulty record. */
class CoreRejectedUploads
{
public:
    enum Reason
    {
        notAccepted = 0,
        storageFull = 1,
        overSizeLimit = 2,
        movedOrDeleted = 3
    };

    /** Where an upload stopped: asking for the address, sending the file, confirming it. */
    enum UploadStage
    {
        presignStage = 1,
        uploadStage = 2,
        completeStage = 3
    };

    struct RejectedFile
    {
        juce::String name;
        juce::String path; ///< empty when the caller has none
    };

    static constexpr juce::int64 defaultUploadLimit = 524288000;

    CoreRejectedUploads() = default;
    virtual ~CoreRejectedUploads() = default;

    /** The reason for an upload the server rejected: only a 403 when asking for the upload
        address means the account's storage is full; every other rejection is notAccepted. */
    static Reason reasonForRejectedUpload (int stage, int httpStatus);

    /** Appends the file to its reason's list; a reason outside the four is ignored. */
    virtual void add (const juce::String& name, const juce::String& path, Reason reason);
    /** Empties every list; the limit stays. */
    virtual void clear();
    virtual int getNumFiles() const;

    /** "1 file wasn't uploaded to Cloud Storage", else "<n> files weren't uploaded to Cloud Storage". */
    virtual juce::String getTitle() const;
    /** Per reason with files, in reason order: its text, ": ", at most three names joined by
        ", " and " and <n> more" for the rest; the parts joined by ". " and ended by ".". */
    virtual juce::String getMessage() const;
    /** A heading line, then per reason with files an empty line, "<text> (<count>):" and one
        line per file: four blanks and its path (its name without one). Every line ends in "\n". */
    virtual juce::String getReport() const;

    /** The reason's text; empty for a value outside the four. */
    juce::String describe (Reason reason) const;

    juce::int64 getUploadLimit() const noexcept { return uploadLimit; }

private:
    static constexpr int numReasons = 4;

    juce::int64 uploadLimit = defaultUploadLimit;
    std::array<std::vector<RejectedFile>, numReasons> files;
};
