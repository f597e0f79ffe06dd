#pragma once

#include <string>
#include <utility>
#include <vector>

namespace devcloud
{
/** The development cloud's data, read once at start from small text files that are
    reviewed like code: the account (key = value lines) and the XML documents served as
    they stand. Holds no credential of its own: the password comes from the account file. */
struct DevCloudFixture
{
    std::string userName, password, displayName;
    long long pointsBalance = 0, storageLimit = 0, storageUsed = 0;
    int tokenLifetimeSeconds = 3600;
    /** Further account fields, in file order, served in the account document. */
    std::vector<std::pair<std::string, std::string>> extraFields;
    std::string tagsXml;
    /** Optional documents (empty when the file is absent). */
    std::string itemsXml, collectionsXml, productsXml;
    /** The folders every account holds: the library root and its cloud storage folder. */
    std::string libraryRootUuid = "00000000-7001-0000-F17E-88123CBDB46B";
    std::string cloudStorageFolderUuid;

    /** Loads <folder>/account.txt (or accountFile when given), <folder>/tags.xml and, when
        present, items.xml, collections.xml and products.xml.
        Empty on success, else a message that names the file and the fault. */
    std::string load (const std::string& folder, const std::string& accountFile = {});
};
} // namespace devcloud
