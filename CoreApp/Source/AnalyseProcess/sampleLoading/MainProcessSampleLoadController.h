#pragma once

#include "AnalyseProcess/SampleLoadedVO.h"
#include "AppToProcessCommands.h"
#include "SampleLoadBlacklist.h"
#include "SampleLoadControllerInterface.h"

#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

class SvDebugLogger;
class SvLogger;

/** The test seams and limits of MainProcessSampleLoadController; the product uses the defaults. */
struct MainProcessSampleLoadControllerOptions
{
    /** ms on a clock that only runs forward, for the ages of requests and the silence of the
        child; empty: the system's monotonic clock. A wall-clock change moves neither. */
    std::function<juce::int64()> clock;
    /** ms since 1970, the time stamped on each request for the child; empty: the system clock. */
    std::function<juce::int64()> wallClock;
    SvLogger* logger = nullptr;         ///< null: the debug logger "FileRemoteLoadCache"
    juce::File blacklistFile;           ///< empty: "fileBlacklist.txt" in the files folder
    int maxStoredReplies = 256;
    juce::uint64 maxStoredReplyBytes = 0; ///< 0: a quarter of physical memory, at least 2 GiB
};

/** The core's broker between analysis threads and the analysis child. It sends at most one
    outstanding request per file, keeps the child's replies until they are fetched, gives up on
    requests that got no answer in time, and keeps the blacklist of files that produced invalid
    audio, hung or crashed the child. A file that was being decoded when the child crashed is
    decoded once more with nothing else in flight (other requests wait meanwhile); one being
    decoded when the child was ended from outside is not blacklisted.

    Per file: nothing -> pending (kRequested) -> replied (status = its load state; the request
    stays until the audio is fetched or it is given up) -> fetched (both erased), given up
    (kRetry, request erased), or made stale by a newer modification of the file (reply erased).
    Stored replies are bounded by count and bytes: beyond either limit the oldest unfetched
    reply is dropped with its request, and the next call for that file asks again.

    Callers' threads run innerCheckAndLoad; replies, lost connections and reopens arrive on the
    message thread. The main lock guards the two maps and the last reply time, the blacklist has
    its own; the two are never held together, and requests are sent outside both. A poll of an
    outstanding file takes the main lock shared, so many analysis threads poll side by side. */
class MainProcessSampleLoadController : public SampleLoadControllerInterface
{
public:
    using Options = MainProcessSampleLoadControllerOptions;

    /** Loads the blacklist. */
    explicit MainProcessSampleLoadController (AppToProcessCommands& commands, Options options = {});
    ~MainProcessSampleLoadController() override;

    SampleLoadState requestSample (const juce::File& file) override;
    SampleLoadOutcome requestSampleAndGetData (const juce::File& file) override;
    SampleLoadOutcome innerCheckAndLoad (const juce::File& file, bool wantData);

    /** Stores the child's reply for a pending request, or discards it; a kBlacklisted reply
        blacklists its file either way. Message thread. */
    void handleSampleLoaded (SampleLoadedVO&& reply);

    /** Drops every pending request and stored reply. */
    void connectionLost();

    /** How the last analysis child ended, told by the child launcher before the next starts:
        by a crash (a fatal signal of its own), or otherwise (killed from outside, or by this
        core). Until it is told, a crash record counts as a crash. */
    void childEnded (bool crashed);

    void loadBlackListedFiles();
    void blacklistFile (const juce::File& file, SampleLoadBlacklist::Reason reason = SampleLoadBlacklist::Reason::hung);
    bool isFileBlacklisted (const juce::File& file) const;

    /** Well-formed UTF-8 as the Unicode standard defines it (no overlong forms, no encoded
        surrogates, nothing above U+10FFFF); the empty text is valid. */
    static bool isValidUtf8 (const juce::String& text);

    int getNumPendingRequests() const;
    int getNumStoredReplies() const;
    juce::uint64 getStoredReplyBytes() const;
    SampleLoadBlacklist& getBlacklist() noexcept { return blacklist; }

    /** A request is outstanding while younger than this, */
    static constexpr juce::int64 outstandingMs = 60000;
    /** or, while the child has replied within outstandingMs, younger than this. */
    static constexpr juce::int64 outstandingWhileRepliesFlowMs = 600000;

private:
    struct StoredReply
    {
        SampleLoadedVO reply;
        juce::uint64 bytes = 0; ///< the audio's size when stored (the audio may be moved out)
        juce::uint64 arrival = 0;
    };

    /** A request sent and not yet given up; askedAt is on the monotonic clock. */
    struct PendingRequest
    {
        SampleLoadRequestVO request;
        juce::int64 askedAt = 0;
    };

    juce::int64 now() const;
    juce::int64 wallClockNow() const;
    /** Under the main lock, shared or not. */
    bool isOutstanding (const PendingRequest& pending, juce::int64 time) const;
    /** Under the main lock. The stored reply's status; with wantData and kLoaded, its audio (both entries erased). */
    SampleLoadOutcome takeStoredReply (const juce::String& path, bool wantData);
    void evictOldestRepliesBeyondLimits (const juce::String& keptPath);
    /** Under the main lock: whether a new request for the path may go to the child now. */
    bool mayBeSentNow (const juce::String& path, bool suspect);

    enum class ChildEnd
    {
        unknown,
        crashed,
        endedFromOutside
    };
    /** The crash suspect being decoded alone, or waiting for the child to be free. */
    struct AloneTry
    {
        juce::String path;
        juce::int64 claimed = 0; ///< when its caller last asked
        bool sent = false;
    };
    void eraseStoredReply (std::unordered_map<juce::String, StoredReply>::iterator position);

    AppToProcessCommands& commands;
    const Options options;
    const juce::uint64 maxStoredReplyBytes;
    std::unique_ptr<SvDebugLogger> ownLogger;
    SvLogger& logger;

    // Polls of outstanding files only read, so they share the lock.
    mutable std::shared_mutex mainLock;
    std::unordered_map<juce::String, PendingRequest> pendingRequests; // guarded by mainLock
    std::unordered_map<juce::String, StoredReply> storedReplies;      // guarded by mainLock
    juce::uint64 storedReplyBytes = 0;                                // guarded by mainLock
    juce::uint64 nextArrival = 0;                                     // guarded by mainLock
    juce::int64 lastReplyTime = 0; ///< monotonic; 0: no reply yet; guarded by mainLock
    AloneTry aloneTry;                                                 // guarded by mainLock
    ChildEnd lastChildEnd = ChildEnd::unknown;                         // guarded by mainLock

    SampleLoadBlacklist blacklist;

    JUCE_DECLARE_NON_COPYABLE (MainProcessSampleLoadController)
};
