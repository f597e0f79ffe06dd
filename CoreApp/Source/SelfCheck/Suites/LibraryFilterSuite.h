#pragma once

#include "Databases/Items/CloudItem.h"
#include "SelfCheck/TestSuite.h"
#include "Tags/TagManagerApiInterface.h"

#include <functional>
#include <memory>
#include <vector>

class BackgroundSearch;
class BackgroundSearchDatabase;
class LocalSampleDatabase;
class ProductInformationDatabase;
class SearchRequirements;

namespace svsdk
{
class TagManager;
}

/** Holds the library search's candidate filter and the vector-ranked library search to the
    rules the ranked search relies on, on an in-memory library of three user-content files:
    each filterCandidates call judges its own slab of row ids and nothing else, and a ranked
    search whose reference names a library row keeps only what the text filter admits and
    leaves the reference row out. The first three steps run their bodies on threads of their
    own (DbStep); the last polls a ranked search that runs on its own thread.

    A library that cannot be created is logged, nothing is built over it, and every step fails
    with that text. Message thread, except the step bodies. */
class LibraryFilterSuite : public TestSuite
{
public:
    /** The tag manager's server side: never enabled, and a download is told to stop at once. */
    class NoTagApi : public svsdk::TagManagerApiInterface
    {
    public:
        bool isTagManagerApiEnabled() override { return false; }
        int getTagsXml (juce::XmlElement**) override { return doNotRetry; }
    };

    /** What the steps share, from setUpFixture to tearDownFixture. */
    struct Fixture
    {
        Fixture();
        ~Fixture();

        NoTagApi api;
        std::unique_ptr<LocalSampleDatabase> database;
        std::unique_ptr<svsdk::TagManager> tagManager;
        std::unique_ptr<ProductInformationDatabase> products;
        /** The library search whose candidate filter the second step calls. */
        std::unique_ptr<BackgroundSearchDatabase> search;
        /** Of "loop_a.wav", "loop_b.wav" and "other.wav"; 0 until the first step wrote them. */
        juce::int64 rowidA = 0, rowidB = 0, rowidOther = 0;
        /** Why there is no library; empty while there is one. */
        juce::String unavailable;

        /** The query text "loop" over the tag manager and the product database, nothing else:
            a plain word admits the files whose name contains it. */
        std::unique_ptr<SearchRequirements> makeRequirements() const;
        /** "" when the library is there, else why it is not. */
        juce::String missing() const;

        JUCE_DECLARE_NON_COPYABLE (Fixture)
    };

    /** Creates the in-memory library, as LocalSampleDatabase::create does. */
    using CreateLibrary = std::function<juce::Result (std::unique_ptr<LocalSampleDatabase>&)>;

    LibraryFilterSuite();
    /** Creates its library through the given function: a test's way to make creation fail. */
    explicit LibraryFilterSuite (CreateLibrary createLibrary);
    ~LibraryFilterSuite() override;

    juce::String name() const override { return "LibraryFilterSuite"; }
    void setUpFixture() override;
    /** Destroys the library search, the product database, the tag manager, then the library. */
    void tearDownFixture() override;
    Steps createSteps() override;

    /** What the steps left; for tests, between steps. */
    Fixture& getFixture() noexcept { return fixture; }

    /** "<row id>:<file name>" of every item in order, joined with ", "; "" for no items. */
    static juce::String rowidsOf (const std::vector<CloudItem>& items);

private:
    const CreateLibrary createLibrary;
    Fixture fixture;
};

/** A step that starts a library search and polls it: once the search is complete its first
    result list is judged by the check ("" passes, anything else is the reason); a search still
    incomplete after timeLimitMs fails the step. It never waits: poll only asks whether the search
    is complete. The search is destroyed (its thread stopped) by tearDown or the destructor.
    Message thread. Declared as WaitStep is, but not one: it owns the search it polls and fails
    with its own reasons ("the search did not complete"), which WaitStep's functions would have
    to share through a captured object. */
class RankedSearchStep : public TestStep
{
public:
    static constexpr int timeLimitMs = 10000;

    /** The search to run, not started; null when it cannot be made, with the reason set. */
    using MakeSearch = std::function<std::unique_ptr<BackgroundSearch> (juce::String& whyNot)>;
    using Check = std::function<juce::String (const std::vector<CloudItem>&)>;

    RankedSearchStep (juce::String name, MakeSearch makeSearch, Check check);
    ~RankedSearchStep() override;

    juce::String name() const override { return stepName; }
    void start() override;
    Status poll (int ticks, int elapsedMs) override;
    void tearDown() override;

private:
    const juce::String stepName;
    const MakeSearch makeSearch;
    const Check check;
    std::unique_ptr<BackgroundSearch> search;
    juce::String whyNoSearch;
};
