#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class TFileLogger;

/** The plug-in API's access log, "LocalApiAccess.log" in the logs folder: one line per
    request with the peer, the request line and the status. The value of every "auth"
    parameter is cut to its first 4 characters and "…", because tokens stay valid for the
    core's whole life. Written by CivetWeb's worker threads. */
class LocalApiAccessLog
{
public:
    LocalApiAccessLog();
    ~LocalApiAccessLog();

    /** @param civetLine CivetWeb's own access line, which holds the status. */
    void write (const juce::String& peer, const juce::String& method, const juce::String& path,
                const juce::String& query, const juce::String& civetLine);

    /** The query string with each "auth" value cut. */
    static juce::String redactQuery (const juce::String& query);

    static juce::File getFile();

private:
    std::unique_ptr<TFileLogger> file;
};
