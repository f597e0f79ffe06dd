#pragma once

class ServerQueueAction;

/** The writer of the outbound server queue. The core's writer stores each action on disk and
    wakes the sync thread; tests put a recording writer in its place. Safe to call from any
    thread. */
class ServerQueueWriter
{
public:
    virtual ~ServerQueueWriter() = default;

    /** Takes ownership of the action in every case (a null action does nothing). */
    virtual void enqueue (ServerQueueAction* action) = 0;
};
