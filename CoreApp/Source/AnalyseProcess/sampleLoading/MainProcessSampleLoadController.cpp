/*
 * Answers polls for decoded samples by passing each file once to a child process and holding its
 * reply until a caller collects the audio. A poll goes through the file checks, the blacklist and
 * the two maps, and sends a request only when neither map has an answer; handleSampleLoaded later
 * stores the reply that the next poll finds. Callers therefore poll again after kRequested or
 * kRetry. The maps, the byte count and the alone try change together under mainLock, which is
 * released before the blacklist is used or a request is sent.
 */
#include "MainProcessSampleLoadController.h"

#include "Data/SvUtf8Text.h"
#include "Files/SvFileLocations.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"

#include <chrono>
#include <cstring>

namespace
{
juce::uint64 defaultMaxStoredReplyBytes()
{
    constexpr juce::uint64 gibibyte = 1024ull * 1024 * 1024;
    // Clamped before the cast, as a negative size would become a huge unsigned one. With 16384 MB
    // the quarter is 4 GiB and wins; with 4096 MB it is 1 GiB and the 2 GiB floor applies.
    const auto physical = (juce::uint64) juce::jmax (0, juce::SystemStats::getMemorySizeInMegabytes()) * 1024 * 1024;
    return juce::jmax (2 * gibibyte, physical / 4);
}

juce::File defaultBlacklistFile()
{
    return Sv::getSvFilesLocation().getChildFile (SampleLoadBlacklist::fileName);
}

SampleLoadOutcome outcomeWithStatus (SampleLoadState status)
{
    SampleLoadOutcome outcome;
    outcome.status = status;
    return outcome;
}

void refusePath (const juce::String& message, const juce::String& path)
{
    SvError (message, __FILE__, __LINE__, SvStructuredLogger::warning).withFilename (path).raise();
}

bool isContinuation (juce::uint8 byte)
{
    // The top two bits must be 10, which covers 0x80 to 0xBF.
    return (byte & 0xC0) == 0x80;
}
} // namespace

// The initialisers run in the order the members are declared: ownLogger has to exist before logger
// binds to it, and logger before blacklist receives it. Reordering the members in the class would
// break this.
MainProcessSampleLoadController::MainProcessSampleLoadController (AppToProcessCommands& commandsToUse,
                                                                  Options optionsToUse)
    : commands (commandsToUse), options (std::move (optionsToUse)),
      maxStoredReplyBytes (options.maxStoredReplyBytes > 0 ? options.maxStoredReplyBytes
                                                           : defaultMaxStoredReplyBytes()),
      ownLogger (options.logger == nullptr ? std::make_unique<SvDebugLogger> ("FileRemoteLoadCache") : nullptr),
      logger (options.logger != nullptr ? *options.logger : *ownLogger),
      blacklist (options.blacklistFile != juce::File() ? options.blacklistFile : defaultBlacklistFile(), logger)
{
    loadBlackListedFiles();
}

MainProcessSampleLoadController::~MainProcessSampleLoadController() = default;

// Only differences between two of these values mean anything, so they must not be mixed with
// wallClockNow().
juce::int64 MainProcessSampleLoadController::now() const
{
    if (options.clock)
        return options.clock();
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

juce::int64 MainProcessSampleLoadController::wallClockNow() const
{
    return options.wallClock ? options.wallClock() : juce::Time::currentTimeMillis();
}

// A busy child may take long to reach a file, so replies to other files extend the wait. A request
// 90 s old is still outstanding if the last reply came 20 s ago, but not if it came 70 s ago;
// after 600 s it is given up either way.
bool MainProcessSampleLoadController::isOutstanding (const PendingRequest& pending, juce::int64 time) const
{
    const auto age = time - pending.askedAt;
    const auto silence = time - lastReplyTime;
    return age <= outstandingMs || (silence <= outstandingMs && age <= outstandingWhileRepliesFlowMs);
}

SampleLoadState MainProcessSampleLoadController::requestSample (const juce::File& file)
{
    return innerCheckAndLoad (file, false).status;
}

SampleLoadOutcome MainProcessSampleLoadController::requestSampleAndGetData (const juce::File& file)
{
    return innerCheckAndLoad (file, true);
}

// Checks run from cheap to costly: file and path first, then the blacklist, then the maps under
// the shared lock, and last the exclusive lock, under which the maps change. With wantData false
// the audio stays stored, and just the state is returned.
SampleLoadOutcome MainProcessSampleLoadController::innerCheckAndLoad (const juce::File& file, bool wantData)
{
    const auto& path = file.getFullPathName();
    // One stat call, as polls run this all the time. Only regular files count; a pipe or a
    // device would block or feed the decoder for ever.
    const auto status = Sv::FileStatus::of (file);
    if (! status.isRegularFile)
        return outcomeWithStatus (SampleLoadState::kFailed);

    if (! isValidUtf8 (path))
    {
        refusePath ("Sample path is not valid UTF-8, not loading", path);
        return outcomeWithStatus (SampleLoadState::kFailed);
    }

    bool beingTriedAlone = false;
    {
        const std::shared_lock<std::shared_mutex> shared (mainLock);
        // Once the alone try is sent, the blacklist verdict is skipped and suspect stays false, so
        // polls for this file reach its pending request or stored reply below. The lock ends with
        // this block, before blacklist.check is called.
        beingTriedAlone = aloneTry.path == path && aloneTry.sent;
    }
    bool suspect = false;
    if (! beingTriedAlone)
    {
        const auto verdict = blacklist.check (path, status.size, status.modifiedMs);
        if (verdict == SampleLoadBlacklist::Verdict::setAside)
        {
            logger.debug ("innerCheckAndLoad " + path + " blacklisted");
            return outcomeWithStatus (SampleLoadState::kBlacklisted);
        }
        suspect = verdict == SampleLoadBlacklist::Verdict::tryOnceAlone;
    }

    {
        const std::shared_lock<std::shared_mutex> shared (mainLock);
        const auto pending = pendingRequests.find (path);
        // Answers the common poll without blocking other readers. A stored reply or an expired
        // request has to change the maps, so it falls through to the exclusive lock.
        if (storedReplies.count (path) == 0 && pending != pendingRequests.end() &&
            isOutstanding (pending->second, now()))
        {
            if (! wantData)
                logger.debug ("innerCheckAndLoad " + path + " already requested");
            return outcomeWithStatus (SampleLoadState::kRequested);
        }
    }

    SampleLoadRequestVO request;
    {
        const std::lock_guard<std::shared_mutex> guard (mainLock);
        // Both maps are looked up again, as another thread may have stored, taken or requested
        // this file between the two locks.
        if (const auto stored = storedReplies.find (path); stored != storedReplies.end())
        {
            const auto modified = stored->second.reply.modifiedDateOfLoadedFile;
            // The reply is stale when the file has since been modified. A reply time of 0 or
            // below, such as the -1 of a crash record, is not compared.
            if (modified > 0 && modified < status.modifiedMs)
                eraseStoredReply (stored);
            else
                return takeStoredReply (path, wantData);
        }

        if (const auto pending = pendingRequests.find (path); pending != pendingRequests.end())
        {
            const auto time = now();
            if (isOutstanding (pending->second, time))
            {
                if (! wantData)
                    logger.debug ("innerCheckAndLoad " + path + " already requested");
                return outcomeWithStatus (SampleLoadState::kRequested);
            }

            const auto age = time - pending->second.askedAt;
            const auto lastReply =
                lastReplyTime == 0 ? juce::String ("never") : juce::String ((time - lastReplyTime) / 1000) + " s ago";
            logger.warn ("No response from the analysis process after " + juce::String (age / 1000) +
                         " s, last reply " + lastReply + " - will retry " + path);
            // Erasing the request lets the next call send a new one. If this was the file being
            // tried alone, its claim goes too, or it would keep holding back the other files.
            pendingRequests.erase (pending);
            if (aloneTry.path == path)
                aloneTry = {};
            return outcomeWithStatus (SampleLoadState::kRetry);
        }

        // Nothing is recorded for a refused request, so the caller's next poll runs through all
        // the checks again.
        if (! mayBeSentNow (path, suspect))
            return outcomeWithStatus (SampleLoadState::kRequested); // asked again once the child is free

        logger.debug ("innerCheckAndLoad " + path);
        request.sampleFile = file;
        request.requestTime = wallClockNow();
        // Recorded before the request is sent: a quick reply must find its entry or it is
        // discarded, and a second caller must see it or the file would be sent twice.
        pendingRequests[path] = {request, now()};
    }

    if (suspect)
    {
        logger.warn ("Decoding alone a file that was being decoded when the analysis process crashed: " + path);
        // Marked before the request leaves, so the mark is already made if decoding this file
        // brings the child down.
        blacklist.markTriedAlone (path);
    }
    // Outside the lock: a pipe that blocks holds up only this caller.
    commands.requestSampleLoad (request);
    return outcomeWithStatus (SampleLoadState::kRequested);
}

// Changes aloneTry as well as answering. A suspect first claims the try, which holds back new
// requests, then waits until pendingRequests is empty, and is sent on a later poll.
bool MainProcessSampleLoadController::mayBeSentNow (const juce::String& path, bool suspect)
{
    // A crash suspect is decoded with nothing else in flight, so that a crash while it runs is
    // its own; meanwhile no other request goes. A claim whose caller stopped asking lapses.
    const auto time = now();
    // Each poll by the claiming caller renews the time below, so a claim lapses only after 60 s
    // without one. A try already sent is not dropped here; its reply, its expiry or a lost
    // connection ends it.
    if (aloneTry.path.isNotEmpty() && ! aloneTry.sent && time - aloneTry.claimed > outstandingMs)
        aloneTry = {};
    if (! suspect)
        return aloneTry.path.isEmpty();
    if (aloneTry.path.isEmpty())
        aloneTry = {path, time, false};
    // Another suspect holds the claim, so this one waits its turn.
    if (aloneTry.path != path)
        return false;
    aloneTry.claimed = time;
    if (! pendingRequests.empty())
        return false;
    aloneTry.sent = true;
    return true;
}

// The path must be in storedReplies, as the lookup is not checked. A reply that is not kLoaded, or
// a poll without wantData, leaves the entry in place, so the same state can be read again.
SampleLoadOutcome MainProcessSampleLoadController::takeStoredReply (const juce::String& path, bool wantData)
{
    const auto stored = storedReplies.find (path);
    auto& reply = stored->second.reply;
    if (reply.loadState != SampleLoadState::kLoaded || ! wantData)
        return outcomeWithStatus (reply.loadState);

    SampleLoadOutcome outcome;
    outcome.status = SampleLoadState::kLoaded;
    outcome.formatName = reply.originalSampleFormat;
    // Moved rather than copied, so the entry must be erased below; otherwise a later caller would
    // get a kLoaded reply whose audio is gone.
    outcome.audio = std::move (reply.audio);
    logger.debug ("Sample load complete, erasing request and response for " + path);
    eraseStoredReply (stored);
    pendingRequests.erase (path);
    return outcome;
}

void MainProcessSampleLoadController::eraseStoredReply (
    std::unordered_map<juce::String, StoredReply>::iterator position)
{
    // Uses the size noted on arrival, as the audio may already be moved out. The jmin keeps the
    // unsigned total from wrapping below zero.
    storedReplyBytes -= juce::jmin (storedReplyBytes, position->second.bytes);
    storedReplies.erase (position);
}

// Works in three steps: it takes the alone try and the child's last end under the lock, settles
// the blacklist without it, then locks again to store the reply. The lock must be free in the
// middle, because blacklistFile takes it and std::shared_mutex is not recursive.
void MainProcessSampleLoadController::handleSampleLoaded (SampleLoadedVO&& reply)
{
    const auto path = reply.sampleFile.getFullPathName();
    bool triedAlone = false;
    ChildEnd end = ChildEnd::unknown;
    {
        const std::lock_guard<std::shared_mutex> guard (mainLock);
        triedAlone = aloneTry.path == path && aloneTry.sent;
        if (triedAlone)
            aloneTry = {};
        end = lastChildEnd;
    }

    // A crash record (no modification time) names a file the last child was decoding when it
    // ended. Only a crash makes it a suspect: a child ended from outside (or by this core) says
    // nothing of the files it was decoding, and they are decoded again.
    const bool crashRecord = reply.loadState == SampleLoadState::kBlacklisted && reply.modifiedDateOfLoadedFile == -1;
    if (crashRecord && end == ChildEnd::endedFromOutside)
    {
        logger.warn ("Was being decoded when the analysis process was ended from outside; decoded again: " + path);
        blacklist.allowAnotherTry (path);
    }
    else if (reply.loadState == SampleLoadState::kBlacklisted)
    {
        using Reason = SampleLoadBlacklist::Reason;
        // A crash record counts as crashed also while the child's end is still unknown. Otherwise
        // the format name "Unknown" marks a hang, and a blacklisted reply with another format name
        // means invalid audio.
        blacklistFile (reply.sampleFile, crashRecord ? Reason::crashed
                                         : reply.originalSampleFormat == "Unknown" ? Reason::hung
                                                                                   : Reason::invalid);
    }
    else if (triedAlone)
    {
        // The file got through its try alone without a kBlacklisted reply, so its entry is taken
        // off the blacklist.
        blacklist.remove (path);
    }

    const std::lock_guard<std::shared_mutex> guard (mainLock);
    // Set even for a reply that is discarded below, as it still shows the child is answering and
    // so extends the wait of the other requests.
    lastReplyTime = now();

    if (pendingRequests.count (path) == 0)
    {
        logger.debug ("handleSampleLoaded " + path + " has no request waiting - discarding");
        return;
    }

    if (const auto stored = storedReplies.find (path); stored != storedReplies.end())
    {
        logger.warn ("handleSampleLoaded " + path + " already loaded - replacing with new response");
        eraseStoredReply (stored);
    }
    // Read before the reply is moved into the map.
    const auto bytes = (juce::uint64) reply.audio.getSize();
    storedReplyBytes += bytes;
    storedReplies[path] = {std::move (reply), bytes, nextArrival++};
    evictOldestRepliesBeyondLimits (path);
}

void MainProcessSampleLoadController::evictOldestRepliesBeyondLimits (const juce::String& keptPath)
{
    // The newest reply is kept even if it alone exceeds the byte limit, or its caller could never
    // fetch it. With more than one entry there is another path besides keptPath, so the search
    // below finds one to drop.
    while (storedReplies.size() > 1 &&
           ((int) storedReplies.size() > options.maxStoredReplies || storedReplyBytes > maxStoredReplyBytes))
    {
        auto oldest = storedReplies.end();
        for (auto candidate = storedReplies.begin(); candidate != storedReplies.end(); ++candidate)
            if (candidate->first != keptPath &&
                (oldest == storedReplies.end() || candidate->second.arrival < oldest->second.arrival))
                oldest = candidate;

        // A copy, because erasing the entry destroys the key while the path is still needed for
        // pendingRequests.
        const auto path = oldest->first;
        logger.debug ("Dropping unfetched response for " + path + " (" + juce::String ((int) storedReplies.size()) +
                      " responses, " + juce::String (storedReplyBytes) + " bytes stored); it will be requested again");
        eraseStoredReply (oldest);
        pendingRequests.erase (path);
    }
}

// Polls after this find neither a reply nor a request, so they send the file anew. Clearing the
// alone try keeps a claim from the old connection from blocking them.
void MainProcessSampleLoadController::connectionLost()
{
    const std::lock_guard<std::shared_mutex> guard (mainLock);
    logger.debug ("Connection lost, dropping " + juce::String ((int) pendingRequests.size()) +
                  " pending requests and " + juce::String ((int) storedReplies.size()) + " responses");
    pendingRequests.clear();
    storedReplies.clear();
    storedReplyBytes = 0;
    aloneTry = {};
}

void MainProcessSampleLoadController::childEnded (bool crashed)
{
    const std::lock_guard<std::shared_mutex> guard (mainLock);
    // Stays in force until the next call, so it has to be set before the crash records of that
    // child reach handleSampleLoaded.
    lastChildEnd = crashed ? ChildEnd::crashed : ChildEnd::endedFromOutside;
}

void MainProcessSampleLoadController::loadBlackListedFiles()
{
    blacklist.load();
}

void MainProcessSampleLoadController::blacklistFile (const juce::File& file, SampleLoadBlacklist::Reason reason)
{
    const auto path = file.getFullPathName();
    // The add comes before the lock is taken, which keeps the two locks apart. When it returns
    // false a stored reply is left as it is.
    if (! blacklist.add (path, reason))
        return;

    const std::lock_guard<std::shared_mutex> guard (mainLock);
    if (const auto stored = storedReplies.find (path); stored != storedReplies.end())
    {
        logger.debug ("Blacklist: removing orphaned response for " + path);
        eraseStoredReply (stored);
    }
}

bool MainProcessSampleLoadController::isFileBlacklisted (const juce::File& file) const
{
    return blacklist.contains (file.getFullPathName());
}

bool MainProcessSampleLoadController::isValidUtf8 (const juce::String& text)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (text.toRawUTF8());
    // The stored bytes as they are: getNumBytesAsUTF8 would count re-encoded characters.
    const auto size = std::strlen (text.toRawUTF8());

    // Each pass consumes one character: the bytes C3 A9 have a lead that asks for one
    // continuation, so i moves on by 2.
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The allowed range of the first continuation byte depends on the lead byte: it is
        // what rules out overlong forms, surrogates and code points above U+10FFFF.
        size_t continuations = 0;
        juce::uint8 low = 0x80, high = 0xBF;
        // Leads outside these branches are refused: stray continuation bytes, C0 and C1, and F5
        // upwards. The narrowed ranges refuse E0 80 (overlong), ED A0 (a surrogate) and F4 90
        // (above U+10FFFF).
        if (lead >= 0xC2 && lead <= 0xDF)
            continuations = 1;
        else if (lead == 0xE0)
            continuations = 2, low = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            continuations = 2;
        else if (lead == 0xED)
            continuations = 2, high = 0x9F;
        else if (lead == 0xF0)
            continuations = 3, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3)
            continuations = 3;
        else if (lead == 0xF4)
            continuations = 3, high = 0x8F;
        else
            return false;

        // Checked before the following bytes are read: a lead E2 at index 0 of a two-byte text
        // needs index 2, and 0 + 2 >= 2 fails it.
        if (i + continuations >= size)
            return false; // cut short by the end of the text
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= continuations; ++k)
            if (! isContinuation (bytes[i + k]))
                return false;
        i += continuations + 1;
    }
    return true;
}

// Includes requests already answered whose audio has not been fetched.
int MainProcessSampleLoadController::getNumPendingRequests() const
{
    const std::shared_lock<std::shared_mutex> guard (mainLock);
    return (int) pendingRequests.size();
}

int MainProcessSampleLoadController::getNumStoredReplies() const
{
    const std::shared_lock<std::shared_mutex> guard (mainLock);
    return (int) storedReplies.size();
}

// The sum of the audio sizes noted when the replies now stored arrived.
juce::uint64 MainProcessSampleLoadController::getStoredReplyBytes() const
{
    const std::shared_lock<std::shared_mutex> guard (mainLock);
    return storedReplyBytes;
}
