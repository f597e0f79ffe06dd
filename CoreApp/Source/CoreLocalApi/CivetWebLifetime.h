#pragma once

struct mg_connection;
struct mg_context;

/** The CivetWeb pieces both loopback HTTP servers of the core need: the library's
    set-up, counted so that each server can hold it independently, a stop that does not
    sit out CivetWeb's accept poll, and connections that end with their answer. Any thread. */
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

/** Called by a request handler before it answers: the connection is closed as soon as the
    handler returns, whatever of a declared body it did not read. With keep-alive off CivetWeb
    would read that rest after the answer, each read waiting up to the request time-out, so a
    body that never comes would hold the worker that long. A null connection is ignored. */
void closeAfterAnswer (mg_connection* connection);
} // namespace CivetWebLifetime
