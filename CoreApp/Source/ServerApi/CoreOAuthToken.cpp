#include "CoreOAuthToken.h"

#include "Logging/CoreLogger.h"
#include "Network/SvWebInputStream.h"

void CoreOAuthToken::setCredentials (const juce::String& newUserName, const juce::String& newPassword)
{
    const juce::ScopedLock hold (lock);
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
    customParameters[name] = value;
}

CoreOAuthToken::Result CoreOAuthToken::updateToken()
{
    const juce::ScopedLock hold (lock);

    auto request = tokenUrl.withParameter ("grant_type", "password")
                       .withParameter ("username", userName)
                       .withParameter ("password", password);
    for (const auto& [name, value] : customParameters)
        request = request.withParameter (name, value);

    int status = 0;
    auto stream = request.createInputStream (true, nullptr, nullptr, {}, 10000, nullptr, &status, 5, "POST");
    if (stream == nullptr)
    {
        SV_CORE_LOG (warn, "OAuth: server or network error for " + userName);
        return serverOrNetworkError;
    }

    const auto body = stream->readEntireStreamAsString();
    if (status == 401)
    {
        SV_CORE_LOG (warn, "OAuth: credentials wrong for " + userName);
        accessToken.clear();
        return credentialsWrong;
    }

    const auto reply = juce::JSON::parse (body);
    // JUCE counts an array as an object too.
    if (! reply.isObject() || reply.isArray() || reply.getDynamicObject() == nullptr)
        return serverOrNetworkError;

    // Any status but 401 counts when the reply carries a well-formed token.
    const auto token = reply.getProperty ("access_token", {}).toString();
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
