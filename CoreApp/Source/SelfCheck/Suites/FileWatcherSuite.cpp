/*
 * Makes a temporary folder with one file, puts it under a watcher and checks which changes on disk
 * reach the recorder. A step makes its change in start; its poll then pumps the watcher and
 * searches the recorded events for the run id. The steps hold references to the suite's one
 * fixture, so the suite must outlive them and set-up must precede the first start. Their order
 * counts too: the existing file is modified before it is deleted, and the unwatch comes last
 * because it ends the watch the other steps rely on.
 */
#include "FileWatcherSuite.h"

#include "Logging/CoreLogger.h"

namespace
{
// A passing run sits through the whole quiet time, while the event timeout is used up only by a
// step that fails.
constexpr int eventTimeoutMs = 5000;
constexpr int quietAfterUnwatchMs = 4500;
constexpr int settleMs = 500;

// Without a default case a compiler can warn about an enumerator that has no name here. The "?"
// serves values outside the enumeration.
const char* actionName (tkf::FileAction action)
{
    switch (action)
    {
    case tkf::FileAction::Add:
        return "Add";
    case tkf::FileAction::Delete:
        return "Delete";
    case tkf::FileAction::Modified:
        return "Modified";
    case tkf::FileAction::Move:
        return "Move";
    case tkf::FileAction::Unspecified:
        return "Unspecified";
    }
    return "?";
}

/** 8-bit text with "\r\n" line ends and no byte-order mark. */
bool writeText (const juce::File& file, const juce::String& text)
{
    return file.replaceWithText (text, false, false, "\r\n");
}

// Either path may name the tree, so both are searched. The action is not compared: any kind of
// event for this run's folder counts.
bool eventArrivedForRoot (const FileWatcherSuite::EventRecorder& recorder, const juce::String& runId)
{
    for (const auto& event : recorder.getEvents())
        if (event.firstPath.contains (runId) || event.secondPath.contains (runId))
            return true;
    return false;
}

/** Clears the recorded events, does one change under the root and waits for its event. */
class ExpectEventStep : public TestStep
{
public:
    explicit ExpectEventStep (const FileWatcherSuite::Fixture& fixtureToUse) : fixture (fixtureToUse) {}

    void start() override
    {
        // Cleared before the change, not after it, since a later clear could wipe the very event
        // the step waits for.
        if (fixture.recorder != nullptr)
            fixture.recorder->clear();
        performAction();
    }

    Status poll (int, int elapsedMs) override
    {
        if (fixture.watcher != nullptr && fixture.recorder != nullptr)
        {
            // Pumped before the recorder is read, so an event delivered by this call ends the step
            // in the same poll.
            fixture.watcher->getImplementation().update();
            if (eventArrivedForRoot (*fixture.recorder, fixture.runId))
                return succeeded;
        }
        // The limit is looked at after the events, so an event found by a late poll still passes.
        // At 5000 ms the step goes on, at 5001 ms it fails.
        if (elapsedMs <= eventTimeoutMs)
            return running;
        failureReason = "no watcher event arrived for root within " + juce::String (eventTimeoutMs) + " ms";
        return failed;
    }

protected:
    virtual void performAction() = 0;

    const FileWatcherSuite::Fixture& fixture;
};

class AddFileStep : public ExpectEventStep
{
public:
    using ExpectEventStep::ExpectEventStep;
    juce::String name() const override { return "AddFileTriggersWatcherEvent"; }
    void performAction() override { writeText (fixture.root.getChildFile ("added_file.txt"), "hello world"); }
};

class ModifyFileStep : public ExpectEventStep
{
public:
    using ExpectEventStep::ExpectEventStep;
    juce::String name() const override { return "ModifyFileTriggersWatcherEvent"; }
    void performAction() override { fixture.preexistingFile.appendText ("\nmodified", false, false, "\r\n"); }
};

class DeleteFileStep : public ExpectEventStep
{
public:
    using ExpectEventStep::ExpectEventStep;
    juce::String name() const override { return "DeleteFileTriggersWatcherEvent"; }
    // A delete that fails is not reported here; it shows up as a missing event once the time limit
    // has passed.
    void performAction() override { [[maybe_unused]] const auto deleted = fixture.preexistingFile.deleteFile(); }
};

class NestedSubdirChangeStep : public ExpectEventStep
{
public:
    using ExpectEventStep::ExpectEventStep;
    juce::String name() const override { return "NestedSubdirChangeTriggersWatcherEvent"; }
    void performAction() override
    {
        // Creating level2 also creates the missing level1. All the new paths lie under the root
        // and so hold the run id, which means an event for either folder or for the file satisfies
        // the step.
        const auto level2 = fixture.root.getChildFile ("level1").getChildFile ("level2");
        [[maybe_unused]] const auto created = level2.createDirectory();
        writeText (level2.getChildFile ("nested.txt"), "nested content");
    }
};

class RemoveWatchStopsEventsStep : public TestStep
{
public:
    explicit RemoveWatchStopsEventsStep (const FileWatcherSuite::Fixture& fixtureToUse) : fixture (fixtureToUse) {}

    juce::String name() const override { return "RemoveWatchStopsEvents"; }

    void start() override
    {
        // The order matters: the watch ends first, then the events of earlier steps are dropped,
        // and only then does the new file appear. An event found later can therefore not be a
        // leftover in the recorder.
        if (fixture.watcher != nullptr)
            fixture.watcher->removeWatchFolder (fixture.root);
        if (fixture.recorder != nullptr)
            fixture.recorder->clear();
        writeText (fixture.root.getChildFile ("post_unwatch.txt"), "should not be observed");
    }

    Status poll (int, int elapsedMs) override
    {
        if (fixture.watcher != nullptr && fixture.recorder != nullptr)
        {
            // Pumping goes on after the unwatch so that a late event is delivered and fails the
            // step instead of staying unseen.
            fixture.watcher->getImplementation().update();
            if (eventArrivedForRoot (*fixture.recorder, fixture.runId))
            {
                failureReason = "watcher delivered an event after removeWatchFolder (" +
                                juce::String ((int) fixture.recorder->getEvents().size()) + " event(s) recorded)";
                return failed;
            }
        }
        // Silence is proved only by waiting: at 4500 ms the step still runs, at 4501 ms it
        // succeeds.
        return elapsedMs > quietAfterUnwatchMs ? succeeded : running;
    }

private:
    const FileWatcherSuite::Fixture& fixture;
};
} // namespace

void FileWatcherSuite::EventRecorder::fileEventCallback (tkf::FileAction action, const std::string& firstPath,
                                                         const std::string& secondPath)
{
    // The texts are converted and logged before the lock is taken, which keeps the locked part
    // down to the push.
    Event event{action, juce::String::fromUTF8 (firstPath.c_str()), juce::String::fromUTF8 (secondPath.c_str())};
    SV_CORE_LOG (info, juce::String ("[fwatch] ") + actionName (action) + " old='" + event.firstPath + "' new='" +
                           event.secondPath + "'");
    const std::lock_guard<std::mutex> guard (lock);
    events.push_back (std::move (event));
}

void FileWatcherSuite::EventRecorder::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    events.clear();
}

std::vector<FileWatcherSuite::EventRecorder::Event> FileWatcherSuite::EventRecorder::getEvents() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // The copy is made under the lock, so the caller can loop over it while further events are
    // being added.
    return events;
}

FileWatcherSuite::FileWatcherSuite() : FileWatcherSuite ([] { return std::make_unique<tkf::SvFileWatcher>(); }) {}

FileWatcherSuite::FileWatcherSuite (WatcherFactory factory) : makeWatcher (std::move (factory)) {}

FileWatcherSuite::~FileWatcherSuite()
{
    tearDownFixture();
}

void FileWatcherSuite::setUpFixture()
{
    // Clears away an earlier set-up that was not torn down, so its folder and watcher do not
    // linger.
    tearDownFixture();
    const auto tmpdir = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    const juce::File base (tmpdir.isNotEmpty() ? tmpdir : juce::String ("/tmp"));
    fixture.runId = juce::Uuid().toDashedString();
    fixture.root = base.getChildFile ("FileWatcherSuite-" + fixture.runId);
    [[maybe_unused]] const auto created = fixture.root.createDirectory();
    fixture.preexistingFile = fixture.root.getChildFile ("preexisting.txt");
    // Written before the folder is watched, so that the modify and delete steps work on a file
    // that was there from the start.
    writeText (fixture.preexistingFile, "initial content");

    fixture.recorder = std::make_unique<EventRecorder>();
    fixture.watcher = makeWatcher();
    // The watcher gets a bare pointer, so the recorder must outlive it. It is set before the
    // folder is added, so there is a receiver from the first event on.
    fixture.watcher->getImplementation().setCallback (fixture.recorder.get());
    [[maybe_unused]] const auto watching = fixture.watcher->addWatchFolder (fixture.root);
    // Gives the watch time to take hold; the update after it delivers what has come up by then,
    // and each step clears that before its own change.
    juce::Thread::sleep (settleMs);
    fixture.watcher->getImplementation().update();
}

void FileWatcherSuite::tearDownFixture()
{
    if (fixture.watcher != nullptr)
    {
        // The watch ends before the folder is deleted below, and the recorder goes only after the
        // watcher that points to it.
        fixture.watcher->removeWatchFolder (fixture.root);
        fixture.watcher.reset();
    }
    fixture.recorder.reset();
    // Only the suite's own root: with the run id in its name it is no one else's.
    if (fixture.runId.isNotEmpty() && fixture.root.isDirectory())
        fixture.root.deleteRecursively();
    // An empty run id and null pointers make a second teardown, such as the one from the
    // destructor, do nothing.
    fixture = Fixture();
}

TestSuite::Steps FileWatcherSuite::createSteps()
{
    Steps steps;
    steps.push_back (std::make_unique<AddFileStep> (fixture));
    steps.push_back (std::make_unique<ModifyFileStep> (fixture));
    steps.push_back (std::make_unique<DeleteFileStep> (fixture));
    steps.push_back (std::make_unique<NestedSubdirChangeStep> (fixture));
    steps.push_back (std::make_unique<RemoveWatchStopsEventsStep> (fixture));
    return steps;
}
