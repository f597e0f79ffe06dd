#pragma once

/** Placeholder of the recorder plug-in's session registry until Listen lands; owned by the
    service container. */
class CoreListenRegistry
{
public:
    CoreListenRegistry() = default;
};
