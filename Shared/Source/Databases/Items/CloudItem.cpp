/*
 * Forwards reads and writes on a lightweight item handle to the record it shares with its copies,
 * and queries the item database for what the record does not answer itself. A handle without a
 * record is normal, so the methods test for one before using it and otherwise return a neutral
 * value or do nothing. The tempo travels through the attribute calls but is a field of the record,
 * so getters and setters divert that one name before the general attribute path. Flag changes are
 * worked out on a copy of the word and handed over whole, and child listings run SQL keyed on the
 * parent's uuid.
 */
#include "Databases/Items/CloudItem.h"

#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"
#include "SvAttribs.h"
#include "Tags/TagCountMap.h"

#include <algorithm>

namespace
{
// Seven days are 604,800,000 ms; the LL suffix makes the whole product 64-bit.
constexpr juce::int64 recentPurchaseMs = 7LL * 24 * 60 * 60 * 1000;

// Ends in its WHERE condition because childrenSql() appends further AND terms to it, as it does to
// the uuid query below.
const juce::String childRowIdsSql{"SELECT rowId FROM CLOUDITEMS WHERE parentuuid=?"};
const juce::String childUuidsSql{"SELECT itemuuid FROM CLOUDITEMS WHERE parentuuid=?"};
// The inner joins leave out children without tags and assignments whose tag has no TagIdMap row,
// so a tag that no child carries is absent rather than counted as 0. The named parameter is the
// only one, so it is bound as number 1.
const juce::String childTagCountsSql{
    "SELECT taguuid, COUNT(taguuid) FROM AssignedTags INNER JOIN CLOUDITEMS ON AssignedTags.itemrowid = "
    "CLOUDITEMS.rowid INNER JOIN TagIdMap ON TagIdMap.tagid = AssignedTags.tagid WHERE CLOUDITEMS.parentuuid = "
    ":parentFolder GROUP BY TagIdMap.taguuid"};

// Decides which attribute texts are stored as 64-bit integers. A name missing here and in
// isRealKind() is stored as text.
bool isIntegerKind (const juce::Identifier& name)
{
    return name == SvAttribs::fileSize || name == SvAttribs::swing || name == SvAttribs::sampleRate ||
           name == SvAttribs::numChannels || name == SvAttribs::jhShift;
}

bool isRealKind (const juce::Identifier& name)
{
    return name == SvAttribs::rhythmicDensity || name == SvAttribs::duration || name == SvAttribs::jhDistance;
}

/** A child listing's query for the kinds of child asked for. */
juce::String childrenSql (const juce::String& sql, CloudItem::FileType type)
{
    if (type == CloudItem::files)
        return sql + " AND isDirectory=0";
    if (type == CloudItem::folders)
        return sql + " AND isDirectory=1";
    // Asking for both kinds adds no condition, so the parent alone selects the rows.
    return sql;
}

// Gives stored text its type, so "44100" for the sample rate becomes the integer 44100 and "1.5"
// for the duration the number 1.5. Text that does not start with a number becomes 0 for these
// kinds.
juce::var valueOfKind (const juce::Identifier& name, const juce::String& text)
{
    if (isIntegerKind (name))
        return text.getLargeIntValue();
    if (isRealKind (name))
        return text.getDoubleValue();
    return text;
}
} // namespace

CloudItem::CloudItem (LocalSampleDatabase* database, const CloudItemPreloadedData& row)
    : shared (CloudItemSharedObject::createFromPreloadedData (database, row))
{
}

CloudItem::CloudItem (LocalSampleDatabase* database, const juce::Uuid& uuid)
    : shared (CloudItemSharedObject::loadFromDatabase (database, uuid))
{
}

CloudItem::CloudItem (LocalSampleDatabase* database, juce::int64 rowId)
    : shared (CloudItemSharedObject::loadFromDatabase (database, rowId))
{
}

bool operator== (const CloudItem& a, const CloudItem& b) noexcept
{
    // Covers copies of one handle and also two empty handles, whose pointers are both null.
    if (a.shared == b.shared)
        return true;
    if (a.shared == nullptr || b.shared == nullptr)
        return false;
    // Two records loaded separately for one item are equal by uuid. The database is not compared,
    // so the same uuid held by two databases counts as equal.
    return a.shared->uuid == b.shared->uuid;
}

bool CloudItem::isUserLibraryItem() const noexcept
{
    return shared != nullptr && shared->database != nullptr && shared->database->isUserLibraryDatabase();
}

bool CloudItem::isRoot() const noexcept
{
    return shared != nullptr && shared->uuid == LocalSampleDatabase::rootDirUuid;
}

CloudItem CloudItem::getParent() const
{
    // Loads the parent by uuid. If no row has that uuid, the result is an invalid handle that
    // still has its database.
    return shared != nullptr ? CloudItem (shared->database, shared->parentUuid) : CloudItem();
}

void CloudItem::refreshFromDatabase()
{
    if (shared != nullptr)
        shared->refreshFromDatabase();
}

void CloudItem::replaceWithPreloadedData (const CloudItemPreloadedData& row)
{
    jassert (shared != nullptr);
    // The assertion stops debug builds only; this test keeps a release build from dereferencing a
    // null record.
    if (shared != nullptr)
        shared->replaceWithPreloadedData (row);
}

//==============================================================================
juce::String CloudItem::getAttribute (const juce::Identifier& name) const
{
    if (shared == nullptr)
        return {};
    if (name == SvAttribs::bpm)
        return juce::String (shared->getBpm());
    return shared->getAttribute (name).toString();
}

int CloudItem::getIntAttribute (const juce::Identifier& name) const
{
    if (shared == nullptr)
        return 0;
    // The cast drops the fraction, so a tempo of 92.5 reads as 92; getDoubleAttribute() keeps it.
    if (name == SvAttribs::bpm)
        return (int) shared->getBpm();
    return (int) shared->getAttribute (name);
}

double CloudItem::getDoubleAttribute (const juce::Identifier& name) const
{
    if (shared == nullptr)
        return 0.0;
    if (name == SvAttribs::bpm)
        return shared->getBpm();
    return (double) shared->getAttribute (name);
}

bool CloudItem::hasAttribute (const juce::Identifier& name) const
{
    // Asks for presence, not value, which lets callers tell a stored 0 or empty text from an
    // attribute that is not there.
    return shared != nullptr && shared->database != nullptr && shared->database->hasAttribute (shared->rowId, name);
}

std::map<juce::String, juce::var> CloudItem::getAllAttributes() const
{
    return shared != nullptr ? shared->getAllAttributes() : std::map<juce::String, juce::var>();
}

juce::String CloudItem::getSHA256() const
{
    return getAttribute (SvAttribs::sha256);
}

juce::int64 CloudItem::getSize() const
{
    // Converts straight to 64 bits. Going through getIntAttribute() would spoil sizes above
    // 2,147,483,647 bytes.
    return shared != nullptr ? (juce::int64) shared->getAttribute (SvAttribs::fileSize) : 0;
}

juce::String CloudItem::getUserContentDisplayName() const
{
    if (shared == nullptr)
        return {};
    // The flag alone decides which name is shown, so it must change together with the attribute,
    // as setDisplayName() does.
    return shared->flags.test (CloudItemFlags::DISPLAY_NAME) ? getAttribute (SvAttribs::displayName) : shared->name;
}

bool CloudItem::isRecentlyPurchased() const
{
    if (shared == nullptr)
        return false;
    const auto added = (juce::int64) shared->getAttribute (SvAttribs::addedDate);
    // Exactly seven days is no longer recent. A date in the future gives a negative difference and
    // therefore counts as recent.
    return juce::Time::currentTimeMillis() - added < recentPurchaseMs;
}

void CloudItem::setAttribute (const juce::Identifier& name, const juce::String& text)
{
    // The tempo goes through setDoubleAttribute() so that its rule against setting one on a folder
    // holds for text too; setIntAttribute() does the same.
    if (name == SvAttribs::bpm)
        setDoubleAttribute (name, text.getDoubleValue());
    else if (shared != nullptr)
        shared->setAttribute (name, valueOfKind (name, text));
}

void CloudItem::setIntAttribute (const juce::Identifier& name, long long value)
{
    if (name == SvAttribs::bpm)
        setDoubleAttribute (name, (double) value);
    else if (shared != nullptr)
        shared->setAttribute (name, (juce::int64) value);
}

void CloudItem::setDoubleAttribute (const juce::Identifier& name, double value)
{
    if (shared == nullptr)
        return;
    if (name != SvAttribs::bpm)
        shared->setAttribute (name, value);
    else if (! shared->isDirectory)
        shared->setBpm (value);
}

void CloudItem::removeAttribute (const juce::Identifier& name)
{
    jassert (isValid());
    if (shared == nullptr)
        return;
    // The tempo is a field of the row, not a stored attribute, so it is reset instead of deleted.
    if (name == SvAttribs::bpm)
        shared->setBpm (0.0);
    else
        shared->removeAttribute (name);
}

void CloudItem::setDisplayName (const juce::String& displayName)
{
    if (shared == nullptr)
        return;

    // Flag and attribute are cleared together; with the flag left on, getUserContentDisplayName()
    // would look for a name that is gone.
    if (displayName.isEmpty())
    {
        shared->unsetFlag (CloudItemFlags::DISPLAY_NAME);
        shared->removeAttribute (SvAttribs::displayName);
        return;
    }
    shared->setFlag (CloudItemFlags::DISPLAY_NAME);
    shared->setAttribute (SvAttribs::displayName, displayName.trim());
}

//==============================================================================
std::vector<juce::Uuid> CloudItem::getSelectedTagIds() const
{
    return shared != nullptr ? shared->getSelectedTagIds() : std::vector<juce::Uuid>();
}

bool CloudItem::setTag (const juce::Uuid& tag)
{
    jassert (isValid());
    return shared != nullptr && shared->addTag (tag);
}

bool CloudItem::removeTag (const juce::Uuid& tag)
{
    jassert (isValid());
    return shared != nullptr && shared->removeTag (tag);
}

void CloudItem::setSelectedTags (const std::vector<juce::Uuid>& tags)
{
    jassert (shared != nullptr);
    if (shared == nullptr)
        return;
    // Every old tag goes first, so a tag in both the old and the new list is removed and assigned
    // again. applyTags() writes only the differences.
    for (const auto& tag : shared->getSelectedTagIds())
        shared->removeTag (tag);
    for (const auto& tag : tags)
        shared->addTag (tag);
}

void CloudItem::applyTags (const std::set<juce::Uuid>& tagsToAdd, const std::set<juce::Uuid>& tagsToRemove)
{
    jassert (shared != nullptr);
    if (shared == nullptr)
        return;

    // Both loops work from this copy taken before any change. With tags A and B, adding B and C
    // and removing A and B takes A off, keeps B because adding wins, and assigns C.
    const auto current = shared->getSelectedTagIds();
    for (const auto& tag : current)
        if (tagsToRemove.count (tag) > 0 && tagsToAdd.count (tag) == 0)
            shared->removeTag (tag);

    // The copy is still right here: a tag removed above is by its condition not among those to
    // add, so none is skipped by mistake.
    for (const auto& tag : tagsToAdd)
        if (std::find (current.begin(), current.end(), tag) == current.end())
            shared->addTag (tag);
}

//==============================================================================
void CloudItem::setFlags (CloudItemFlags flags)
{
    if (shared != nullptr)
        shared->setFlags (flags);
}

void CloudItem::setFlagState (int bit, bool state)
{
    if (shared != nullptr)
        shared->setFlagState (bit, state);
}

void CloudItem::updateFlags (CloudItemFlags bitsToSet, CloudItemFlags bitsToClear)
{
    // Clears first and sets second, so a bit in both arguments ends up set. Word 0110 with 0001 to
    // set and 0011 to clear becomes 0100, then 0101. The result goes out as one change.
    if (shared != nullptr)
        shared->setFlags (bitsToSet.toUInt64() | (shared->flags.toUInt64() & ~bitsToClear.toUInt64()));
}

bool CloudItem::isFlagSet (int bit) const
{
    return shared != nullptr && shared->flags.test (bit);
}

void CloudItem::deferAnalyseAndHash()
{
    if (shared != nullptr)
        shared->deferHashAndScan();
}

void CloudItem::setRequiresReHash()
{
    if (shared == nullptr)
        return;
    // Works on a copy and passes it to setFlags(), because changing the record's word directly
    // would bypass the write to the database.
    auto flags = shared->flags;
    flags.requireReHash();
    shared->setFlags (flags);
}

void CloudItem::clearAnalysisFlags (bool unloadable)
{
    if (shared == nullptr)
        return;
    CloudItemFlags flags = shared->flags.toUInt64() & ~CloudItemFlags::analysisAndUnloadableFlags;
    // Set from the argument after the mask has been applied; the other way round the mask would
    // take the bit off again.
    flags.set (CloudItemFlags::UNLOADABLE, unloadable);
    shared->setFlags (flags);
}

void CloudItem::setHashed (const juce::String& sha256, long long modificationTime, bool clearHashRequest)
{
    if (shared == nullptr)
        return;
    // hasBeenModified() compares the file's time with this value, so it must be the time of the
    // content that was hashed, not the time of this call.
    shared->setAttribute (SvAttribs::lastModifiedDate, (juce::int64) modificationTime);
    // The test avoids a flag write when no hash was requested.
    if (clearHashRequest && shared->flags.test (CloudItemFlags::ANALYSE_HASH))
        shared->unsetFlag (CloudItemFlags::ANALYSE_HASH);
    shared->setAttribute (SvAttribs::sha256, sha256);
}

void CloudItem::setDownloadStatus (int status)
{
    if (shared == nullptr)
        return;
    auto flags = shared->flags;
    flags.setDownloadStatus (status);
    // An unchanged status causes neither a write nor a notification, so refreshing repeatedly is
    // quiet.
    if (flags == shared->flags)
        return;
    shared->setFlags (flags);
    // Announced after the flags are stored, so that a listener reading the item finds the new
    // status.
    shared->announce (CloudItemNotifier::dataChanged);
}

void CloudItem::refreshDownloadStatus()
{
    const auto path = getLocalFile();
    // An item with no known local path counts as not downloaded, without a look at the disk.
    setDownloadStatus (path.isNotEmpty() && Sv::FileStatus::of (juce::File (path)).existsAsFile() ? CloudItemFlags::downloaded
                                                                             : CloudItemFlags::notDownloaded);
}

//==============================================================================
juce::String CloudItem::getLocalFile() const
{
    if (shared == nullptr || shared->database == nullptr)
        return {};
    return shared->database->getDirectoryInformationCache().getLocalPath (*this);
}

juce::String CloudItem::getLocalFileForAnalysis() const
{
    if (shared == nullptr)
        return {};

    // Until the upload is done the content is read from the donor file. If that attribute is
    // missing, a warning is raised and the local path is returned after all, which may be empty.
    if (shared->flags.test (CloudItemFlags::AWAITING_UPLOAD))
    {
        if (hasAttribute (SvAttribs::donorFile))
            return getAttribute (SvAttribs::donorFile);
        SvError ("Cloud item marked as awaiting cloud storage but has no donor file attribute", __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .withUuid (shared->uuid)
            .withFilename (getLocalFile())
            .raise();
    }
    return getLocalFile();
}

juce::String CloudItem::getFullPath() const
{
    if (shared == nullptr || shared->database == nullptr)
        return {};
    return shared->database->getDirectoryInformationCache().getInternalPath (*this, true);
}

bool CloudItem::hasBeenModified (const juce::File& file) const
{
    // A default juce::File has an empty path and stands for the item's own local file. When that
    // is unknown too, there is nothing to compare and the answer is false.
    const auto path = file.getFullPathName().isNotEmpty() ? file.getFullPathName() : getLocalFile();
    if (path.isEmpty())
        return false;
    if (shared == nullptr)
        return false;
    // Any other time, not only a later one: a file saved over by a rename keeps the time of the
    // file that replaced it, which may be older. A size that differs is a change whatever the times say.
    const auto status = Sv::FileStatus::of (juce::File (path));
    if (status.modifiedMs != (juce::int64) shared->getAttribute (SvAttribs::lastModifiedDate))
        return true;
    // Sizes are compared only where one is stored; otherwise an unchanged file could differ from
    // whatever a missing value converts to.
    return hasAttribute (SvAttribs::fileSize) && status.size != getSize();
}

bool CloudItem::isUserContentRootOnline() const
{
    if (shared == nullptr)
        return false;
    // Only user content can be offline, so anything else is answered without asking about its
    // ancestors.
    if (! shared->flags.test (CloudItemFlags::USER_CONTENT) || shared->database == nullptr ||
        shared->database->isAllUserContentOnline())
        return true;
    if (shared->uuid.isNull())
        return false;
    return shared->database->isAncestorOnline (*this);
}

//==============================================================================
std::vector<juce::int64> CloudItem::getAllChildRowIds (FileType type) const
{
    std::vector<juce::int64> rowIds;
    if (shared == nullptr || shared->database == nullptr)
        return rowIds;

    SqlScopedStatement select (shared->database->getDatabase(), childrenSql (childRowIdsSql, type));
    select->bind (1, shared->uuid);
    // Ends on a failed step as well as after the last row, so a failure midway returns the rows
    // read so far. Parameters count from 1, columns from 0.
    while (select->step() && ! select->isDone())
        rowIds.push_back (select->getColumnInt64 (0));
    return rowIds;
}

std::vector<juce::Uuid> CloudItem::getAllChildrenUuids (FileType type, bool includeHidden) const
{
    std::vector<juce::Uuid> uuids;
    if (shared == nullptr || shared->database == nullptr || ! shared->isDirectory)
        return uuids;

    auto sql = childrenSql (childUuidsSql, type);
    // In SQLite & binds tighter than NOT, so this reads NOT (syncflag & bit). If the bit were 8, a
    // word of 12 would give 8 and be dropped, while 4 would give 0 and be kept.
    if (! includeHidden)
        sql << " AND NOT syncflag&" << juce::String ((juce::int64) CloudItemFlags::bit (CloudItemFlags::HIDDEN));

    SqlScopedStatement select (shared->database->getDatabase(), sql);
    select->bind (1, shared->uuid);
    while (select->step() && ! select->isDone())
        uuids.push_back (select->getColumnUuid (0));
    return uuids;
}

std::vector<CloudItem> CloudItem::getAllChildren (FileType type) const
{
    std::vector<CloudItem> children;
    // An empty handle yields no row ids, so the record is not dereferenced in the loop. The ids
    // are collected before the children are loaded, each by its own read.
    for (const auto rowId : getAllChildRowIds (type))
        children.emplace_back (shared->database, rowId);
    return children;
}

int CloudItem::getNumChildren() const
{
    return shared != nullptr ? shared->getNumChildren() : 0;
}

int CloudItem::getNumChildrenIgnoringDirectories() const
{
    return shared != nullptr ? shared->getNumChildrenIgnoringFolders() : 0;
}

int CloudItem::getNumTotalChildren() const
{
    return shared != nullptr && shared->database != nullptr ? shared->database->getAggregateTotalChildren (shared->uuid)
                                                            : 0;
}

svsdk::TagCountMap CloudItem::computeTagCountMap() const
{
    svsdk::TagCountMap counts;
    if (shared == nullptr || shared->database == nullptr || ! shared->isDirectory)
        return counts;

    SqlScopedStatement select (shared->database->getDatabase(), childTagCountsSql);
    select->bind (1, shared->uuid);
    // Each row is one tag with its count: if two of three children carry a tag, its entry is 2.
    while (select->step() && ! select->isDone())
        counts[select->getColumnUuid (0)] = select->getColumnInt (1);
    return counts;
}

juce::String CloudItem::getMangledName() const
{
    const auto dashed = getUuid().toDashedString();
    // Takes the 12 hex digits after the last dash, so "Drums" with a uuid ending in -456789abcdef
    // gives "Drums (456789abcdef)". This tells apart folders of the same name.
    return getFileName() + " (" + dashed.fromLastOccurrenceOf ("-", false, false) + ")";
}
