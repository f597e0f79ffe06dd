/*
 * Keeps the account's fields current from a background thread. The thread sleeps until the timer
 * or a triggerLoad() call wakes it, then requests the document, reports the sign-in result,
 * replaces the values and posts a notice to the listeners. Readers take the same lock as the
 * replacement, so one read never meets a half-filled set, though two reads in a row may come from
 * different documents.
 */
#include "CoreAccountInfoFetcher.h"
#include "Data/SvOutsideDocument.h"

#include "CoreAuthenticationEvents.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Process/SvThreadStop.h"
#include "ServerApi/CoreApi.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

CoreAccountInfoFetcher::CoreAccountInfoFetcher (CoreApi& client, CoreAuthenticationEvents& events,
                                                int refreshPeriodMs)
    : juce::Thread ("core account info"), api (client), authEvents (events)
{
    if (authEvents.getAuthState() == loggedInOffline)
        if (const auto cached = Sv::parseOutsideXml (getCachedDataFile()))
            loadValuesFromXml (*cached);
    // Started after the cache is loaded, so old values cannot overwrite a fetched document.
    startThread();
    startTimer (refreshPeriodMs);
}

CoreAccountInfoFetcher::~CoreAccountInfoFetcher()
{
    // The timer goes first so that it wakes no further fetch, and the thread ends while the
    // members it uses still exist.
    stopTimer();
    Sv::stopThreadAndExitOnFailure (*this, api.getHttpManager());
}

void CoreAccountInfoFetcher::timerCallback()
{
    switch (authEvents.getAuthState())
    {
        case loggedIn:
        case loggedInOffline:
        case notAuthenticated:
            triggerLoad();
            break;
        default:
            break;
    }
}

juce::File CoreAccountInfoFetcher::getCachedDataFile()
{
    juce::String userName;
    if (auto* options = Sv::getAppOptionsIfExists())
        userName = (*options)[Sv::optionUsername].toString();
    return Sv::getUserFileLocation ("account_information.xml", userName, true);
}

void CoreAccountInfoFetcher::triggerLoad()
{
    // The thread's event stays signalled until the next wait, so any number of wake-ups
    // during a fetch leave exactly one more fetch.
    notify();
}

void CoreAccountInfoFetcher::clearValues()
{
    {
        const juce::ScopedLock hold (valuesLock);
        values.clear();
    }
    tellListenersAsync();
}

bool CoreAccountInfoFetcher::isReady() const
{
    const juce::ScopedLock hold (valuesLock);
    return ! values.isEmpty();
}

juce::var CoreAccountInfoFetcher::getProperty (const juce::Identifier& name) const
{
    const juce::ScopedLock hold (valuesLock);
    // The value is copied into the result while the lock is still held.
    return values[name];
}

void CoreAccountInfoFetcher::run()
{
    while (! threadShouldExit())
    {
        wait (-1);
        // Stopping the thread also ends the wait, so the flag is checked again before a fetch
        // begins.
        if (! threadShouldExit())
            refresh();
    }
}

void CoreAccountInfoFetcher::refresh()
{
    // Starts as a failure, so success has to be set explicitly.
    auto result = CoreOAuthToken::serverOrNetworkError;
    const auto document = api.requestAccountInfoXml (result);
    if (threadShouldExit())
        return; // a transfer cancelled by the shutdown says nothing about the account

    // Reported before the checks below, so failures reach the sign-in state too. The values held
    // so far stay in place on either early return.
    authEvents.handleAuthenticationComplete (result);
    if (result != CoreOAuthToken::success)
    {
        SV_CORE_LOG (warn, "CoreAccountInfo: authentication failed, skipping account info fetch");
        return;
    }
    if (document == nullptr)
    {
        SV_CORE_LOG (warn, "CoreAccountInfo: failed to download account information");
        return;
    }

    loadValuesFromXml (*document);
    tellListenersAsync();
    // Written through a temporary file, so a crash never leaves half a cache behind.
    if (! document->writeTo (getCachedDataFile()))
        SV_CORE_LOG (warn, "CoreAccountInfo: the account cache could not be written");
    SV_CORE_LOG (debug, "CoreAccountInfo: refreshed successfully");
}

void CoreAccountInfoFetcher::loadValuesFromXml (const juce::XmlElement& document)
{
    const juce::ScopedLock hold (valuesLock);
    // Emptied first, so a field absent from the new document disappears; if a tag occurs twice,
    // the last one counts.
    values.clear();
    for (const auto* field : document.getChildIterator())
        values.set (field->getTagName(), field->getAllSubText());
}

std::unique_ptr<CoreAccountInfo> createCoreAccountInfo (CoreApi& api, CoreAuthenticationEvents& authEvents)
{
    return std::make_unique<CoreAccountInfoFetcher> (api, authEvents);
}
