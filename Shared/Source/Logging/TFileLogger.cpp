#include "TFileLogger.h"

#include "Files/SvOutOfSpace.h"
#include "Files/SvPrivateFile.h"
#include "SvLogTime.h"
#include "SvProcessInstance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// O_APPEND makes each write land at the end even when another process appended in
// between; juce::FileOutputStream seeks once and would overwrite the other's lines.
// Returns 0 or the error number of the failure; a failed write is cut off again, so the
// file never holds half a line.
int appendToFile (const juce::File& file, const char* data, size_t size)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const auto sizeBefore = ::lseek (fd, 0, SEEK_END);
    int failure = 0;
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            failure = written < 0 ? errno : EIO;
            break;
        }
        data += written;
        size -= (size_t) written;
    }
    if (failure != 0 && sizeBefore >= 0)
    {
        const bool cut = ::ftruncate (fd, sizeBefore) == 0; // when even that fails, nothing more can be done
        juce::ignoreUnused (cut);
    }
    ::close (fd);
    return failure;
}

/** The process's line on standard error about the logs it cannot write; the logs themselves
    are where such news would go. The analysis child leaves it to the core, whose logs fail too. */
void tellStandardError (const juce::String& line)
{
    if (Sv::processType.load() == Sv::ProcessType::coreAnalysis)
        return;
    std::fputs ((line + "\n").toRawUTF8(), stderr);
    std::fflush (stderr);
}
} // namespace

TFileLogger::TFileLogger (const juce::File& logFile, const juce::String&, juce::int64 maximumInitialSize)
    : file (logFile)
{
    if (maximumInitialSize >= 0)
        trimFileSize (file, maximumInitialSize);
    // Logs carry the account's e-mail and paths: for the owner only, a trimmed copy included.
    if (! file.getParentDirectory().isDirectory())
        file.getParentDirectory().createDirectory();
    [[maybe_unused]] const auto prepared = Sv::preparePrivateFile (file);
}

void TFileLogger::trimFileSize (const juce::File& file, juce::int64 maximum)
{
    if (maximum < 1)
    {
        file.deleteFile();
        return;
    }
    const auto size = file.getSize();
    if (size <= maximum)
        return;

    juce::FileInputStream in (file);
    if (! in.openedOk() || ! in.setPosition (size - maximum))
        return;

    constexpr int bufferSize = 16 * 1024;
    juce::HeapBlock<char> buffer (bufferSize);
    juce::int64 cut = -1;
    while (cut < 0)
    {
        const auto position = in.getPosition();
        const int n = in.read (buffer, bufferSize);
        if (n <= 0)
            return; // no line break before the end
        for (int i = 0; i < n; ++i)
        {
            if (buffer[i] == 0)
                return;
            if (buffer[i] == '\r' || buffer[i] == '\n')
            {
                cut = position + i;
                break;
            }
        }
    }

    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile(), bufferSize);
        if (! out.openedOk() || ! in.setPosition (cut))
            return;
        for (int n; (n = in.read (buffer, bufferSize)) > 0;)
            if (! out.write (buffer, (size_t) n))
                return;
        out.flush();
        if (out.getStatus().failed())
            return;
    }
    [[maybe_unused]] const bool replaced = temporary.overwriteTargetFileWithTemporary();
}

int TFileLogger::getLinesLost() const
{
    const juce::ScopedLock sl (lock);
    return linesLost;
}

bool TFileLogger::logMessage (const juce::String& text)
{
    return logMessages (juce::StringArray (text));
}

bool TFileLogger::logMessages (const juce::StringArray& texts)
{
    if (texts.isEmpty())
        return true;

    const juce::ScopedLock sl (lock);
    juce::MemoryOutputStream lines;
    for (const auto& text : texts)
        lines << Sv::formatLogTimeNow() << " " << text << "\r\n";

    const auto failure = appendToFile (file, static_cast<const char*> (lines.getData()), lines.getDataSize());
    // The logs of one folder fail and come back together: one line on standard error for them.
    const auto folder = file.getParentDirectory().getFullPathName();
    if (failure == 0)
    {
        linesLost = 0;
        if (Sv::OutOfSpace::noteWriteSucceeded (folder))
            tellStandardError (folder + ": the logs are written again");
        return true;
    }

    // A log that cannot be written loses these lines; while the disk is full, standard error
    // says so once.
    if (Sv::OutOfSpace::isOutOfSpaceErrno (failure))
    {
        linesLost += texts.size();
        if (Sv::OutOfSpace::noteWriteFailed (folder))
            tellStandardError (file.getFullPathName() + ": the log cannot be written (" +
                               juce::String::fromUTF8 (std::strerror (failure)) +
                               "); log lines are lost until there is room again");
    }
    return false;
}
