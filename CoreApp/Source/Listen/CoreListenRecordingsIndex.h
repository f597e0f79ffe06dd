#pragma once

/** Placeholder of the index of Listen recordings until Listen lands; owned by the service
    container. */
class CoreListenRecordingsIndex
{
public:
    CoreListenRecordingsIndex() = default;
};
