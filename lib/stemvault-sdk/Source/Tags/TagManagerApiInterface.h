#pragma once

#include <juce_core/juce_core.h>

namespace svsdk
{
/** What the tag manager needs from the cloud API client. Called on the tag manager's
    download thread. */
class TagManagerApiInterface
{
public:
    /** Outcomes of getTagsXml(). Any value other than ok and doNotRetry is worth a retry. */
    enum Result : int
    {
        ok = 0,
        failed = 1,
        doNotRetry = 2,
        noResponse = 3
    };

    virtual ~TagManagerApiInterface() = default;

    /** True while the client can make authenticated requests. */
    virtual bool isTagManagerApiEnabled() = 0;

    /** Fetches the tag document, blocking until the transfer ends. May hand over a newly
        created document through the argument (the caller takes ownership) whatever the
        result; returns a Result value. */
    virtual int getTagsXml (juce::XmlElement** document) = 0;
};
} // namespace svsdk
