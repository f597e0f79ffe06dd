#pragma once

#include "Ui/CoreAccountInfo.h"

/** Account information that counts what it is asked; the test delivers the fetch results. */
class FakeAccountInfo final : public CoreAccountInfo
{
public:
    void triggerLoad() override { ++loads; }
    void clearValues() override { ++clears; }

    int loads = 0, clears = 0;
};
