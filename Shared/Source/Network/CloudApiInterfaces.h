#pragma once

#include "ServerOutcome.h"
#include "SvURL.h"

#include <juce_core/juce_core.h>

#include <set>
#include <vector>

namespace svsdk
{
class Item;
}

/** What a page of cloud items is asked for with; its contents belong to the paged downloads. */
struct DownloadSpecification;

/** The level of a line that shared code hands to the cloud client's log. */
enum class ApiLogCriticality : int
{
    error = 0,
    warning = 1,
    info = 2
};

/** What the inbound synchronisation needs of the cloud client. Any thread. */
class InboundSyncApiInterface
{
public:
    virtual ~InboundSyncApiInterface() = default;

    virtual ServerOutcome requestTimeStamp (juce::int64& serverTime) = 0;
    /** Appends one page of items; availableTags may be null. pagesCount comes in as the page
        count known from earlier pages and goes out as the reply's (unchanged when it has none). */
    virtual ServerOutcome requestDatabaseCopyXml (int page, int& pagesCount, int& totalCount,
                                                  std::vector<svsdk::Item>& items,
                                                  const DownloadSpecification& specification,
                                                  std::set<juce::Uuid>* availableTags) = 0;
    virtual void logToApiLog (ApiLogCriticality criticality, const juce::String& text) = 0;
};

/** What the audio previews need of the cloud client. Any thread. */
class PreviewApiInterface
{
public:
    struct PreviewLinkResponse
    {
        /** The item uuid as the server returned it. */
        juce::String uuid;
        SvURL link;
        /** The link is the noised variant, for an item the account does not own. */
        bool isNoised = false;
    };

    virtual ~PreviewApiInterface() = default;

    virtual ServerOutcome requestPreviewLink (const juce::String& id, SvURL* link, bool* noised) = 0;
    virtual ServerOutcome requestPreviewLinks (const juce::StringArray& ids,
                                               std::vector<PreviewLinkResponse>& responses) = 0;
};

/** One waveform overview the cloud holds for a content fingerprint. */
struct WaveformResults
{
    juce::String fingerprint;
    /** The 401-byte overview record in Base64, as the server sent it. */
    juce::String waveform;
};

/** What the waveform cache needs of the cloud client. Any thread. */
class WaveformApiInterface
{
public:
    virtual ~WaveformApiInterface() = default;

    virtual ServerOutcome getCloudItemWaveformBulk (const juce::StringArray& shas,
                                                    std::vector<WaveformResults>& results) = 0;
};

/** What the store search needs of the cloud client. Any thread. */
class SearchApiInterface
{
public:
    virtual ~SearchApiInterface() = default;

    virtual ServerOutcome requestDatabaseCopyXml (int page, int& pagesCount, int& totalCount,
                                                  std::vector<svsdk::Item>& items,
                                                  const DownloadSpecification& specification,
                                                  std::set<juce::Uuid>* availableTags) = 0;
};
