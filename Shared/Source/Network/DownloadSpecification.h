#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** What one paged download of cloud items asks for: its kind, the text shown while it runs,
    the page size and the request method. The cloud client turns it into the request of a
    page; the features that download own the concrete kinds. A plain value, used on the
    thread that runs the download. */
struct DownloadSpecification
{
    /** The kinds the cloud client knows how to request. */
    enum Type : int
    {
        userLibrary = 100,
        product = 101,
        search = 102,
        order = 103,
        collection = 104
    };

    virtual ~DownloadSpecification() = default;

    virtual int getType() const = 0;
    virtual juce::String getDownloadingMessage() const = 0;
    virtual int getDownloadPageSize() const = 0;
    virtual bool usePostRequest() const = 0;

    /** Told after each page with the running item count and 0; empty unless a caller sets it. */
    std::function<void (int, int)> pageProgress;
};
