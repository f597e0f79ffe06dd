#pragma once

class CoreServices;

/** The core's menu-bar item. The core runs without a display here, so this stand-in shows
    nothing and says so once in the log; the menu's actions stay reachable through the core
    local API, and a SIGTERM or SIGINT quits the core in order. Made by the application in the
    core role; message thread. */
class CoreTrayComponent
{
public:
    CoreTrayComponent (CoreServices& coreServices, bool debugMenuEnabled);
    ~CoreTrayComponent();
};
