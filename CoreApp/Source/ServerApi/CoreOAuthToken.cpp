/*
 * Signs in to the cloud with a user name and password and keeps the resulting access token for the
 * request headers. The setters fill in the credentials, endpoint and extra form fields;
 * updateToken then posts them, waits and repeats when the server asks for a pause, and stores the
 * token from the JSON reply. One lock guards these values and is held through the network
 * exchange, but is given up during a requested pause. The endpoint and credentials therefore have
 * to be set before the first updateToken.
 */
#include "CoreOAuthToken.h"

#include "Data/SvOutsideDocument.h"
#include "Logging/CoreLogger.h"
#include "Network/SvWebInputStream.h"

#include <ctime>

namespace
{
/** Seconds to wait as a Retry-After value gives them (delta seconds or an HTTP date); -1
    when the value is neither. */
int retryAfterSeconds (const juce::String& value)
{
    const auto text = value.trim();
    if (text.isEmpty())
        return -1;
    // The cap of 1 << 30 keeps the value within int; the caller cuts it further.
    if (text.containsOnly ("0123456789"))
        return (int) juce::jmin<juce::int64> (text.getLargeIntValue(), 1 << 30);

    std::tm parsed{};
    const auto utf8 = text.toStdString();
    if (::strptime (utf8.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed) == nullptr)
        return -1;
    // The parsed fields are read as UTC. A date 30 s ahead gives 30, and one already past gives 0,
    // which means repeat at once, unlike -1, which means no pause was asked for.
    const auto at = (juce::int64) ::timegm (&parsed);
    return (int) juce::jlimit<juce::int64> (0, 1 << 30, at - juce::Time::currentTimeMillis() / 1000);
}

/** Waits in short slices so that a thread asked to stop ends the wait; false when it was. */
bool waitUnlessThreadExits (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (juce::Thread::currentThreadShouldExit())
            return false;
        juce::Thread::sleep (juce::jmin (100, (int) (end - juce::Time::getMillisecondCounter())));
    }
    return ! juce::Thread::currentThreadShouldExit();
}
} // namespace

void CoreOAuthToken::setCredentials (const juce::String& newUserName, const juce::String& newPassword)
{
    const juce::ScopedLock hold (lock);
    // Setting the same values again keeps the token, so repeated calls cost no new sign-in.
    if (newUserName != userName || newPassword != password)
        accessToken.clear();
    userName = newUserName;
    password = newPassword;
}

void CoreOAuthToken::setUrl (const SvURL& newTokenUrl)
{
    const juce::ScopedLock hold (lock);
    if (newTokenUrl != tokenUrl)
        accessToken.clear();
    tokenUrl = newTokenUrl;
}

void CoreOAuthToken::addCustomParameter (const juce::String& name, const juce::String& value)
{
    const juce::ScopedLock hold (lock);
    // Replaces an earlier value of the same name. The token stays, so the change takes effect at
    // the next updateToken.
    customParameters[name] = value;
}

CoreOAuthToken::Result CoreOAuthToken::updateToken()
{
    const juce::ScopedLock hold (lock);

    int status = 0;
    std::unique_ptr<SvWebInputStream> stream;
    juce::String body;
    // waits counts the pauses already taken: with a limit of 3, at most four requests go out, with
    // up to 3 * 120 = 360 s of waiting between them.
    for (int waits = 0;; ++waits)
    {
        // Built anew on each pass, so that credentials or an endpoint changed during a pause go
        // into the next attempt.
        auto request = tokenUrl.withParameter ("grant_type", "password")
                           .withParameter ("username", userName)
                           .withParameter ("password", password);
        for (const auto& [name, value] : customParameters)
            request = request.withParameter (name, value);

        status = 0;
        stream = request.createInputStream (true, nullptr, nullptr, {}, 10000, nullptr, &status, 5, "POST");
        if (stream == nullptr)
        {
            SV_CORE_LOG (warn, "OAuth: server or network error for " + userName);
            return serverOrNetworkError;
        }
        body = stream->readEntireStreamAsString();

        // A server that asks for a pause gets it, within bounds, and then the same request.
        const auto pause = status == 429 || status == 503
                               ? retryAfterSeconds (stream->getResponseHeaders().getValue ("Retry-After", {}))
                               : -1;
        // Once the pauses are used up, a 429 or 503 reply also leaves the loop and is judged by
        // its body below.
        if (pause < 0 || waits >= maxRetryAfterWaits)
            break;
        const auto waitSeconds = juce::jmin (pause, maxRetryAfterSeconds);
        SV_CORE_LOG (info, "OAuth: the server answered " + juce::String (status) + "; signing in again in " +
                               juce::String (waitSeconds) + " s");
        // The status, headers and body have been read, so the response need not stay open through
        // the pause.
        stream.reset();
        // Other threads read the header meanwhile, and the credentials may change.
        const juce::ScopedUnlock release (lock);
        // On this return the lock is taken again by release before hold gives it up, so the
        // locking stays balanced.
        if (! waitUnlessThreadExits (waitSeconds * 1000))
            return serverOrNetworkError;
    }
    if (status == 401)
    {
        SV_CORE_LOG (warn, "OAuth: credentials wrong for " + userName);
        // Only a 401 drops the token here; the other failures leave the previous one in use.
        accessToken.clear();
        return credentialsWrong;
    }

    juce::var reply;
    if (Sv::parseOutsideJson (body, reply).failed())
    {
        SV_CORE_LOG (warn, "OAuth: unusable reply for " + userName);
        return serverOrNetworkError;
    }
    // JUCE counts an array as an object too.
    if (! reply.isObject() || reply.isArray() || reply.getDynamicObject() == nullptr)
        return serverOrNetworkError;

    // Any status but 401 counts when the reply carries a well-formed token.
    const auto token = reply.getProperty ("access_token", {}).toString();
    // A missing access_token turns into an empty string and fails this check too, which keeps the
    // stored token either empty or 64 characters long.
    if (token.length() != tokenLength)
    {
        SV_CORE_LOG (warn, "OAuth: invalid access token for " + userName);
        return serverOrNetworkError;
    }

    SV_CORE_LOG (info, "OAuth: login success for " + userName);
    accessToken = token;
    return success;
}

juce::String CoreOAuthToken::getAuthHeader() const
{
    // A caller waits here while a request is running, but during a requested pause it gets the
    // token held so far.
    const juce::ScopedLock hold (lock);
    return "Authorization: Token " + accessToken + "\r\n";
}

juce::String CoreOAuthToken::getAccessToken() const
{
    const juce::ScopedLock hold (lock);
    return accessToken;
}

bool CoreOAuthToken::hasToken() const
{
    const juce::ScopedLock hold (lock);
    return accessToken.isNotEmpty();
}
