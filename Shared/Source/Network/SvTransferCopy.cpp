/*
 * Copies a transfer block by block, then decides from the byte count and the transfer's report
 * whether the body is whole.
 */
#include "SvTransferCopy.h"

#include "SvWebInputStream.h"

#include <vector>

namespace Sv
{
TransferCopyResult copyTransferBody (SvWebInputStream& transfer, juce::OutputStream& output,
                                     const std::function<bool()>& shouldStop)
{
    constexpr int blockSize = 65536;
    std::vector<char> block (blockSize);
    juce::int64 copied = 0;
    for (;;)
    {
        if (shouldStop && shouldStop())
            return TransferCopyResult::stopped;
        const auto read = transfer.read (block.data(), blockSize);
        if (read <= 0)
            break;
        if (! output.write (block.data(), (size_t) read))
            return TransferCopyResult::incomplete;
        copied += read;
    }

    // A negative length means none was announced, leaving only the curl code to judge by. With
    // 100000 announced and 65536 copied, the result is incomplete.
    const auto announced = transfer.getTotalLength();
    if (transfer.getTransferReport().curlCode != 0 || (announced >= 0 && announced != copied))
        return TransferCopyResult::incomplete;
    return TransferCopyResult::complete;
}
} // namespace Sv
