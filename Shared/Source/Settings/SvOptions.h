#pragma once

#include "AppOptions.h"

/** The two settings stores every program of the product shares, each created on first use.
    Set the process type (Sv::setProcessType) before the first call. Any thread. */
namespace Sv
{
/** The machine-wide store over app_options.xml in the files folder; read-only in the
    analysis child. */
tkf::AppOptions& getAppOptions();
tkf::AppOptions* getAppOptionsIfExists();
/** A setting of the machine-wide store read as a boolean; false when absent. */
bool getAppOptionsFlag (const juce::Identifier& key);
/** Destroys the machine-wide store (it saves first). The application does this last. */
void shutdownAppOptions();

/** The per-user store over user_options.xml in the per-user folder (created when missing). */
tkf::AppOptions& getUserOptions();
tkf::AppOptions* getUserOptionsIfExists();
void shutdownUserOptions();
} // namespace Sv
