#pragma once

#include "SvCrashRecoveryFolderLock.h"

#include <atomic>

class SvLogger;

/** Lets the analysis child tell the core which files it was decoding when it crashed. Each
    decode in progress keeps a record file (the task id + ".txt", holding the file's full path)
    in the folder "crashRecovery_<process uuid>" of the files folder. A crash leaves the records
    behind; the next child of the same core opens the same folder and reports them.
    The child holds the folder's lock for its life, so that another child (of a self-check run,
    say) never deletes it; on start it deletes only the folders of earlier runs whose lock it
    can take.
    Owned by the child's bootstrap. Construction, getCrashVictimFiles and destruction run on the
    message thread; recordTaskStart and clearTaskComplete on the decode threads, each on the
    record of its own task. */
class SvAnalyseCrashRecoveryManager
{
public:
    /** Creates the folder (a failure disables the records) and deletes unowned old folders. */
    SvAnalyseCrashRecoveryManager (const juce::Uuid& processUuid, SvLogger& logger);

    /** A clean shutdown: deletes the folder with its records. */
    ~SvAnalyseCrashRecoveryManager();

    /** "crashRecovery_" + the uuid's 32 digits in the files folder. */
    static juce::File folderFor (const juce::Uuid& processUuid);

    juce::File getSentinelFile (juce::int64 taskId) const;

    /** Writes the record; a failure is warned about once per manager and decoding goes on. */
    void recordTaskStart (juce::int64 taskId, const juce::File& file);
    void clearTaskComplete (juce::int64 taskId);

    /** The distinct absolute paths that the records name; deletes every record it listed. */
    juce::StringArray getCrashVictimFiles();

    bool isEnabled() const noexcept { return enabled; }

    static constexpr const char* folderPrefix = "crashRecovery_";

private:
    void deleteUnownedOldFolders();
    bool writeRecord (const juce::File& record, const juce::File& file) const;

    const juce::File folder;
    SvLogger& logger;
    SvCrashRecoveryFolderLock folderLock;
    std::atomic<bool> enabled{false};
    std::atomic<bool> warned{false};

    JUCE_DECLARE_NON_COPYABLE (SvAnalyseCrashRecoveryManager)
};
