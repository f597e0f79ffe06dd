#pragma once

#include "notification_bus/HandshakeInfo.h"

#include <juce_core/juce_core.h>

/** What the core reads from its command line before it builds its services: the server
    selection and the identity it shows on the notification bus. Message thread. */

/** Reads the first "--server" followed by a value and writes its number (live 0, staging or
    stage 1, development or dev 2, local 3; the value case-insensitive) to server_selection.
    Without the option nothing changes. An unknown value is logged at ERROR, changes nothing
    and gives a failed result; the caller decides whether that ends the process. */
juce::Result applyServerSelection (const juce::String& commandLine);

/** The core's identity on the bus: this version and build, the user's logon name, "core". */
NotificationBus::HandshakeInfo makeBusIdentity (const juce::String& commandLine);
