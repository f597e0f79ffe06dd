/*
 * Loads item rows into shared records and passes changes made on a record on to its database.
 * Flags and tempo change in the record first and are then written, whereas a new name or parent
 * goes to the database first and reaches the record only if accepted. A record without a database
 * still answers its queries, with empty values, zero or false. Depending on the call the row is
 * addressed by row id, by uuid or by both, so the two keys in a record must belong to the same
 * row.
 */
#include "Databases/Items/CloudItemSharedObject.h"

#include "Databases/CloudItemNotifier.h"
#include "Databases/LocalSampleDatabase.h"
#include "Logging/SvError.h"

std::shared_ptr<CloudItemSharedObject>
CloudItemSharedObject::createFromPreloadedData (LocalSampleDatabase* db, const CloudItemPreloadedData& row)
{
    auto record = std::make_shared<CloudItemSharedObject>();
    record->database = db;
    record->copyRow (row);
    return record;
}

// Hands back a record even when nothing was found, so callers tell a miss by its null uuid and not
// by a null pointer. A null uuid is not looked up at all.
std::shared_ptr<CloudItemSharedObject> CloudItemSharedObject::loadFromDatabase (LocalSampleDatabase* db,
                                                                                const juce::Uuid& uuid)
{
    auto record = std::make_shared<CloudItemSharedObject>();
    record->database = db;
    if (db != nullptr && ! uuid.isNull())
        if (const auto row = db->loadItemRecord (uuid); ! row.uuid.isNull())
            record->copyRow (row);
    return record;
}

std::shared_ptr<CloudItemSharedObject> CloudItemSharedObject::loadFromDatabase (LocalSampleDatabase* db,
                                                                                juce::int64 rowId)
{
    auto record = std::make_shared<CloudItemSharedObject>();
    record->database = db;
    if (db != nullptr)
        if (const auto row = db->loadItemRecord (rowId); ! row.uuid.isNull())
            record->copyRow (row);
    return record;
}

// The one place where row fields enter a record, shared by loading, refreshing and replacing. A
// field added to the row has to be copied here too, or refreshed records keep its old value. The
// database pointer is not part of the row and stays.
void CloudItemSharedObject::copyRow (const CloudItemPreloadedData& row)
{
    uuid = row.uuid;
    name = row.name;
    bpm = row.bpm;
    parentUuid = row.parentUuid;
    isDirectory = row.isDirectory;
    rowId = row.rowId;
    flags = row.flags;
}

// The row id is preferred over the uuid, which also lets a record whose uuid was nulled by an
// earlier refresh be looked up again.
void CloudItemSharedObject::refreshFromDatabase()
{
    if (database == nullptr)
        return;

    CloudItemPreloadedData row;
    if (rowId != 0)
    {
        row = database->loadItemRecord (rowId);
    }
    else if (uuid.isNull())
    {
        SvError ("trying to refresh something without a key", __FILE__, __LINE__, SvStructuredLogger::warning).raise();
        return;
    }
    else
    {
        row = database->loadItemRecord (uuid);
    }

    // Only the uuid is cleared for a missing row; name, flags, row id and the rest keep their last
    // values, so they mean nothing until the uuid has been checked.
    if (row.uuid.isNull())
        uuid = juce::Uuid::null();
    else
        copyRow (row);
}

void CloudItemSharedObject::replaceWithPreloadedData (const CloudItemPreloadedData& row)
{
    copyRow (row);
}

//==============================================================================
void CloudItemSharedObject::writeFlagsToDatabase()
{
    // The whole word is sent, not a single bit. A record still holding an older word would
    // therefore write its old bits back, so refresh it first when another record may have changed
    // the flags.
    if (database != nullptr)
        database->updateItemFlags (rowId, uuid, flags);
}

void CloudItemSharedObject::setFlag (CloudItemFlags::Flag flag)
{
    setFlagState (flag, true);
}

void CloudItemSharedObject::unsetFlag (CloudItemFlags::Flag flag)
{
    setFlagState (flag, false);
}

// setFlag, unsetFlag and setSyncEnabled all come through here. The member changes before the write
// because writeFlagsToDatabase sends the member, and the comparison spares repeated calls a
// database write.
void CloudItemSharedObject::setFlagState (int bit, bool state)
{
    if (flags.test (bit) == state) // throws for a bit number above 63, before anything changes
        return;
    flags.set (bit, state);
    writeFlagsToDatabase();
}

void CloudItemSharedObject::setFlags (CloudItemFlags newFlags)
{
    if (newFlags == flags)
        return;
    flags = newFlags;
    writeFlagsToDatabase();
}

void CloudItemSharedObject::deferHashAndScan()
{
    flags.deferAnalysis();
    writeFlagsToDatabase();
}

//==============================================================================
juce::var CloudItemSharedObject::getAttribute (const juce::Identifier& attribute) const
{
    return database != nullptr ? database->getAttribute (rowId, attribute) : juce::var (juce::String());
}

void CloudItemSharedObject::setAttribute (const juce::Identifier& attribute, const juce::var& value)
{
    if (database == nullptr)
        return;
    database->setAttribute (database->getDatabase(), rowId, attribute, value);
    // Announced after the store, so a listener that reads the attribute back at once asks for it
    // after the write.
    announce (CloudItemNotifier::dataChanged);
}

void CloudItemSharedObject::removeAttribute (const juce::Identifier& attribute)
{
    if (database != nullptr)
        database->removeAttribute (rowId, uuid, attribute);
}

std::map<juce::String, juce::var> CloudItemSharedObject::getAllAttributes() const
{
    return database != nullptr ? database->getAllItemAttributes (rowId) : std::map<juce::String, juce::var>();
}

bool CloudItemSharedObject::addTag (const juce::Uuid& tag)
{
    return database != nullptr && database->assignTag (rowId, uuid, tag, isDirectory);
}

bool CloudItemSharedObject::removeTag (const juce::Uuid& tag)
{
    return database != nullptr && database->unassignTag (rowId, uuid, tag, isDirectory);
}

std::vector<juce::Uuid> CloudItemSharedObject::getSelectedTagIds() const
{
    return database != nullptr ? database->getTagIdsForItem (rowId) : std::vector<juce::Uuid>();
}

// Looks the row up by uuid and leaves the cached bpm field untouched, so the two can differ after
// another record changed the tempo.
double CloudItemSharedObject::getBpm() const
{
    return database != nullptr ? database->loadItemRecord (uuid).bpm : 0.0;
}

void CloudItemSharedObject::setBpm (double tempo)
{
    bpm = tempo;
    if (database != nullptr) [[maybe_unused]]
        auto written = database->updateItemBpm (uuid, tempo);
}

bool CloudItemSharedObject::setFilename (const juce::String& newName)
{
    if (database == nullptr || ! database->updateItemName (uuid, newName))
        return false;
    name = newName;
    return true;
}

bool CloudItemSharedObject::setParentUuid (const juce::Uuid& newParent)
{
    if (database == nullptr || ! database->moveItem (uuid, name, newParent))
        return false;
    parentUuid = newParent;
    return true;
}

int CloudItemSharedObject::getNumChildren() const
{
    return database != nullptr ? database->getDirectChildCount (uuid) : 0;
}

int CloudItemSharedObject::getNumChildrenIgnoringFolders() const
{
    return database != nullptr ? database->getDirectFileCount (uuid) : 0;
}

// Names the item by the record's uuid, so an announcement has to be made before that uuid is
// nulled.
void CloudItemSharedObject::announce (juce::uint32 changeFlags) const
{
    if (database != nullptr)
        database->getNotifier().cloudItemWasModified (uuid, changeFlags);
}
