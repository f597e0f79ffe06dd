#pragma once

#include "DownloadSpecification.h"

/** The pages of the account's library items changed since a server time. */
struct UserLocalSampleDatabaseSpecification : public DownloadSpecification
{
    explicit UserLocalSampleDatabaseSpecification (juce::int64 sinceTime) : since (sinceTime) {}

    int getType() const override { return userLibrary; }
    juce::String getDownloadingMessage() const override { return "Updating your library"; }
    int getDownloadPageSize() const override { return 200; }
    bool usePostRequest() const override { return false; }

    juce::int64 since = 0;
};
