#pragma once

/** Asks the update framework to look for an update now. The core's update coordinator
    implements it; the update check route posts to it. Message thread. */
class UpdateChecker
{
public:
    virtual ~UpdateChecker() = default;

    /** @param inBackground false: the check shows the update framework's own window. */
    virtual void checkNow (bool inBackground) = 0;
};
