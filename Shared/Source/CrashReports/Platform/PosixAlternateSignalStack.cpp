/*
 * Maps a signal stack for the calling thread and registers it, and undoes both for the memory it
 * returned.
 */
#include "CrashReports/AlternateSignalStack.h"

#include <csignal>
#include <sys/mman.h>

namespace Sv
{
void* installAlternateSignalStackForThisThread()
{
    stack_t current{};
    // Only a query: an existing stack stays in place, and null tells the caller that there is
    // nothing to remove.
    if (::sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return nullptr;

    auto* memory = ::mmap (nullptr, alternateSignalStackBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = alternateSignalStackBytes;
    if (::sigaltstack (&stack, nullptr) != 0)
    {
        ::munmap (memory, alternateSignalStackBytes);
        return nullptr;
    }
    return memory;
}

void removeAlternateSignalStack (void* memory)
{
    if (memory == nullptr)
        return;
    stack_t off{};
    // Switched off before unmapping, so no signal is delivered onto released memory.
    off.ss_flags = SS_DISABLE;
    ::sigaltstack (&off, nullptr);
    ::munmap (memory, alternateSignalStackBytes);
}
} // namespace Sv
