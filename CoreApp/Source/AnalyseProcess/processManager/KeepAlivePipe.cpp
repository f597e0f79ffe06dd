/*
 * Supplies the name, message bodies and connections of the keep-alive pipe. create and connect
 * both go through SvPrivateRuntimeFolder with the same read time-out, and encode and decode share
 * one byte order, so each end can read the other's codes.
 */
#include "AnalyseProcess/processManager/KeepAlivePipe.h"

#include "AnalyseProcess/SvPrivateRuntimeFolder.h"

juce::String KeepAlivePipe::nameFor (const juce::String& uuidText)
{
    return "dualproc_keepalive_" + uuidText;
}

juce::MemoryBlock KeepAlivePipe::encode (Code code)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint32) code);
    return juce::MemoryBlock (&littleEndian, sizeof (littleEndian));
}

std::optional<int> KeepAlivePipe::decode (const juce::MemoryBlock& body)
{
    if (body.getSize() < 4)
        return std::nullopt;
    return (int) juce::ByteOrder::littleEndianInt (body.getData());
}

juce::Result KeepAlivePipe::create (juce::InterprocessConnection& connection, const juce::String& pipeName)
{
    return SvPrivateRuntimeFolder::forCurrentUser().createPipe (connection, pipeName, readTimeoutMs);
}

juce::Result KeepAlivePipe::connect (juce::InterprocessConnection& connection, const juce::String& pipeName, int waitMs)
{
    const auto folder = SvPrivateRuntimeFolder::forCurrentUser();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitMs);
    for (;;)
    {
        auto result = folder.connectToPipe (connection, pipeName, readTimeoutMs);
        // Checked after the attempt, so a waitMs of 0 or less still tries once. Any failure is
        // retried after 20 ms until the deadline, and the last result is returned.
        if (result.wasOk() || juce::Time::getMillisecondCounter() >= deadline)
            return result;
        juce::Thread::sleep (20);
    }
}
