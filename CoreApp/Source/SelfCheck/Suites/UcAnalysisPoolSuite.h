#pragma once

#include "Logging/SvLogger.h"
#include "SelfCheck/TestSuite.h"
#include "UserContent/Analysis/UcAnalysisPoolControl.h"
#include "UserContent/UserContentUiEvents.h"

#include <functional>
#include <memory>
#include <mutex>

class ArchiveDatabase;
class LocalSampleDatabase;

/** Checks how the user-content analysis pool treats items it is asked to analyse but cannot
    load, on an in-memory library: a uuid with no row is refused quietly, and an item whose uuid
    is stored as text (so it never loads) is left alone once, then has its analysis flags cleared,
    is marked as an analysis error and gets one warning describing its row. Each check runs on a
    thread of its own, one at a time, through that thread's database connection. */
class UcAnalysisPoolSuite : public TestSuite
{
public:
    /** Keeps the warnings and errors the pool logs; debug lines are not kept. Any thread. */
    class RecordingLogger final : public SvLogger
    {
    public:
        void debug (const juce::String& text) override;
        void warn (const juce::String& text) override { add (text); }
        void error (const juce::String& text) override { add (text); }
        void log (const SvError&) override { add ("SvError"); }

        /** The texts recorded since the last call; empties the list. */
        juce::StringArray take();

    private:
        void add (const juce::String& text);

        std::mutex lock;
        juce::StringArray texts;
    };

    using PoolFactory = std::function<std::unique_ptr<UcAnalysisPoolControl> (
        LocalSampleDatabase&, ArchiveDatabase&, SvLogger&, user_content::PerfStats&)>;

    /** Checks UcAnalysisPool, with no server queue, vector engines or decoder. */
    UcAnalysisPoolSuite();
    /** Checks another pool. */
    explicit UcAnalysisPoolSuite (PoolFactory makePool);
    /** Tears down what a cut-short run left: pool, archive, library and folder. */
    ~UcAnalysisPoolSuite() override;

    juce::String name() const override { return "UcAnalysisPoolSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::String noRowFailsQuietly();
    juce::String writeStuckItem();
    juce::String stuckItemIsUnstuckOnSecondPass();

    const PoolFactory makePool;
    juce::File folder;
    RecordingLogger logger;
    user_content::PerfStats counters;
    std::unique_ptr<LocalSampleDatabase> library;
    std::unique_ptr<ArchiveDatabase> archive;
    std::unique_ptr<UcAnalysisPoolControl> pool;
    juce::Uuid stuckUuid;
};
