/*
 * Describes the download of one collection's changed items, requested without POST in pages of
 * 200.
 */
#pragma once

#include "DownloadSpecification.h"

/** The pages of one collection's items changed since a server time. */
struct SvCollectionLocalSampleDatabaseSpecification : public DownloadSpecification
{
    /* With no time given, since is 0; explicit keeps a bare Uuid from silently turning into a
       specification. */
    explicit SvCollectionLocalSampleDatabaseSpecification (const juce::Uuid& uuid, juce::int64 sinceTime = 0)
        : collectionUuid (uuid), since (sinceTime)
    {
    }

    int getType() const override { return collection; }
    juce::String getDownloadingMessage() const override { return "Updating collections"; }
    int getDownloadPageSize() const override { return 200; }
    bool usePostRequest() const override { return false; }

    juce::Uuid collectionUuid;
    juce::int64 since = 0;
};
