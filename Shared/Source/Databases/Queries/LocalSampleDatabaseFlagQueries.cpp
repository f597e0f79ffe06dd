// The selections, counts and setters of LocalSampleDatabase that work on the flag word and on
// attributes directly in SQL, for the user-content services that drive analysis.
#include "Databases/LocalSampleDatabase.h"

#include "Databases/CloudItemNotifier.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "SvAttribs.h"

#include <optional>

namespace
{
// The test holds when at least one of the given bits is set, not only when all are: for flag 6, a
// word of 2 matches and a word of 8 does not. A flag of 0 matches nothing.
const juce::String itemsWithFlagSql{"select itemuuid from CLOUDITEMS where syncFlag & :flag"};
// In SQLite "&" binds tighter than "not", so this reads not (syncFlag & :notFlag). With flag 6 and
// notFlag 8, a word of 2 is taken and a word of 10 is refused. Named parameters are numbered by
// first appearance, so the bind calls depend on their order in the text.
const juce::String itemsWithFlagWithoutOtherSql{
    "select itemuuid from CLOUDITEMS where syncFlag & :flag and not syncFlag & :notFlag "};
const juce::String itemsWithoutFlagsSql{"select itemuuid from CLOUDITEMS where (syncFlag & :flag) = 0"};
const juce::String itemsWithAttributeSql{
    "select CloudItems.itemuuid from AssignedAttributes Inner Join CloudItems on AssignedAttributes.itemRowId = "
    "CloudItems.rowId where attributeId = ? "};
// Gives row ids rather than uuids, which spares the join with CLOUDITEMS.
const juce::String itemsWithAttributeValueSql{"select itemRowId from AssignedAttributes where attributeId=? and value=?"};
// The table is joined with itself: the second copy supplies the parent's name. Only the direct
// parent counts, and folders that share the name in different places all contribute.
const juce::String itemsWithNameInFolderSql{
    "select clouditems.itemuuid from clouditems Inner Join cloudItems as parItems on CLOUDITEMS.parentuuid = "
    "parItems.itemuuid where CLOUDITEMS.name = :fileName and parItems.name = :folderName"};
// The left join keeps files that have no audio_attributes row, and coalesce gives them version 0,
// so they qualify for any version above 0. The comparison is strict: a file already at the
// requested version is left out.
const juce::String needingReanalysisSql{
    "SELECT itemuuid FROM clouditems LEFT JOIN audio_attributes ON audio_attributes.item_row_id = CLOUDITEMS.rowid "
    "where syncFlag & :userContentFlag and not (syncFlag & :analysisFlag) and isDirectory = 0 AND "
    "coalesce(audio_attributes.analysisVersion, 0) < :anaysisVersion "};
// The attribute id is tested in the ON clause so that files without a fingerprint row survive the
// join with a NULL value; in the WHERE clause the test would drop them. A missing, NULL or empty
// value counts as no hash. SQLite sorts NULL first, so those files come before the ones with an
// empty text. The two flag bits are written into the text as decimal numbers, which leaves the
// fingerprint id as the sole parameter.
const juce::String needingHashSql{
    "select clouditems.itemuuid from CLOUDITEMS LEFT Join AssignedAttributes on CLOUDITEMS.rowid == "
    "AssignedAttributes.itemRowId and AssignedAttributes.attributeID = :fingerprint where CLOUDITEMS.isDirectory = "
    "0 AND CLOUDITEMS.syncFlag &" +
    juce::String ((juce::int64) CloudItemFlags::bit (CloudItemFlags::USER_CONTENT)) +
    " And NOT CLOUDITEMS.syncFlag &" + juce::String ((juce::int64) CloudItemFlags::bit (CloudItemFlags::ANALYSE_HASH)) +
    " and coalesce(AssignedAttributes.value, '') = '' order by value"};

const juce::String countWithFlagsSql{"select count(itemuuid) from CLOUDITEMS where syncFlag & :flag "};
const juce::String countWithFlagsOfTypeSql{
    "select count(itemuuid) from CLOUDITEMS where syncFlag & :flag AND isdirectory = :isdir"};
// Counts the rows that have none of the given bits; a flag of 0 therefore counts them all. As in
// the other counts of itemuuid, a row whose uuid is NULL is left out.
const juce::String countWithoutFlagsSql{"select count(itemuuid) from CLOUDITEMS where NOT syncFlag & :flag "};
const juce::String countWithoutFlagsOfTypeSql{
    "select count(itemuuid) from CLOUDITEMS where NOT syncFlag & :flag AND isdirectory = :isdir"};
const juce::String countAllSql{"select count(itemuuid) from CLOUDITEMS"};
const juce::String countAllOfTypeSql{"select count(itemuuid) from CLOUDITEMS where isdirectory = :isdir"};
// The inner join leaves out assignments whose item no longer exists, and count(value) skips NULL
// values.
const juce::String countWithAttributeSql{
    "select count(AssignedAttributes.value) from CLOUDITEMS inner join AssignedAttributes on CLOUDITEMS.rowid = "
    "AssignedAttributes.itemrowid where AssignedAttributes.attributeid=:attributeid"};
const juce::String sumAttributeSql{
    "select sum(AssignedAttributes.value) from CLOUDITEMS inner join AssignedAttributes on CLOUDITEMS.rowid = "
    "AssignedAttributes.itemrowid where CLOUDITEMS.syncFlag & :flag and AssignedAttributes.attributeid=:attribid"};
// Goes at the end of the sum statement, so its parameter becomes number 3 and the first two keep
// their places.
const juce::String ofTypeCondition{" AND CLOUDITEMS.isdirectory = :isdir"};

const juce::String addAnalysisFlagsSql{"UPDATE clouditems SET syncFlag=syncFlag | :newFlag WHERE itemuuid=:uuid"};
const juce::String clearAnalysisFlagsSql{"update clouditems set syncFlag=(syncFlag & :mask) where itemuuid=:uuid"};
// Clearing and setting happen in one statement, so no reader sees the word between the two. If the
// analysis bits were 12, a word of 9 with a request of 4 would become (9 & ~12) | 4 = 5: bit 1
// stays, 8 goes, 4 comes.
const juce::String setAnalysisFlagsSql{
    "UPDATE clouditems SET syncFlag=(syncFlag & :mask) | :newFlag WHERE itemuuid=:uuid"};
// The first column identifies the row for the update; the others only feed the description,
// showing in which type and length the uuid was really stored.
const juce::String unloadableRowsSql{
    "SELECT rowid, typeof(itemuuid), length(CAST(itemuuid AS BLOB)), syncFlag, name FROM CLOUDITEMS WHERE "
    "CAST(itemuuid AS BLOB) = ?"};
// The positional parameters are the bits to clear, the bits to set and the row id. The row id is
// used because a comparison with the uuid could miss a row that stores it as another type.
const juce::String markUnloadableSql{"UPDATE CLOUDITEMS SET syncFlag = (syncFlag & ~?) | ? WHERE rowid = ?"};
// In SQLite "-" binds tighter than "|", so the old bits go first and the new ones are added after.
// Subtracting only the bits that are present acts as a clear: a word of 13 with old 5 and new 2
// gives 13 - 5 = 8, then 10. A bit named in both words ends up set.
const juce::String updateChildrenFlagsSql{
    "update CLOUDITEMS set syncFlag = syncFlag - (syncFlag & :oldflags) | :newflags where parentuuid = :parent"};

// Has a one for every bit outside the analysis set, so an "&" with it keeps those bits of the word
// as they are.
constexpr juce::int64 keepAllButAnalysisMask = (juce::int64) ~CloudItemFlags::analysisFlags;

// SQLite integers are signed 64-bit, so the flag word is bound in that form.
juce::int64 asColumn (CloudItemFlags flags)
{
    return flags.toInt64();
}

/** Takes rows while the counter allows: 0 takes nothing, a negative limit never runs out. */
struct RowLimit
{
    explicit RowLimit (int maxCount) : remaining (maxCount) {}

    // A limit of 2 answers true, true, false. A limit of -1 goes on to -2 and -3, moving away from
    // the 0 that stops the loop, which is why callers pass -1 for no limit.
    bool takeOne()
    {
        if (remaining == 0)
            return false;
        --remaining;
        return true;
    }

    int remaining;
};

// The limit is asked before the step, so no row is fetched only to be dropped. A failing step ends
// the loop like the last row does, and the uuids read until then are returned.
std::vector<juce::Uuid> collectUuids (SqlStatement& select, int maxCount)
{
    std::vector<juce::Uuid> uuids;
    RowLimit limit (maxCount);
    while (limit.takeOne() && select.step() && ! select.isDone())
        uuids.push_back (select.getColumnUuid (0));
    return uuids;
}

/** Every uuid of the first column; empty as soon as the thread (when given) is asked to exit. */
std::vector<juce::Uuid> collectUuidsUnlessInterrupted (SqlStatement& select, int maxCount, juce::Thread* thread)
{
    std::vector<juce::Uuid> uuids;
    RowLimit limit (maxCount);
    while (limit.takeOne() && select.step() && ! select.isDone())
    {
        uuids.push_back (select.getColumnUuid (0));
        // The partial list is thrown away, so a caller that gets an empty result must look at its
        // thread to tell an interruption from no matches. The check follows each row, so a long
        // wait for the first row is not cut short.
        if (thread != nullptr && thread->threadShouldExit())
            return {};
    }
    return uuids;
}

/** The first column of the first row as a 64-bit integer; 0 without a row. */
juce::int64 readInt64 (SqlStatement& select)
{
    return select.step() && ! select.isDone() ? select.getColumnInt64 (0) : 0;
}

// Any other type value means no restriction, and the statement without the folder condition is
// used.
bool hasTypeCondition (CloudItem::FileType type)
{
    return type == CloudItem::folders || type == CloudItem::files;
}

// Meaningful only after hasTypeCondition has said yes; otherwise 0 would be taken to mean files.
int isDirectoryValue (CloudItem::FileType type)
{
    return type == CloudItem::folders ? 1 : 0;
}

/** A count by one of two statements: without, or with the folder condition as its last
    parameter; the flag word, when given, is the first. */
juce::int64 countOfType (const SqliteDB& database, const juce::String& anyTypeSql, const juce::String& oneTypeSql,
                         std::optional<CloudItemFlags> flags, CloudItem::FileType type)
{
    const bool oneType = hasTypeCondition (type);
    SqlScopedStatement select (database, oneType ? oneTypeSql : anyTypeSql);
    // The number moves with what is bound: with flags they take 1 and the folder condition 2,
    // without flags the folder condition takes 1.
    int parameter = 1;
    if (flags)
        select->bind (parameter++, asColumn (*flags));
    if (oneType)
        select->bind (parameter, isDirectoryValue (type));
    return readInt64 (*select);
}

/** A LIKE pattern matching names that end in "." and the extension, the extension taken
    literally: its quotes cannot end the text and its "%", "_" and "\" match only themselves. */
juce::String endsWithExtensionPattern (const juce::String& extension)
{
    // The backslash is replaced first; done later, it would double the ones added for "%" and "_".
    // The extension "a_b" becomes "%.a\_b". The pattern works only together with the escape clause
    // in the query, and LIKE ignores the case of ASCII letters, so "wav" also finds "KICK.WAV".
    return "%." + extension.replace ("\\", "\\\\").replace ("%", "\\%").replace ("_", "\\_");
}
} // namespace

//==============================================================================
std::vector<juce::Uuid> LocalSampleDatabase::getItemsWithFlag (CloudItemFlags flags, int maxCount) const
{
    // A row matches with any one of the given flags, and the limit follows RowLimit: 0 gives an
    // empty list, a negative value gives all matches.
    SqlScopedStatement select (database, itemsWithFlagSql);
    select->bind (1, asColumn (flags));
    return collectUuids (*select, maxCount);
}

std::vector<juce::Uuid> LocalSampleDatabase::getItemsWithFlagButWithoutOtherFlag (CloudItemFlags flags,
                                                                                  CloudItemFlags notFlags,
                                                                                  int maxCount) const
{
    SqlScopedStatement select (database, itemsWithFlagWithoutOtherSql);
    select->bind (1, asColumn (flags));
    select->bind (2, asColumn (notFlags));
    return collectUuids (*select, maxCount);
}

void LocalSampleDatabase::visitAllItemsWithoutFlags (CloudItemFlags flags, juce::File::TypesOfFileToFind types,
                                                     const std::function<void (const juce::Uuid&)>& visitor,
                                                     const std::function<bool()>& shouldStop) const
{
    // A copy, because the condition is appended to it and the shared constant must stay unchanged.
    // When both files and folders are asked for, nothing is appended.
    auto sql = itemsWithoutFlagsSql;
    if (types == juce::File::findFiles)
        sql << " AND isDirectory = 0";
    else if (types == juce::File::findDirectories)
        sql << " AND isDirectory = 1";

    SqlScopedStatement select (database, sql);
    select->bind (1, asColumn (flags));
    while (select->step() && ! select->isDone())
    {
        // Asked before each visit, so a stop request spares the row just fetched. The select stays
        // open while the visitor runs, so a visitor that changes flag words does so under a
        // running query.
        if (shouldStop && shouldStop())
            return;
        visitor (select->getColumnUuid (0));
    }
}

std::vector<juce::Uuid> LocalSampleDatabase::getItemsWithAttribute (const juce::Identifier& name) const
{
    // The false argument goes with a mere lookup by name; a negative id ends the call with an
    // empty list before any SQL is prepared.
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), false);
    if (attributeId < 0)
        return {};

    SqlScopedStatement select (database, itemsWithAttributeSql);
    select->bind (1, attributeId);
    return collectUuids (*select, -1);
}

std::vector<juce::int64> LocalSampleDatabase::getItemsWithAttribute (const juce::Identifier& name,
                                                                     const juce::var& value, int maxCount) const
{
    std::vector<juce::int64> rowIds;
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), false);
    if (attributeId < 0)
        return rowIds;

    SqlScopedStatement select (database, itemsWithAttributeValueSql);
    select->bind (1, attributeId);
    // The value is bound in its text form, so a number such as 3 is looked for as "3".
    select->bind (2, value.toString());
    RowLimit limit (maxCount);
    while (limit.takeOne() && select->step() && ! select->isDone())
        rowIds.push_back (select->getColumnInt64 (0));
    return rowIds;
}

std::vector<juce::Uuid> LocalSampleDatabase::getAllItemsWithNameInFolder (const juce::String& fileName,
                                                                          const juce::String& folderName) const
{
    SqlScopedStatement select (database, itemsWithNameInFolderSql);
    select->bind (1, fileName);
    select->bind (2, folderName);
    return collectUuids (*select, -1);
}

std::vector<juce::Uuid> LocalSampleDatabase::getItemsNeedingReanalysis (double analysisVersion,
                                                                        const juce::StringArray& extensions,
                                                                        int maxCount, juce::Thread* thread) const
{
    // Each extension is a bound pattern, never part of the text.
    auto sql = needingReanalysisSql;
    // Without extensions no name condition is added and files of any name qualify. With two, the
    // text gains "AND ( CLOUDITEMS.name like ? ... OR CLOUDITEMS.name like ? ...)"; the brackets
    // keep the OR from bypassing the flag and version tests.
    if (! extensions.isEmpty())
    {
        juce::StringArray conditions;
        for (int i = 0; i < extensions.size(); ++i)
            conditions.add (" CLOUDITEMS.name like ? escape '\\'");
        sql << "AND (" << conditions.joinIntoString (" OR") << ")";
    }

    SqlScopedStatement select (database, sql);
    select->bind (1, (juce::int64) CloudItemFlags::bit (CloudItemFlags::USER_CONTENT));
    // The mask includes the unloadable flag besides the analysis requests, so files that are
    // already queued or were marked unloadable are not offered again.
    select->bind (2, (juce::int64) CloudItemFlags::analysisAndUnloadableFlags);
    select->bind (3, analysisVersion);
    // The three named parameters hold numbers 1 to 3, so the plain "?" marks continue from 4, in
    // the order of the extensions.
    for (int i = 0; i < extensions.size(); ++i)
        select->bind (4 + i, endsWithExtensionPattern (extensions[i]));
    return collectUuidsUnlessInterrupted (*select, maxCount, thread);
}

std::vector<juce::Uuid> LocalSampleDatabase::getItemsNeedingHash (juce::Thread* thread) const
{
    // The id is needed to tell the fingerprint from other attributes in the join; when it is
    // negative, the result is an empty list.
    const auto fingerprintId = attributeIdMap.getOrCreateId (SvAttribs::sha256.toString(), false);
    if (fingerprintId < 0)
        return {};

    SqlScopedStatement select (database, needingHashSql);
    select->bind (1, fingerprintId);
    return collectUuidsUnlessInterrupted (*select, -1, thread);
}

juce::Array<juce::Identifier> LocalSampleDatabase::getUsedGenericAttributes() const
{
    // The names are taken from the id map and not from the assignments, so this does not check
    // whether an item carries the attribute.
    juce::Array<juce::Identifier> names;
    for (const auto& name : attributeIdMap.getAllNames())
        names.add (name);
    return names;
}

//==============================================================================
juce::int64 LocalSampleDatabase::countItemsWithFlags (CloudItemFlags flags, CloudItem::FileType type) const
{
    return countOfType (database, countWithFlagsSql, countWithFlagsOfTypeSql, flags, type);
}

juce::int64 LocalSampleDatabase::countItemsWithoutFlags (CloudItemFlags flags, CloudItem::FileType type) const
{
    return countOfType (database, countWithoutFlagsSql, countWithoutFlagsOfTypeSql, flags, type);
}

juce::int64 LocalSampleDatabase::countAllItems (CloudItem::FileType type) const
{
    // Passing no flags differs from passing a zero word: nothing is bound for them, and the folder
    // condition becomes the first parameter.
    return countOfType (database, countAllSql, countAllOfTypeSql, std::nullopt, type);
}

juce::int64 LocalSampleDatabase::countItemsWithAttribute (const juce::Identifier& name) const
{
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), false);
    if (attributeId < 0)
        return 0;

    SqlScopedStatement select (database, countWithAttributeSql);
    select->bind (1, attributeId);
    return readInt64 (*select);
}

juce::int64 LocalSampleDatabase::sumAttributeForItemsWithFlag (CloudItemFlags flags, CloudItem::FileType type,
                                                               const juce::Identifier& name) const
{
    const auto attributeId = attributeIdMap.getOrCreateId (name.toString(), false);
    if (attributeId < 0)
        return 0;

    // The type is tested twice, here for the text and below for the third parameter; both must
    // agree, or a parameter stays unbound or is bound to nothing.
    SqlScopedStatement select (database, hasTypeCondition (type) ? sumAttributeSql + ofTypeCondition : sumAttributeSql);
    select->bind (1, asColumn (flags));
    select->bind (2, attributeId);
    if (hasTypeCondition (type))
        select->bind (3, isDirectoryValue (type));
    return readInt64 (*select); // an empty sum is NULL, read as 0
}

//==============================================================================
void LocalSampleDatabase::setAnalysisFlags (const juce::Uuid& uuid, CloudItemFlags flags)
{
    if (uuid.isNull())
        return;
    // Bits outside the analysis set are dropped, so this method cannot alter the rest of the word.
    // Flags that hold only such bits leave a request of 0, and the update then clears the analysis
    // bits like the branch below.
    const auto requests = flags.toUInt64() & CloudItemFlags::analysisFlags;
    if (flags.toUInt64() == 0)
    {
        clearAnalysisFlags (uuid);
        return;
    }

    runStatement (setAnalysisFlagsSql,
                  [&] (SqlStatement& update)
                  {
                      update.bind (1, keepAllButAnalysisMask);
                      update.bind (2, (juce::int64) requests);
                      update.bind (3, uuid);
                  });
    // Sent after the statement has run, so that a listener reading the item in response does not
    // do so ahead of the change.
    notifier.cloudItemWasModified (uuid, CloudItemNotifier::dataChanged);
}

void LocalSampleDatabase::clearAnalysisFlags (const juce::Uuid& uuid)
{
    if (uuid.isNull())
        return;
    runStatement (clearAnalysisFlagsSql,
                  [&] (SqlStatement& update)
                  {
                      update.bind (1, keepAllButAnalysisMask);
                      update.bind (2, uuid);
                  });
    notifier.cloudItemWasModified (uuid, CloudItemNotifier::dataChanged);
}

void LocalSampleDatabase::addAnalysisFlags (const juce::Uuid& uuid, CloudItemFlags flags)
{
    if (uuid.isNull() || flags.toUInt64() == 0)
        return;
    runStatement (addAnalysisFlagsSql,
                  [&] (SqlStatement& update)
                  {
                      // Only analysis bits are added, and those already set stay set; use
                      // setAnalysisFlags to replace them.
                      update.bind (1, (juce::int64) (flags.toUInt64() & CloudItemFlags::analysisFlags));
                      update.bind (2, uuid);
                  });
    notifier.cloudItemWasModified (uuid, CloudItemNotifier::dataChanged);
}

// Works in two passes, first collecting the matching row ids and then updating each one. The
// returned text describes the rows as they were before the change and is empty when no row
// matched. Unlike the three setters above, it sends no notification.
juce::String LocalSampleDatabase::clearAnalysisFlagsOnUnloadableItem (const juce::Uuid& uuid)
{
    if (uuid.isNull())
        return {};

    juce::String description;
    std::vector<juce::int64> rowIds;
    {
        // The blob comparison finds the row even when its uuid was stored as another type.
        SqlScopedStatement select (database, unloadableRowsSql);
        // Inner braces close this select before the updates begin, so the table is not written
        // while it is still being read.
        select->bind (1, uuid);
        while (select->step() && ! select->isDone())
        {
            rowIds.push_back (select->getColumnInt64 (0));
            // One row reads like: rowid 12, uuid stored as text of 36 bytes, flags 5, name
            // "kick.wav"; and further rows follow on the same line.
            description << "rowid " << select->getColumnInt64 (0) << ", uuid stored as " << select->getColumnString (1)
                        << " of " << select->getColumnInt64 (2) << " bytes, flags "
                        << juce::String (select->getColumnInt64 (3)) << ", name \"" << select->getColumnString (4)
                        << "\"; ";
        }
    }

    // More than one row can hold the same bytes, for example once as text and once as a blob, so
    // each is marked by its own row id.
    for (const auto rowId : rowIds)
        runStatement (markUnloadableSql,
                      [rowId] (SqlStatement& update)
                      {
                          update.bind (1, (juce::int64) CloudItemFlags::analysisFlags);
                          update.bind (2, (juce::int64) CloudItemFlags::bit (CloudItemFlags::UNLOADABLE));
                          update.bind (3, rowId);
                      });
    return description.trimEnd();
}

// Reaches direct children only, not deeper levels; with allChildren false, subfolders are left out
// as well. The appended condition has no parameter, so the three bindings fit both texts. No
// notification is sent from here.
void LocalSampleDatabase::updateFlagsForAllChildrenOf (const juce::Uuid& parent, bool allChildren, int newFlags,
                                                       int oldFlags) const
{
    // The words are the low 32 bits: bound unsigned, so bit 31 does not spread into the high half.
    runStatement (allChildren ? updateChildrenFlagsSql : updateChildrenFlagsSql + " AND isdirectory = 0",
                  [&] (SqlStatement& update)
                  {
                      // An int with only bit 31 set is -2147483648; through uint32 it is bound as
                      // 2147483648, one bit. Widened directly, it would also set all 32 upper bits
                      // and clear flags there.
                      update.bind (1, (juce::int64) (juce::uint32) oldFlags);
                      update.bind (2, (juce::int64) (juce::uint32) newFlags);
                      update.bind (3, parent);
                  });
}
