#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class SvWebInputStream;

namespace Sv
{
/** How copying a transfer's body ended. */
enum class [[nodiscard]] TransferCopyResult{/** The whole body arrived: no transfer error and, when the server announced
                                               a length, exactly that many bytes. */
                                            complete,
                                            /** The transfer failed or ended short of its announced length; what was
                                               copied is not the body and must not be used. */
                                            incomplete,
                                            /** The caller asked to stop. */
                                            stopped};

/** Copies the body of an opened transfer to the output in blocks of up to 65,536 bytes.
    A server that closes the connection early looks like a normal end to a plain read, which
    is why the transfer's own report and the announced length are checked here.
    @param shouldStop asked before each block; may be empty. */
TransferCopyResult copyTransferBody (SvWebInputStream& transfer, juce::OutputStream& output,
                                     const std::function<bool()>& shouldStop = {});
} // namespace Sv
