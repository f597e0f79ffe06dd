/*
 * Streams a web response into a file on a background thread, 32768 bytes at a time. The factory
 * opens the file and connects the stream before the task exists, so a null result means no thread
 * was started. The task then owns both streams and reports to the listener from its own thread.
 */
#include "SvURL.h"
#include "SvWebInputStream.h"

namespace
{
/** Downloads one stream into one file on the thread "DownloadTask thread", started by its
    constructor. The destructor cancels the transfer and waits for the thread, so the
    listener is never called after the task is gone. */
class FallbackDownloadTask final : public SvURL::DownloadTask, private juce::Thread
{
public:
    FallbackDownloadTask (std::unique_ptr<juce::FileOutputStream> out, std::unique_ptr<SvWebInputStream> in,
                          SvURL::DownloadTaskListener* l)
        : juce::Thread ("DownloadTask thread"), fileStream (std::move (out)), webStream (std::move (in)), listener (l),
          buffer ((size_t) bufferSize)
    {
        // Length and status are read before the thread starts, because run() takes the length once
        // at its beginning.
        contentLength = webStream->getTotalLength();
        httpCode = webStream->getStatusCode();
        startThread();
    }

    ~FallbackDownloadTask() override
    {
        // The exit flag goes first, so that when cancel() ends a read, run() already sees it and
        // skips finished(). The -1 waits without a time limit.
        signalThreadShouldExit();
        webStream->cancel();
        stopThread (-1);
    }

private:
    static constexpr int bufferSize = 32768;

    void run() override
    {
        const auto length = contentLength.load();
        while (! webStream->isExhausted() && ! webStream->isError() && ! threadShouldExit())
        {
            if (listener != nullptr)
                listener->progress (this, downloaded, length);

            // With a length of 40000 the reads ask for 32768, then 7232; a negative length means
            // unknown and asks for a full buffer.
            const auto wanted = length >= 0 ? std::min<juce::int64> (bufferSize, length - downloaded) : bufferSize;
            const auto got = webStream->read (buffer.getData(), (int) wanted);
            if (threadShouldExit() || webStream->isError())
                break;
            if (got > 0 && ! fileStream->write (buffer.getData(), (size_t) got))
            {
                failed = true;
                break;
            }
            downloaded += got;
            if (length >= 0 && downloaded >= length)
                break;
        }
        fileStream->flush();

        // A known length must be reached: 32768 of 40000 bytes is a failure.
        if (threadShouldExit() || webStream->isError() || (length >= 0 && downloaded < length))
            failed = true;
        done = true;
        if (! threadShouldExit() && listener != nullptr)
            listener->finished (this, ! failed);
    }

    std::unique_ptr<juce::FileOutputStream> fileStream;
    std::unique_ptr<SvWebInputStream> webStream;
    SvURL::DownloadTaskListener* const listener;
    juce::HeapBlock<char> buffer;
};
} // namespace

std::unique_ptr<SvURL::DownloadTask> SvURL::DownloadTask::createFallbackDownloader (const SvURL& url,
                                                                                    const juce::File& targetFile,
                                                                                    const juce::String& extraHeaders,
                                                                                    Listener* listener)
{
    // FileOutputStream appends to an existing file, so the old one has to go first.
    targetFile.deleteFile();
    auto out = std::make_unique<juce::FileOutputStream> (targetFile, 32768);
    if (out->failedToOpen())
        return nullptr;

    auto in = std::make_unique<SvWebInputStream> (url, false);
    in->withExtraHeaders (extraHeaders);
    if (! in->connect (nullptr))
        return nullptr;
    return std::make_unique<FallbackDownloadTask> (std::move (out), std::move (in), listener);
}
