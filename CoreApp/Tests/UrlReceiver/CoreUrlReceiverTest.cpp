#include "UrlReceiver/CoreUrlReceiver.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
TEST (CoreUrlReceiverTest, theFirstArgumentThatIsNoOptionNorItsValueIsClassified)
{
    svtest::TemporaryFolder temp;
    const auto session = temp.getChildFile ("my session.svsession");
    ASSERT_TRUE (session.replaceWithText ("x"));

    using Kind = CoreUrlReceiver::Kind;
    struct Case
    {
        juce::String commandLine;
        Kind expected;
    };
    const Case cases[] = {
        {"", Kind::nothing},
        {"--debug --server dev", Kind::nothing},
        {"--server dev stemvault://search/kick", Kind::productUrl},
        {"stemvault://", Kind::keepAlive},
        {"stemvault:///keepalive", Kind::keepAlive},
        {"--uuid 0123abcd --without-engines zezevaru sound-match stemvault://item/42", Kind::productUrl},
        {"\"" + session.getFullPathName() + "\"", Kind::file},
        {"/no/such/file.wav", Kind::unknown},
    };

    CoreUrlReceiver receiver;
    for (const auto& c : cases)
        EXPECT_EQ (receiver.handle (c.commandLine), c.expected) << c.commandLine;
}
} // namespace
