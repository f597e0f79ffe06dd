#pragma once

#include "ServerApi/CloudApiTestFixture.h"

#include <memory>

namespace svtest
{
/** The development cloud on chosen ports, the local selection pointed at it and a cloud
    client signed in as the fixture account: the world of the sync thread's parts. Keeps
    the core logger's lines for linesWith. */
class InboundSyncTestFixture : public CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        Sv::getAppOptions().setOption (Sv::optionServerSelection, (int) Sv::local);
        api = createCoreApi();
        useFixtureAccount (*api);
    }

    void TearDown() override
    {
        api.reset();
        CloudApiTestFixture::TearDown();
    }

    /** The core log lines so far ("INFO ...", "WARN ...") that contain the text. */
    juce::StringArray linesWith (const juce::String& text)
    {
        for (const auto& line : coreLog.takeLines())
            lines.add (line);
        juce::StringArray found;
        for (const auto& line : lines)
            if (line.contains (text))
                found.add (line);
        return found;
    }

    std::unique_ptr<CoreApi> api;
    juce::StringArray lines;
};
} // namespace svtest
