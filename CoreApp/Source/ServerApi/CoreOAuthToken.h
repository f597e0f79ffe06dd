#pragma once

#include "Network/SvURL.h"

#include <juce_core/juce_core.h>

#include <map>

/** The cloud credentials and the access token every authenticated cloud request carries,
    got with an OAuth password grant. The token is empty or exactly 64 characters, and never
    outlives the credentials or the endpoint it was issued for. Owned by the cloud API client;
    every operation holds the one recursive lock, the token exchange included, so a thread
    that reads the header during a renewal waits for its outcome. Any thread. */
class CoreOAuthToken
{
public:
    /** The outcome of asking the sign-in server for a token, as the account information reports
        it after every fetch. The numbers are logged, so they never change. */
    enum Result : int
    {
        success = 0,
        /** The server answered 401; the token is cleared. */
        credentialsWrong = 1,
        /** No answer or an unusable reply; the previous token stays. */
        serverOrNetworkError = 2
    };

    static constexpr int tokenLength = 64;
    /** A 429 or 503 answer with Retry-After is waited out this many times at most, each wait
        cut to maxRetryAfterSeconds; a thread asked to stop ends the wait. */
    static constexpr int maxRetryAfterWaits = 3;
    static constexpr int maxRetryAfterSeconds = 120;

    /** Clears the token when either value differs from the stored one. */
    void setCredentials (const juce::String& userName, const juce::String& password);
    /** Clears the token when the endpoint differs from the stored one. */
    void setUrl (const SvURL& tokenUrl);
    /** An extra form field of the token request; a name occurs once, sent in name order. */
    void addCustomParameter (const juce::String& name, const juce::String& value);

    /** Runs the password grant against the token endpoint, honouring Retry-After. */
    Result updateToken();

    /** "Authorization: Token <token>\r\n", with nothing between "Token " and the line end
        when there is no token. */
    juce::String getAuthHeader() const;
    bool hasToken() const;
    /** The bare token, for the web shop's address; never log it. */
    juce::String getAccessToken() const;

private:
    mutable juce::CriticalSection lock;
    juce::String userName, password, accessToken;
    SvURL tokenUrl;
    std::map<juce::String, juce::String> customParameters;
};
