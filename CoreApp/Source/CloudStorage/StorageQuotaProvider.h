#pragma once

#include <juce_core/juce_core.h>

/** The account's cloud-storage quota as the server last reported it. The cloud-storage engine
    reads both values once per add job, on its own thread, so an implementation answers from
    any thread. In the core the account information provides it. */
class StorageQuotaProvider
{
public:
    virtual ~StorageQuotaProvider() = default;

    /** Bytes the account may hold; 0 while nothing is known. */
    virtual juce::int64 getStorageLimit() const = 0;
    /** Bytes the account holds now. */
    virtual juce::int64 getStorageUsed() const = 0;
};
