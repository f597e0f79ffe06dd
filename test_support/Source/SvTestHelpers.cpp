#include "SvTestHelpers.h"

#include <cstdlib>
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
    folder.setReadOnly (false, true);
    folder.deleteRecursively();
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
