/*
 * Runs a table of inputs and expected texts against a URL receiver. Each row becomes one step that
 * passes its input through the stored feed, collects whatever the receiver forwards in a list of
 * its own and has judge compare that list with the expected text. The feed is the only link to the
 * receiver, so the same table can run against a substitute. Steps share no state that changes, so
 * they can run in any order.
 */
#include "CoreUrlReceiverSuite.h"

#include "SelfCheck/CheckStep.h"

namespace
{
using Mode = CoreUrlReceiverSuite::Mode;

struct Case
{
    const char* name;
    Mode mode;
    juce::String input;
    juce::String expected; ///< empty: nothing may be forwarded
};

// Used in both modes: it has to be consumed whether it arrives as a command line or as a single
// URL.
const juce::String keepAliveWithQuery{"stemvault://?startMinimised=true&caller=com.harrowlight.StemvaultKitbox"};
const juce::String productUrl{"stemvault://product/12345"};

/** The text between a pair of double quotes, even when it holds quotes of its own. */
juce::String inQuotes (const juce::String& text)
{
    return "\"" + text + "\"";
}

std::vector<Case> cases()
{
    return {
        {"empty command line - no forward", Mode::handle, "", ""},
        {"only flags - no forward", Mode::handle, "--debug --server live", ""},
        {"keepalive bare - no forward", Mode::handle, "stemvault://", ""},
        {"keepalive with query - no forward", Mode::handle, keepAliveWithQuery, ""},
        {"product URL - forwarded", Mode::handle, productUrl, productUrl},
        {"search URL with query - forwarded", Mode::handle, "stemvault://search?text=kick",
         "stemvault://search?text=kick"},
        {"quoted URL - forwarded unquoted", Mode::handle, inQuotes (productUrl), productUrl},
        {"svsession file path - forwarded", Mode::handle, "/home/alex/Documents/Beat.svsession",
         "/home/alex/Documents/Beat.svsession"},
        {"--server flag plus URL - URL forwarded", Mode::handle, "--server live " + productUrl, productUrl},
        {"--server flag alone - no forward", Mode::handle, "--server live", ""},
        {"URL followed by extra token - first wins", Mode::handle, productUrl + " something-else", productUrl},
        {"dispatchUrl forwards opaque URL", Mode::dispatchUrl, "stemvault://search?tag=abcdef",
         "stemvault://search?tag=abcdef"},
        {"dispatchUrl consumes keepalive", Mode::dispatchUrl, keepAliveWithQuery, ""},
    };
}
} // namespace

CoreUrlReceiverSuite::CoreUrlReceiverSuite()
    : CoreUrlReceiverSuite (
          [] (const juce::String& input, Mode mode, CoreUrlReceiver::ForwardFunction forward)
          {
              // The receiver lives for this one call, so only what it forwards before handle or
              // dispatchUrl returns is counted.
              const CoreUrlReceiver receiver (std::move (forward));
              if (mode == Mode::dispatchUrl)
                  receiver.dispatchUrl (input);
              else
                  receiver.handle (input);
          })
{
}

CoreUrlReceiverSuite::CoreUrlReceiverSuite (Feed f) : feed (std::move (f)) {}

juce::String CoreUrlReceiverSuite::judge (const juce::StringArray& forwards, const juce::String& expected)
{
    // An empty expected text stands for no call at all. The list is tested, not its text, so even
    // a forward of an empty string fails.
    if (expected.isEmpty())
        return forwards.isEmpty() ? juce::String() : "expected no forward, but got: " + forwards.joinIntoString (" | ");
    // The match is exact and case-sensitive, so quotes left around a URL or a flag kept in front
    // of it are a mismatch.
    if (forwards.size() == 1)
        return forwards[0] == expected ? juce::String()
                                       : "forwarded payload mismatch - expected " + inQuotes (expected) + ", got " +
                                             inQuotes (forwards[0]);
    // Reached with no forward or with two and more, so the right URL sent twice fails as well.
    return "expected exactly one forward, got " + juce::String (forwards.size()) +
           (forwards.isEmpty() ? juce::String() : ": " + forwards.joinIntoString (" | "));
}

TestSuite::Steps CoreUrlReceiverSuite::createSteps()
{
    Steps steps;
    // Each step's function keeps its own copy of the feed and the row, because the table is a
    // temporary that is gone when this loop ends, before the steps run.
    for (const auto& c : cases())
        steps.push_back (std::make_unique<CheckStep> (c.name,
                                                      [feedInput = feed, c]
                                                      {
                                                          juce::StringArray forwards;
                                                          feedInput (c.input, c.mode,
                                                                     [&forwards] (const juce::String& text)
                                                                     {
                                                                         forwards.add (text);
                                                                         return true;
                                                                     });
                                                          return judge (forwards, c.expected);
                                                      }));
    return steps;
}
