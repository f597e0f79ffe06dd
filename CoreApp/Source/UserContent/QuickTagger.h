#pragma once

class CloudItem;

/** A tagger that runs while a folder is indexed: cheap rules (such as the file extension)
    that tag each new file item right after the indexer created it. The indexer owns its
    taggers and calls them on the user-content worker thread, inside the batch transaction. */
class QuickTagger
{
public:
    virtual ~QuickTagger() = default;

    virtual void tag (CloudItem& item) = 0;
};
