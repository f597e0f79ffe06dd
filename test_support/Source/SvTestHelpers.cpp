#include "SvTestHelpers.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace svtest
{
TemporaryFolder::TemporaryFolder()
{
    // mkdtemp: test processes run in parallel, and a name that is merely free now may be
    // taken by another process before it is created.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("sv-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder");
    folder = juce::File (pattern);
}

TemporaryFolder::~TemporaryFolder()
{
    // Through std::filesystem, which treats names as the bytes they are: tests leave files whose
    // names are not UTF-8, and the framework's own listing must never read those. What a test
    // made read-only is made writable first; links are removed, never followed.
    namespace fs = std::filesystem;
    const fs::path top (folder.getFullPathName().toStdString());
    std::error_code error;
    fs::permissions (top, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::recursive_directory_iterator entry (top, fs::directory_options::skip_permission_denied, error), end;
         ! error && entry != end; entry.increment (error))
    {
        std::error_code ignored;
        if (! entry->is_symlink (ignored))
            fs::permissions (entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all (top, error);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variable, const juce::String& value)
    : name (variable), hadValue (std::getenv (variable) != nullptr)
{
    if (hadValue)
        oldValue = std::getenv (variable);
    ::setenv (variable, value.toRawUTF8(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (hadValue)
        ::setenv (name.toRawUTF8(), oldValue.toRawUTF8(), 1);
    else
        ::unsetenv (name.toRawUTF8());
}

void pumpMessagesFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpMessagesUntil (const std::function<bool()>& predicate, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return predicate();
        pumpMessagesFor (10);
    }
    return true;
}

bool waitUntil (const std::function<bool()>& predicate, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return predicate();
        juce::Thread::sleep (20);
    }
    return true;
}

juce::StringArray linesContaining (const juce::StringArray& lines, const juce::String& text)
{
    juce::StringArray found;
    for (const auto& line : lines)
        if (line.contains (text))
            found.add (line);
    return found;
}
} // namespace svtest
