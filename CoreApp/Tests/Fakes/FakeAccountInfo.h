#pragma once

#include "Ui/CoreAccountInfo.h"

/** Account information that counts what it is asked and holds whatever document fields the
    test gives it; the test delivers the fetch results. Message thread. */
class FakeAccountInfo final : public CoreAccountInfo
{
public:
    struct Values
    {
        juce::String userName;
        int points = 0;
        juce::int64 storageLimit = 0, storageUsed = 0;
    };

    void triggerLoad() override { ++loads; }
    void clearValues() override
    {
        ++clears;
        fields.clear();
        tellListenersAsync();
    }

    /** Holds these fields, as a good fetch of a document with them does, and tells the
        listeners. */
    void setValues (const Values& values)
    {
        fields.clear();
        fields.set ("user_name", values.userName);
        fields.set ("points_balance", juce::String (values.points));
        fields.set ("storage_limit", juce::String (values.storageLimit));
        fields.set ("storage_used", juce::String (values.storageUsed));
        tellListenersAsync();
    }

    bool isReady() const override { return ! fields.isEmpty(); }
    juce::var getProperty (const juce::Identifier& name) const override { return fields[name]; }

    int loads = 0, clears = 0;
    juce::NamedValueSet fields;
};
