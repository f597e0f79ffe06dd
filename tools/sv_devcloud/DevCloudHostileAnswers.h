#pragma once

#include <string>

namespace devcloud
{
class DevCloudServer;

/** The hostile mode of the development cloud, for tests of the core against a broken or
    hostile cloud: chosen routes answer with one kind of bad reply each.

    A rule is "<web|api>:<path>=<kind>[*<count>]"; with a count, only the first count
    requests of the path get the bad reply and later ones the normal answer. Kinds:
        deep-xml       200, an XML element nested 100,000 levels deep
        deep-json      200, a JSON array nested 100,000 levels deep
        random         200, 4,096 random bytes
        cut            the normal answer with its body cut off half-way (a clean end)
        oversized      200, a 200 MB page of items that claims one item
        million-pages  the normal answer claiming 1,000,000 pages
        short-pages    the normal answer claiming 1,000,000 pages, 1,000,000 items in all
                       and 1,000,000 items on the page
        retry-after    429 with "Retry-After: 1"
    Rules come from --hostile options and from the environment variable SV_DEVCLOUD_HOSTILE
    (rules separated by blanks). */
namespace hostile
{
/** Scripts the rule on the server; empty when done, else what is wrong with it. */
std::string apply (DevCloudServer& server, const std::string& rule);
/** Every rule of a blank-separated list; the first problem, or empty. */
std::string applyAll (DevCloudServer& server, const std::string& rules);
} // namespace hostile
} // namespace devcloud
