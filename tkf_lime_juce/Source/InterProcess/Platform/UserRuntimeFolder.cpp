/*
 * Builds a private folder path level by level under the user's runtime directory, or under /tmp
 * with the user id in the name. makePrivateFolder creates or checks one level, and
 * getUserRuntimeFolder goes on to the next only when that succeeded, so nothing is created inside
 * a folder that failed the checks.
 */
#include "UserRuntimeFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tkf::detail
{
namespace
{
juce::Result makePrivateFolder (const juce::String& path)
{
    const auto* raw = path.toRawUTF8();
    // An existing entry is accepted at this point, whatever it is; the checks below decide whether
    // it can be used.
    if (::mkdir (raw, 0700) != 0 && errno != EEXIST)
        return juce::Result::fail ("cannot create runtime folder " + path + ": " + describeError (errno));

    struct stat info
    {
    };
    // lstat does not follow links, so a symbolic link fails the folder test even when it points to
    // a folder.
    if (::lstat (raw, &info) != 0)
        return juce::Result::fail ("cannot inspect runtime folder " + path + ": " + describeError (errno));
    if (! S_ISDIR (info.st_mode))
        return juce::Result::fail ("runtime folder " + path + " is not a folder");
    if (info.st_uid != ::geteuid())
        return juce::Result::fail ("runtime folder " + path + " belongs to another user");
    // mkdir leaves the mode of an existing folder alone, so wider access is taken away here, after
    // ownership is known.
    if ((info.st_mode & 077) != 0 && ::chmod (raw, 0700) != 0)
        return juce::Result::fail ("cannot make runtime folder " + path + " private: " + describeError (errno));
    return juce::Result::ok();
}
} // namespace

juce::Result getUserRuntimeFolder (const juce::String& relativePath, juce::File& folder)
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    juce::String path = juce::File::isAbsolutePath (xdg) && juce::File (xdg).isDirectory()
                            ? juce::File (xdg).getChildFile ("tkf-ipc").getFullPathName()
                            : "/tmp/tkf-ipc-" + juce::String ((int) ::geteuid());

    auto result = makePrivateFolder (path);
    for (const auto& part : juce::StringArray::fromTokens (relativePath, "/", {}))
    {
        if (! result.wasOk())
            break;
        // Levels made before a bad name stay on disk: "a/../b" creates "a" and then fails.
        if (part.isEmpty() || part == "." || part == "..")
            return juce::Result::fail ("bad runtime folder name '" + relativePath + "'");
        path << "/" << part;
        result = makePrivateFolder (path);
    }

    // On failure the caller's folder is left untouched.
    if (result.wasOk())
        folder = juce::File (path);
    return result;
}

juce::String describeError (int errorNumber)
{
    return juce::String (std::strerror (errorNumber));
}

juce::String makeRuntimeFileName (const juce::String& text)
{
    // Hashes the full text, so "a/b" and "ab" get different names although both read "ab" once
    // cleaned. The result has at most 40 + 1 + 16 = 57 characters.
    const auto hash = juce::SHA256 (text.toUTF8()).toHexString().substring (0, 16);
    auto readable = juce::File::createLegalFileName (text).retainCharacters (
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-");
    return readable.getLastCharacters (40) + "-" + hash;
}
} // namespace tkf::detail
