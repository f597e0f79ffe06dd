#pragma once

struct mg_context;

/** The CivetWeb pieces both loopback HTTP servers of the core need: the library's
    set-up, counted so that each server can hold it independently, and a stop that does not
    sit out CivetWeb's accept poll. Any thread. */
namespace CivetWebLifetime
{
/** mg_init_library for the object's lifetime; CivetWeb counts the calls itself. */
class ScopedLibrary
{
public:
    ScopedLibrary();
    ~ScopedLibrary();
    ScopedLibrary (const ScopedLibrary&) = delete;
    ScopedLibrary& operator= (const ScopedLibrary&) = delete;
};

/** mg_stop, made prompt: CivetWeb's accept loop looks at its stop flag only between waits
    of up to 2 s for a connection, so empty connections are made to listeningPort while
    mg_stop runs to end that wait. They are closed without a byte sent: a worker that takes
    one before the flag is seen ends it at its first read. Waits for the worker threads. */
void stopPromptly (mg_context* running, int listeningPort);
} // namespace CivetWebLifetime
