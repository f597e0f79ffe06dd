#pragma once

#include "Search/BackgroundSearch.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace svtest
{
/** Records the events of the searches it listens to, taking their results unless told not
    to. Message thread. */
struct RecordingSearchListener : SearchListener
{
    void onSearchResultsAvailable (BackgroundSearch& search) override
    {
        calls.add ("results");
        if (takeResults)
            for (auto& item : search.getAndClearResults())
                taken.push_back (item);
    }
    void onSearchComplete (BackgroundSearch&) override
    {
        calls.add ("complete");
        ++completions;
    }
    void onSearchFailed (BackgroundSearch&, const juce::String& message) override { calls.add ("failed: " + message); }

    /** Starts the search (or continues it) and pumps messages until it completes again. */
    void runToCompletion (BackgroundSearch& search, bool continuing = false)
    {
        const auto before = completions;
        search.listener = this;
        if (continuing)
            search.continueSearch();
        else
            search.start();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return completions > before; }, 20000));
    }

    void reset()
    {
        completions = 0;
        calls.clear();
        taken.clear();
    }

    bool takeResults = true;
    int completions = 0;
    juce::StringArray calls;
    std::vector<CloudItem> taken;
};
} // namespace svtest
