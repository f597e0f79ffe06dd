#pragma once

#include "ServerQueue/ServerQueueAction.h"

#include <map>
#include <memory>
#include <vector>

class CloudItem;
class LocalSampleDatabase;

/** Creates a cloud-storage item on the server: the item's row and attributes as they are
    when the action is built, and the tags given. Server-side attributes only: names that
    begin with "_" stay on this machine, and the fingerprint travels as the content hash. */
class ServerQueueActionCreateItem : public ServerQueueAction
{
public:
    ServerQueueActionCreateItem (const CloudItem& item, const std::vector<juce::Uuid>& tags,
                                 LocalSampleDatabase& database);

    /** The inverse of serialize: every child of "attr" gives its key and value, every child
        of "tags" the uuid in its value; missing properties read as empty, false or null. */
    static std::unique_ptr<ServerQueueActionCreateItem> deserialize (LocalSampleDatabase& database,
                                                                     const juce::ValueTree& tree);

    juce::ValueTree serialize() const override;
    int getTypeId() const override { return 6; }
    int getQueuePriority() const override { return 8; }
    juce::String getActivityDescription() const override { return "Uploading to storage"; }

    bool isDirectory() const noexcept { return directory; }
    const juce::String& getFileName() const noexcept { return fileName; }
    /** The file whose audio is uploaded (the item's donor file); empty for a folder. */
    const juce::File& getLocalFile() const noexcept { return localFile; }
    const juce::String& getSha256() const noexcept { return sha256; }
    const juce::Uuid& getUuid() const noexcept { return uuid; }
    const juce::Uuid& getParentUuid() const noexcept { return parentUuid; }
    const std::vector<juce::Uuid>& getTags() const noexcept { return tags; }
    const std::map<juce::String, juce::String>& getAttributes() const noexcept { return attributes; }
    LocalSampleDatabase& getDatabase() const noexcept { return database; }

private:
    explicit ServerQueueActionCreateItem (LocalSampleDatabase& database);

    bool directory = false;
    juce::String fileName;
    juce::File localFile;
    juce::String sha256;
    juce::Uuid uuid = juce::Uuid::null();
    juce::Uuid parentUuid = juce::Uuid::null();
    std::vector<juce::Uuid> tags;
    std::map<juce::String, juce::String> attributes;
    LocalSampleDatabase& database;
};
