/*
 * Takes a snapshot of an item when the action is built and converts it to and from the tree that
 * the queue stores. The public constructor gathers the fields, the donor path and the attributes;
 * serialize writes them as properties plus the child lists "attr" and "tags". deserialize starts
 * from an empty action and fills the same fields back in, without reading "type".
 */
#include "ServerQueue/ServerQueueActionCreateItem.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "SvAttribs.h"

ServerQueueActionCreateItem::ServerQueueActionCreateItem (const CloudItem& item, const std::vector<juce::Uuid>& tagIds,
                                                          LocalSampleDatabase& db)
    : directory (item.isDirectory()), fileName (item.getFileName()), uuid (item.getUuid()),
      parentUuid (item.getParentUuid()), tags (tagIds), database (db)
{
    sha256 = item.getAttribute (SvAttribs::sha256);
    // juce::File expects an absolute path, so an empty or relative donor leaves localFile empty.
    if (! directory)
        if (const auto donor = item.getAttribute (SvAttribs::donorFile); juce::File::isAbsolutePath (donor))
            localFile = juce::File (donor);

    // Only a valid item has its stored attributes read by row id; for others the map starts empty.
    if (item.isValid())
        for (const auto& [name, value] : db.getAllItemAttributes (item.getRowId()))
            if (! name.startsWithChar ('_'))
                attributes[name] = value.toString();

    // The tempo lives in the row, not among the attributes.
    if (const auto bpm = item.getAttribute (SvAttribs::bpm); bpm.getDoubleValue() != 0.0)
        attributes[SvAttribs::bpm.toString()] = bpm;

    // Must follow the copying loop, which may have brought the hash in. It is sent as the tree's
    // own "sha256" property instead.
    attributes.erase (SvAttribs::sha256.toString());
}

// Leaves every field at its default for deserialize to fill.
ServerQueueActionCreateItem::ServerQueueActionCreateItem (LocalSampleDatabase& db) : database (db) {}

juce::ValueTree ServerQueueActionCreateItem::serialize() const
{
    juce::ValueTree tree (treeName);
    tree.setProperty ("type", getTypeId(), nullptr);
    tree.setProperty ("directory", directory ? "1" : "0", nullptr);
    tree.setProperty ("fileName", fileName, nullptr);
    tree.setProperty ("localFile", directory ? juce::String() : localFile.getFullPathName(), nullptr);
    tree.setProperty ("uuid", uuid.toDashedString(), nullptr);
    tree.setProperty ("parentUuid", parentUuid.toDashedString(), nullptr);
    tree.setProperty ("sha256", sha256, nullptr);

    juce::ValueTree attr ("attr");
    for (const auto& [key, value] : attributes)
    {
        // The constructor has already dropped these names, but deserialize takes keys unfiltered,
        // so an action read from a tree is filtered here.
        if (key.startsWithChar ('_'))
            continue;
        juce::ValueTree attrib ("attrib");
        attrib.setProperty ("key", key, nullptr);
        attrib.setProperty ("value", value, nullptr);
        attr.appendChild (attrib, nullptr);
    }
    tree.appendChild (attr, nullptr);

    juce::ValueTree tagList ("tags");
    for (const auto& tag : tags)
    {
        juce::ValueTree child ("uuid");
        child.setProperty ("value", tag.toDashedString(), nullptr);
        tagList.appendChild (child, nullptr);
    }
    tree.appendChild (tagList, nullptr);
    return tree;
}

std::unique_ptr<ServerQueueActionCreateItem> ServerQueueActionCreateItem::deserialize (LocalSampleDatabase& db,
                                                                                       const juce::ValueTree& tree)
{
    auto uuidOf = [] (const juce::var& text)
    { return text.toString().isEmpty() ? juce::Uuid::null() : juce::Uuid (text.toString()); };

    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    std::unique_ptr<ServerQueueActionCreateItem> action (new ServerQueueActionCreateItem (db));
    action->directory = tree["directory"].toString().getIntValue() != 0;
    action->fileName = tree["fileName"].toString();
    // A folder is written with an empty path, which fails this test and leaves localFile empty
    // again.
    if (const auto path = tree["localFile"].toString(); juce::File::isAbsolutePath (path))
        action->localFile = juce::File (path);
    action->uuid = uuidOf (tree["uuid"]);
    action->parentUuid = uuidOf (tree["parentUuid"]);
    action->sha256 = tree["sha256"].toString();
    // If the "attr" child is missing, getChildWithName returns an invalid tree without children
    // and the loop does nothing; the same goes for "tags" below.
    for (const auto& attrib : tree.getChildWithName ("attr"))
        action->attributes[attrib["key"].toString()] = attrib["value"].toString();
    for (const auto& tag : tree.getChildWithName ("tags"))
        action->tags.push_back (uuidOf (tag["value"]));
    return action;
}
