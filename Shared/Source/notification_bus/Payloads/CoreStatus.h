#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace NotificationBus::Payload
{
/** The core's state as the user-interface application sees it: the payload of the bus
    topic "coreStatus" and the reply of the core status route. A value type; any thread. */
struct CoreStatus
{
    /** An optional feature and, when it is not available, why. */
    struct Feature
    {
        juce::String id;
        bool available = false;
        juce::String reason;
    };

    int authState = 0; ///< an AuthState value, 0-4
    bool startupSettled = false;
    std::vector<Feature> features;
    juce::String account; ///< empty while the services are stopped
    int server = 0;       ///< the server selection the services were started with
    int localApi = 3;     ///< 1 listening, 2 retrying, 3 idle or given up
    /** A database or log write of the core fails for lack of disk space; the work that lost
        writes is tried again until they go in. */
    bool diskFull = false;

    /** One line of XML: a "CoreStatus" element with the attributes authState,
        startupSettled, account, server and localApi, and diskFull="1" only while the disk
        is full, holding "OptionalFeatures" with one "Feature" (id, available, reason) per
        feature. Booleans are written 1 and 0. */
    juce::String encode() const;
};
} // namespace NotificationBus::Payload
