#pragma once

#include <functional>
#include <string>

/** The process's connection to an X display, made once at start before anything can put a
    window up.

    1. The framework, asked for its window system without DISPLAY, opens ":0.0", which may be
       any other program's display. So without DISPLAY (or unless allowed) the framework's
       window system is made with no display at all, and keeps none for the process's life.
    2. Xlib ends the process when a connection breaks (its I/O error handler, then its exit
       handler call exit(1)), from whatever thread met the break: mid-work, and with exit's
       static destructors running under the threads still serving. So every connection the
       core makes goes on instead: the break is logged once, the connection is marked broken
       (every later call on it returns at once), the framework stops reading it, and the core
       goes on headless.
    3. Xlib waits without limit for the server's answer to a new connection: a server that
       takes the connection and never answers (a stopped one) would hold the start for good.
       So the server is asked first, with a deadline; one that does not answer in time is
       logged once and the core runs headless, as without a display.

    open() runs on the message thread, before the application object is made; the rest on
    the message thread unless said otherwise. */
namespace DisplayConnection
{
/** @param allowed false for the roles that show nothing (the analysis child): no display
                   even when DISPLAY names one. */
void open (bool allowed);

/** How long open() waits for the display's server to answer. */
constexpr int answerTimeoutMs = 5000;

/** Whether the X server that displayName (DISPLAY's form) names takes a connection but does
    not answer its setup within timeoutMs. False when it answers (even with a refusal), when
    nothing takes the connection or the name is not one Xlib reads: Xlib itself then ends at
    once. Any thread. */
bool staysSilent (const std::string& displayName, int timeoutMs);

/** Makes the break of a connection the core opened itself (XOpenDisplay) go on as above;
    the argument is Xlib's Display*. Any thread. */
void surviveBreak (void* xDisplay);

/** Called once, on the message thread, after the display went away. */
void onLost (std::function<void()> callback);

/** Whether the display went away, or never answered at the start. Any thread. */
bool isLost();
} // namespace DisplayConnection
