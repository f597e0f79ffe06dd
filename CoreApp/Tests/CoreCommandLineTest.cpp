/*
 * Checks, with one fresh CoreCommandLine per table row, that has() matches an option as a whole,
 * case-sensitive argument and that getValueOf() returns the text after a prefix that starts an
 * argument.
 */
#include "CoreCommandLine.h"

#include <gtest/gtest.h>

TEST (CoreCommandLineTest, optionsMatchWholeArgumentsOnly)
{
    struct Case
    {
        const char* commandLine;
        const char* option;
        bool expected;
    };
    const Case cases[] = {
        {"--test", "--test", true},
        {"--server dev --child --uuid 0a1b", "--child", true},
        {"--debug stemvault://item/1", "--debug", true},
        {"/home/u/Samples/my--test-kit/kick.wav", "--test", false},
        {"stemvault://search?q=--child", "--child", false},
        {"\"/home/u/drum loops/--child\"", "--child", false},
        {"--childish", "--child", false},
        {"--TEST", "--test", false},
        {"", "--test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (CoreCommandLine (c.commandLine).has (c.option), c.expected) << c.commandLine;
}

TEST (CoreCommandLineTest, prefixedValueComesFromTheFirstArgumentThatBeginsWithIt)
{
    struct Case
    {
        const char* commandLine;
        const char* expected;
    };
    // Quotes around a value are dropped, but a space ends the value even inside quotes:
    // "--suite=url file" gives url. A prefix in the middle of a path does not count, and no match
    // gives an empty string.
    const Case cases[] = {
        {"--test --suite=lock", "lock"},        {"--test --suite=\"bus\"", "bus"},
        {"--test \"--suite=url file\"", "url"}, {"--test --suite=a --suite=b", "a"},
        {"--test /tmp/x--suite=kick.wav", ""},  {"--test", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (CoreCommandLine (c.commandLine).getValueOf ("--suite="), juce::String (c.expected)) << c.commandLine;
}
