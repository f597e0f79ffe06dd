/*
 * Fills the fixture from the account text and the XML documents of one folder. The account is
 * parsed line by line straight into the members, then the documents are read whole, tags.xml as a
 * must and the others as optional. The first problem ends the load with its message, so members
 * set before it keep their new values and a failed load leaves the fixture partly filled.
 */
#include "DevCloudFixture.h"

#include "DevCloudText.h"

#include <fstream>
#include <sstream>

namespace devcloud
{
namespace
{
using text::readFile;
using text::trim;

// Takes digits only, so a sign or a blank fails. With at most 18 digits std::stoll cannot
// overflow, as the largest long long has 19. On failure the value stays as it was.
bool parseNumber (const std::string& text, long long& value)
{
    if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos || text.size() > 18)
        return false;
    value = std::stoll (text);
    return true;
}
} // namespace

std::string DevCloudFixture::load (const std::string& folder, const std::string& accountFile)
{
    const auto accountPath = accountFile.empty() ? folder + "/account.txt" : accountFile;
    std::string text;
    if (! readFile (accountPath, text))
        return accountPath + ": cannot be read";

    std::istringstream lines (text);
    std::string line;
    int lineNumber = 0;
    bool haveUser = false, havePassword = false;
    while (std::getline (lines, line))
    {
        ++lineNumber;
        line = trim (line);
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first '=' splits, so "password = a=b" gives the key "password" and the value
        // "a=b".
        const auto equals = line.find ('=');
        const auto where = accountPath + ":" + std::to_string (lineNumber) + ": ";
        if (equals == std::string::npos)
            return where + "expected key = value";
        const auto key = trim (line.substr (0, equals));
        const auto value = trim (line.substr (equals + 1));
        long long number = 0;
        const bool numeric = parseNumber (value, number);

        // The assigned value itself is tested, so an empty one counts as missing. A repeated key
        // overrides the earlier line, flag included.
        if (key == "username")
            haveUser = ! (userName = value).empty();
        else if (key == "password")
            havePassword = ! (password = value).empty();
        else if (key == "display_name")
            displayName = value;
        else if (key == "library_root")
            libraryRootUuid = value;
        else if (key == "cloud_storage_folder")
            cloudStorageFolderUuid = value;
        else if (key == "points_balance" || key == "storage_limit" || key == "storage_used" ||
                 key == "token_lifetime_seconds")
        {
            if (! numeric)
                return where + key + " is not a whole number";
            // The lifetime's range check comes before the cast and keeps it within int: the upper
            // bound is 31,536,000.
            if (key == "points_balance")
                pointsBalance = number;
            else if (key == "storage_limit")
                storageLimit = number;
            else if (key == "storage_used")
                storageUsed = number;
            else if (number < 1 || number > 86400 * 365)
                return where + "token_lifetime_seconds is out of range";
            else
                tokenLifetimeSeconds = (int) number;
        }
        else if (key.empty() || key.find_first_not_of ("abcdefghijklmnopqrstuvwxyz_0123456789") != std::string::npos)
            return where + "a field name is lower-case letters, digits and _";
        else
            extraFields.emplace_back (key, value);
    }
    if (! haveUser || ! havePassword)
        return accountPath + ": username and password are required";

    const auto tagsPath = folder + "/tags.xml";
    if (! readFile (tagsPath, tagsXml))
        return tagsPath + ": cannot be read";
    if (tagsXml.find ("<tags") == std::string::npos)
        return tagsPath + ": the root element is not <tags>";
    // Unlike tags.xml, a document that cannot be read is no error here and just leaves its member
    // empty.
    for (auto [name, content] : {std::pair ("items.xml", &itemsXml), std::pair ("collections.xml", &collectionsXml),
                                 std::pair ("products.xml", &productsXml)})
        if (! readFile (folder + "/" + name, *content))
            content->clear();
    return {};
}
} // namespace devcloud
