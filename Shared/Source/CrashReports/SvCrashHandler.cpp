/*
 * Writes a crash report from inside a signal handler. Installing the handler prepares what can be
 * prepared early: paths, version line, sampler and the loaded unwinder. The signal side reaches
 * these through the atomics below and writes with plain system calls. A crash goes through the
 * framework's handler, or handleTrap for SIGTRAP, to crashHandler, which appends the header, the
 * crashing thread's frames and then the sample of all threads.
 */
#include "CrashReports/SvCrashHandler.h"

#include "CrashReports/AlternateSignalStack.h"
#include "CrashReports/CrashStackSampler.h"
#include "SvBuildId.h"
#include "SvProcessInstance.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

juce::String SvCrashHandler::windowsMiniDumpFile;

namespace
{
constexpr size_t maxPathBytes = 4096;
constexpr int defaultSamplerTimeLimitMs = 20000;

/** What the signal handlers read: filled at install time, never freed. */
struct PreparedReport
{
    char reportPath[maxPathBytes]{};
    char samplePath[maxPathBytes]{};
    char versionLine[256]{};
    CrashStackSampler* sampler = nullptr;
};

std::atomic<SvCrashHandler*> currentHandler{nullptr};
std::atomic<PreparedReport*> prepared{nullptr};
std::atomic<bool> reportInProgress{false};
std::atomic<int> samplerTimeLimitMs{defaultSamplerTimeLimitMs};

// Cuts text that is too long and always terminates it: the 256-byte version line holds at most 255
// bytes of text.
void copyText (char* target, size_t size, const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    const auto length = std::min (std::strlen (utf8), size - 1);
    std::memcpy (target, utf8, length);
    target[length] = 0;
}

// A write may take only part of the data, so the loop goes on from where it stopped. Any error
// except an interruption gives up silently, as there is nowhere left to report it.
void writeAll (int fd, const char* data, size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<size_t> (written);
    }
}

void writeText (int fd, const char* text) noexcept
{
    writeAll (fd, text, std::strlen (text));
}

void writeDecimal (int fd, long value) noexcept
{
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    // Negated as an unsigned number, because the lowest long has no positive counterpart. For -12
    // the rest is 12, the digits are gathered as 2, 1, and the text is "-12".
    unsigned long rest = negative ? 0UL - static_cast<unsigned long> (value) : static_cast<unsigned long> (value);
    do
    {
        digits[n++] = static_cast<char> ('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);

    char text[26];
    size_t i = 0;
    if (negative)
        text[i++] = '-';
    while (n > 0)
        text[i++] = digits[--n];
    writeAll (fd, text, i);
}

/** Copies everything readable from source to target, writing every line break as CR LF. */
void copyWithCrLf (int source, int target) noexcept
{
    char in[4096];
    // Twice the input size: a block made of nothing but line feeds doubles from 4096 to 8192
    // bytes.
    char out[8192];
    for (;;)
    {
        const auto got = ::read (source, in, sizeof (in));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;

        size_t n = 0;
        for (ssize_t i = 0; i < got; ++i)
        {
            // Carriage returns are dropped and one is added before each line feed, so text that
            // already has CR LF comes out unchanged and not with a doubled CR.
            if (in[i] == '\r')
                continue;
            if (in[i] == '\n')
                out[n++] = '\r';
            out[n++] = in[i];
        }
        writeAll (target, out, n);
    }
}

const char* roleName (Sv::ProcessType type) noexcept
{
    switch (type)
    {
    case Sv::ProcessType::app:
        return "App";
    case Sv::ProcessType::coreAnalysis:
        return "Core analysis";
    case Sv::ProcessType::core:
        return "Core";
    case Sv::ProcessType::notYetKnown:
        // Leaves the switch for the text below, which also serves a value outside the enumeration.
        break;
    }
    return "not yet known";
}

/** The frames of the calling thread, one per line as the framework prints them on Linux. */
void writeBacktrace (int report) noexcept
{
    void* frames[128];
    const int count = ::backtrace (frames, 128);

    // backtrace_symbols_fd writes straight to a descriptor with bare line feeds, so the frames
    // take a detour through a pipe to have their line breaks converted.
    int channel[2];
    if (::pipe (channel) != 0)
        return;
    // A full pipe drops the rest of the frames rather than blocking the dying process.
    ::fcntl (channel[1], F_SETFL, O_NONBLOCK);
    ::backtrace_symbols_fd (frames, count, channel[1]);
    ::close (channel[1]);
    // The writing end must be closed by now, or this copy would wait for more input and never see
    // the end.
    copyWithCrLf (channel[0], report);
    ::close (channel[0]);
}

void handleFrameworkCrash (void* signal)
{
    // The framework passes the signal number itself in the pointer's value; it is never
    // dereferenced.
    SvCrashHandler::crashHandler (static_cast<int> (reinterpret_cast<juce::pointer_sized_int> (signal)));
}
} // namespace

SvCrashHandler::SvCrashHandler (const juce::File& folder, const juce::String& name)
    : crashFolder (folder), appName (name)
{
    currentHandler = this;
    windowsMiniDumpFile = crashFolder.getChildFile ("windows.dmp").getFullPathName();
    enableCrashHandler();
}

SvCrashHandler::~SvCrashHandler()
{
    // The handlers stay installed; with no handler object they write nothing.
    auto* expected = this;
    // Clears the pointer only if it still names this object. When a newer handler has registered
    // itself, destroying the older one leaves the newer one active.
    currentHandler.compare_exchange_strong (expected, nullptr);
}

void SvCrashHandler::enableCrashHandler()
{
    // With this marker file in the home folder, the function prepares no report and leaves the
    // signal handling as it is.
    if (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
            .getChildFile ("disable_stemvault_crash_handler.txt")
            .exists())
        return;

    crashFolder.createDirectory();
    sampler = CrashStackSampler::createForThisPlatform();

    auto* report = new PreparedReport(); // read by signal handlers until the process ends
    copyText (report->reportPath, sizeof (report->reportPath),
              crashFolder.getChildFile ("crash_report.txt").getFullPathName());
    copyText (report->samplePath, sizeof (report->samplePath),
              crashFolder.getChildFile ("crash_sample.txt").getFullPathName());
    copyText (report->versionLine, sizeof (report->versionLine), "Version:" + Sv::appVersion + "\r\n");
    report->sampler = sampler.get();
    // Swapped in only after its fields are filled, so prepared never points to a half-written
    // report.
    delete prepared.exchange (report);

    // Loads the unwinder now, so the first call in a signal handler does not allocate.
    void* frames[4];
    ::backtrace (frames, 4);

    juce::SystemStats::setApplicationCrashHandler (handleFrameworkCrash);

    // A stack overflow leaves no stack for the handler: it runs on the thread's signal stack.
    Sv::installAlternateSignalStackForThisThread();
    // Has to follow setApplicationCrashHandler, since it takes the handlers now in place and
    // registers them again with SA_ONSTACK. Signals left at their default or ignored are not
    // touched.
    for (const auto signal : {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS})
    {
        struct sigaction action
        {
        };
        if (::sigaction (signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
            action.sa_handler != SIG_IGN)
        {
            action.sa_flags |= SA_ONSTACK;
            ::sigaction (signal, &action, nullptr);
        }
    }

    struct sigaction trap
    {
    };
    trap.sa_handler = handleTrap;
    sigemptyset (&trap.sa_mask);
    // SA_NODEFER keeps SIGTRAP unblocked while its handler runs, so the raise at the end of
    // handleTrap takes effect at once.
    trap.sa_flags = SA_NODEFER | SA_ONSTACK;
    ::sigaction (SIGTRAP, &trap, nullptr);
}

void SvCrashHandler::crashHandler (int signal)
{
    auto* report = prepared.load();
    if (currentHandler.load() == nullptr || report == nullptr)
        return;

    // A second crashing thread waits for the first report; the first ends the process.
    if (reportInProgress.exchange (true))
    {
        for (;;)
            ::pause();
    }

    // Appends, so earlier reports in the same file are kept.
    const int fd = ::open (report->reportPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    writeText (fd, report->versionLine);
    writeText (fd, "Process:");
    writeText (fd, roleName (Sv::processType.load()));
    writeText (fd, " [");
    writeDecimal (fd, static_cast<long> (::getpid()));
    writeText (fd, "]\r\nSignal:");
    writeDecimal (fd, signal);
    writeText (fd, "\r\n");
    // Written before the sampler starts, so the report already holds these frames if sampling
    // fails or runs into its limit.
    writeBacktrace (fd);

    // A sample is copied only when the sampler ended in time; a partial one is dropped, and the
    // file is unlinked either way.
    if (report->sampler != nullptr &&
        report->sampler->sampleProcess (static_cast<int> (::getpid()), report->samplePath, samplerTimeLimitMs.load()))
    {
        const int sample = ::open (report->samplePath, O_RDONLY | O_CLOEXEC);
        if (sample >= 0)
        {
            writeText (fd, "\r\n");
            copyWithCrLf (sample, fd);
            ::close (sample);
        }
    }

    ::unlink (report->samplePath);
    ::close (fd);
}

void SvCrashHandler::handleTrap (int signal)
{
    ::signal (SIGTRAP, SIG_DFL);
    // The default action is already restored, so a further trap during the report ends the process
    // instead of coming back here, and the raise below ends it by SIGTRAP.
    crashHandler (signal);
    ::raise (SIGTRAP);
    ::_exit (133);
}

void SvCrashHandler::setSamplerTimeLimitForTesting (int milliseconds) noexcept
{
    // crashHandler loads the limit when it starts the sampler, so a change also applies to a
    // handler installed earlier.
    samplerTimeLimitMs = milliseconds;
}
