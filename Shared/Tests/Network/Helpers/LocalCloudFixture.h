#pragma once

#include "DevCloudServer.h"
#include "Files/SvFileLocations.h"
#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

namespace svtest
{
/** A private home and a development cloud server on system-chosen ports, for tests of the
    HTTP client. Every transfer of a test must end with the test, so the worker and the
    request log go with it. */
class LocalCloudFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto options = devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE);
        const auto problem = server.start (options);
        ASSERT_TRUE (problem.empty()) << problem;
    }

    void TearDown() override { server.stop(); }

    /** A scripted route on the web port, and its URL. */
    juce::String script (const juce::String& path, const devcloud::ScriptedAnswer& answer)
    {
        server.setScriptedAnswer (devcloud::Port::web, path.toStdString(), answer);
        return url (path);
    }

    juce::String url (const juce::String& path) const
    {
        return juce::String (server.getBaseUrl (devcloud::Port::web)) + path;
    }

    static juce::StringArray readNetworkLog()
    {
        return juce::StringArray::fromLines (Sv::getLogsLocation().getChildFile ("network.log").loadFileAsString());
    }

    /** The log lines containing the text, with their time stamps cut off. */
    static juce::StringArray networkLogLinesWith (const juce::String& text)
    {
        juce::StringArray found;
        for (const auto& line : readNetworkLog())
            if (line.contains (text))
                found.add (line.fromFirstOccurrenceOf (" ", false, false));
        return found;
    }

    SharedTestEnvironment environment;
    devcloud::DevCloudServer server;
};
} // namespace svtest
