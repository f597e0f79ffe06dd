#pragma once

namespace tkf
{
/** The widget part of the cranberry module's initialisation: sets the theme colours.
    Runs once, before main, in every program that uses the theme; calling it again does
    nothing. Message thread (or before any thread starts) only. */
void initialiseCranberryModule();
} // namespace tkf
