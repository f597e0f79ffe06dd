#pragma once

/** How a cloud request ended. The names double as the texts that describe an outcome in
    messages, so they never change. */
enum class ServerOutcome : int
{
    /** HTTP 200. */
    completed = 0,
    /** Try again later: 429 and every other status that is neither 200, 4xx, 0 nor 998. */
    postponed = 1,
    /** 400-499 except 429; also bad arguments and unusable replies. */
    rejected = 2,
    /** No HTTP answer (status 0). */
    connectionError = 3,
    /** The transfer was aborted (status 998). */
    cancelled = 4
};

namespace Sv
{
/** The outcome of an HTTP status, in this order: 200, 429, 998, 4xx, other non-zero, 0. */
constexpr ServerOutcome serverOutcomeFromStatus (int status) noexcept
{
    if (status == 200)
        return ServerOutcome::completed;
    if (status == 429)
        return ServerOutcome::postponed;
    if (status == 998)
        return ServerOutcome::cancelled;
    if (status >= 400 && status <= 499)
        return ServerOutcome::rejected;
    if (status != 0)
        return ServerOutcome::postponed;
    return ServerOutcome::connectionError;
}

constexpr const char* serverOutcomeName (ServerOutcome outcome) noexcept
{
    switch (outcome)
    {
    case ServerOutcome::completed:
        return "completed";
    case ServerOutcome::postponed:
        return "postponed";
    case ServerOutcome::rejected:
        return "rejected";
    case ServerOutcome::connectionError:
        return "connectionError";
    case ServerOutcome::cancelled:
        return "cancelled";
    }
    return "unknown";
}
} // namespace Sv
