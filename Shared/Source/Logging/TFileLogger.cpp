#include "TFileLogger.h"

#include "SvLogTime.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// O_APPEND makes each write land at the end even when another process appended in
// between; juce::FileOutputStream seeks once and would overwrite the other's lines.
bool appendToFile (const juce::File& file, const char* data, size_t size)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        size -= (size_t) written;
    }
    ::close (fd);
    return size == 0;
}
} // namespace

TFileLogger::TFileLogger (const juce::File& logFile, const juce::String&, juce::int64 maximumInitialSize)
    : file (logFile)
{
    if (maximumInitialSize >= 0)
        trimFileSize (file, maximumInitialSize);
    if (! file.exists())
        file.create();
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

void TFileLogger::logMessage (const juce::String& text)
{
    logMessages (juce::StringArray (text));
}

void TFileLogger::logMessages (const juce::StringArray& texts)
{
    if (texts.isEmpty())
        return;

    juce::MemoryOutputStream lines;
    for (const auto& text : texts)
        lines << Sv::formatLogTimeNow() << " " << text << "\r\n";

    const juce::ScopedLock sl (lock);
    // A log that cannot be written loses these lines; there is nowhere to report that.
    [[maybe_unused]] const bool written =
        appendToFile (file, static_cast<const char*> (lines.getData()), lines.getDataSize());
}
