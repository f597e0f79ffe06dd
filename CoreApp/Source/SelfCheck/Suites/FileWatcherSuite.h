#pragma once

#include "SelfCheck/TestSuite.h"

#include <SvFileWatcher.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** Checks the folder watcher against the real file system: adding, changing and deleting a
    file in a watched folder, and a file two new folders deeper, each give an event that
    names the watched tree within 5 s, and none comes for 4.5 s once the folder is unwatched.
    The watched root's name holds a new run id for every set-up, and events are matched on
    it. Message thread, where the watcher delivers its events between ticks. */
class FileWatcherSuite : public TestSuite
{
public:
    using WatcherFactory = std::function<std::unique_ptr<tkf::SvFileWatcher>()>;

    /** Records every event it is given; any thread reads it under its lock. */
    class EventRecorder : public tkf::SvFileWatcherCallback
    {
    public:
        struct Event
        {
            tkf::FileAction action;
            juce::String firstPath;
            juce::String secondPath;
        };

        void fileEventCallback (tkf::FileAction action, const std::string& firstPath,
                                const std::string& secondPath) override;

        void clear();
        std::vector<Event> getEvents() const;

    private:
        mutable std::mutex lock;
        std::vector<Event> events;
    };

    /** The state the steps share, from set-up to teardown. */
    struct Fixture
    {
        juce::File root;
        juce::String runId;
        std::unique_ptr<tkf::SvFileWatcher> watcher;
        std::unique_ptr<EventRecorder> recorder;
        juce::File preexistingFile;
    };

    /** Checks tkf::SvFileWatcher with the platform's implementation. */
    FileWatcherSuite();
    explicit FileWatcherSuite (WatcherFactory makeWatcher);
    /** Does what teardown does when a run was cut short. */
    ~FileWatcherSuite() override;

    juce::String name() const override { return "FileWatcherSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const Fixture& getFixture() const noexcept { return fixture; }

private:
    const WatcherFactory makeWatcher;
    Fixture fixture;
};
