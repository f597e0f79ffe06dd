#pragma once

#include "AnalyseProcess/SampleLoadRequestVO.h"

/** How the decode broker sends a request to the analysis child; the core's end of the decode
    pipe implements it. Called on the broker's callers' threads, outside the broker's locks. */
class AppToProcessCommands
{
public:
    virtual ~AppToProcessCommands() = default;
    virtual void requestSampleLoad (const SampleLoadRequestVO& request) = 0;
};
