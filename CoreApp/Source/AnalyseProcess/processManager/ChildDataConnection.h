#pragma once

/** The core's end of the decode pipe as the child launcher sees it. The service container
    implements it; the launcher calls it on the message thread only.
    @see ProcessManager::setChildDataConnection */
class ChildDataConnection
{
public:
    virtual ~ChildDataConnection() = default;

    /** Reopens the decode pipe for a child that is about to start. */
    virtual void prepareForNewChild() = 0;

    /** True when the decode connection has been opened and is no longer connected. */
    virtual bool hasStoppedReading() = 0;
};
