#pragma once

// The shared constants in one include: settings keys, attribute identifiers, bus topics,
// pipe ids, process names, user-interface identifiers and the server endpoints.
#include "SvAttribs.h"
#include "SvNames.h"
#include "SvOptionKeys.h"
#include "SvUiIdentifiers.h"
#include "Network/SvServerEndpoints.h"
#include "notification_bus/NotificationBusTopic.h"
