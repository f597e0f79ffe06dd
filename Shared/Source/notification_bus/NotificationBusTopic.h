/*
 * Defines the strings that tell the receiver of a bus message what its payload is, and an array
 * holding all of them. The first three belong to the handshake and are dealt with by the server's
 * agent itself; the others are passed on to the server. Comparison is by text, so both ends must
 * use exactly the same spelling.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** Topic names of the notification bus, shared with every program that joins it. */
namespace NotificationBus::Topic
{
// The only topic that makes the server's agent run its identity check.
inline const juce::String hello { "hello" };
inline const juce::String helloAck { "helloAck" };
inline const juce::String helloReject { "helloReject" };
inline const juce::String tags { "tags" };
inline const juce::String cloudItemUpdate { "cloudItemUpdate" };
inline const juce::String resortLibraryTree { "resortLibraryTree" };
inline const juce::String collections { "collections" };
inline const juce::String collectionItems { "collectionItems" };
inline const juce::String options { "options" };
inline const juce::String packFavourites { "packFavourites" };
inline const juce::String productDatabase { "productDatabase" };
inline const juce::String userNotifications { "userNotifications" };
inline const juce::String coreStatus { "coreStatus" };
inline const juce::String syncStatus { "syncStatus" };
inline const juce::String usercontent { "usercontent" };
inline const juce::String listenState { "listenState" };
inline const juce::String quitForUpdate { "quitForUpdate" };
// A new topic must also be added to the array below, whose size is written out. With 18 names and
// a size of 17 it would not compile; with a size of 19 the last entry would be an empty string.
inline const juce::String listenControl { "listenControl" };

/** Every topic, in the order above. */
inline const std::array<juce::String, 18> all {
    hello, helloAck, helloReject, tags, cloudItemUpdate, resortLibraryTree, collections, collectionItems, options,
    packFavourites, productDatabase, userNotifications, coreStatus, syncStatus, usercontent, listenState,
    quitForUpdate, listenControl
};
} // namespace NotificationBus::Topic
