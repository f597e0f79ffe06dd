#pragma once

/** The outcome of asking the sign-in server for a token, as the account information reports
    it after every fetch. The numbers are logged, so they never change. */
struct CoreOAuthToken
{
    enum Result : int
    {
        success = 0,
        /** The server answered 401. */
        credentialsWrong = 1,
        /** No answer, or an answer other than success and 401. */
        serverOrNetworkError = 2
    };
};
