#include "SvRegularFile.h"

#include "Data/SvUtf8Text.h"
#include "Files/SvFileStatus.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Reads an open descriptor of a regular file; closes it at the end. */
class RegularFileInputStream final : public juce::InputStream
{
public:
    explicit RegularFileInputStream (int descriptor) : fd (descriptor) {}
    ~RegularFileInputStream() override { ::close (fd); }

    juce::int64 getTotalLength() override
    {
        struct stat info
        {
        };
        return ::fstat (fd, &info) == 0 ? (juce::int64) info.st_size : -1;
    }

    bool isExhausted() override { return position >= getTotalLength(); }

    int read (void* destination, int bytes) override
    {
        auto* out = static_cast<char*> (destination);
        int total = 0;
        while (total < bytes)
        {
            const auto got = ::pread (fd, out + total, (size_t) (bytes - total), (off_t) position);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += (int) got;
            position += got;
        }
        return total;
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jmax ((juce::int64) 0, newPosition);
        return true;
    }

private:
    const int fd;
    juce::int64 position = 0;
};
} // namespace

namespace Sv
{
bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (nativePathOf (file).c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

std::unique_ptr<juce::InputStream> openRegularFileForReading (const juce::File& file, juce::String* whyNot)
{
    const auto fail = [whyNot] (const juce::String& reason) -> std::unique_ptr<juce::InputStream>
    {
        if (whyNot != nullptr)
            *whyNot = reason;
        return nullptr;
    };

    // Checked by name first, so that a device is never even opened; checked again through the
    // descriptor, which is what is read.
    const auto path = nativePathOf (file);
    if (! isRegularFile (file))
        return fail (FileStatus::of (file).exists ? "not a regular file" : "no such file");

    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        const auto* why = std::strerror (errno);
        return fail (textFromUntrustedUtf8 (why, std::strlen (why)));
    }

    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return fail ("not a regular file");
    }
    // Reads of a regular file never wait for a writer; blocking mode only keeps short reads
    // from being mistaken for the end.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<RegularFileInputStream> (fd);
}
} // namespace Sv
