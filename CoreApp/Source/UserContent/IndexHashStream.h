#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <system_error>
#include <vector>

/** The folder-structure hash of a tree: the SHA-256 of every path below the folder, each as
    UTF-8 with a terminating zero byte, in listing order (each folder right before its
    contents). Content changes leave it alone; any file or folder added, removed or renamed at
    any depth changes it. Links are listed but never descended.

    As a stream it hands the path list to juce::SHA256 one path at a time, so memory does not
    grow with the tree (only with its depth). Used on one thread, the user-content worker. */
class IndexHashStream : public juce::InputStream
{
public:
    /** Opens the folder's listing; throws std::filesystem::filesystem_error when the folder
        cannot be opened. */
    explicit IndexHashStream (const juce::File& folder);
    ~IndexHashStream() override;

    /** The hash in lower-case hex, or "" (with an INFO report) when the folder could not be
        listed. A hash made while the thread was asked to exit covers only part of the tree. */
    static juce::String generateHashForDirectory (const juce::File& folder);

    int read (void* destination, int bytesToRead) override;
    juce::int64 getTotalLength() override { return -1; }
    juce::int64 getPosition() override { return bytesDelivered; }
    bool setPosition (juce::int64) override { return false; }
    /** True only once the listing ended and the thread has been asked to exit; the stream's
        natural end is read() returning fewer bytes than asked. */
    bool isExhausted() override;

    static constexpr juce::int64 maxEntries = 24000000;
    static constexpr size_t maxPathBytes = 16383;

protected:
    /** Opens one folder's listing; a seam for tests, which make it fail. */
    virtual std::filesystem::directory_iterator openFolder (const std::filesystem::path& folder,
                                                            std::error_code& error);

private:
    bool takeNextEntry();

    const juce::File folder;
    std::vector<std::filesystem::directory_iterator> openFolders; // the walk path, deepest last
    bool started = false;
    char buffer[maxPathBytes + 1] = {};
    size_t bufferLength = 0, bufferPosition = 0;
    juce::int64 bytesDelivered = 0, entriesTaken = 0;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (IndexHashStream)
};
