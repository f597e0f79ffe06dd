/*
 * Checks the stored XML form of the actions that create, update and remove a library item, and
 * their type ids, priority and activity text. SetUp fills a small library, each test builds
 * actions from its rows, and expectStoredFormIs compares the serialized action with a literal
 * document. Actions are also read back from their own tree, to show that writer and reader agree
 * on the form.
 */
#include "ServerQueue/ServerQueueActionCreateItem.h"
#include "ServerQueue/ServerQueueActionRemoveItem.h"
#include "ServerQueue/ServerQueueActionUpdateItem.h"

#include "ItemLibraryFixture.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "SvAttribs.h"

#include <gtest/gtest.h>

namespace
{
/** The stored XML text of an action, parsed back, compared with the expected document ("ROOT"
    stands for the library root's uuid). The measured audio attributes every item row carries
    are left out of the comparison; the database's own tests list them. */
void expectStoredFormIs (const ServerQueueAction& action, const char* expectedXml)
{
    // Going through text turns each value into a string, so a numeric type 6 matches type="6" in
    // the expected document.
    const auto stored = juce::parseXML (action.serialize().toXmlString());
    const auto expected =
        juce::parseXML (juce::String (expectedXml).replace ("ROOT", LocalSampleDatabase::rootDirUuid.toDashedString()));
    // A failed ASSERT leaves only this helper, before a null document is used; the calling test
    // goes on.
    ASSERT_NE (stored, nullptr);
    ASSERT_NE (expected, nullptr);
    // Updates and removals have no attr child, so there is nothing to filter.
    if (auto* attr = stored->getChildByName ("attr"))
        for (auto* attrib = attr->getFirstChildElement(); attrib != nullptr;)
        {
            // Fetched first, because removeChildElement deletes the element when its second
            // argument is true.
            auto* next = attrib->getNextElement();
            if (attrib->getStringAttribute ("key").startsWith ("audio_"))
                attr->removeChildElement (attrib, true);
            attrib = next;
        }
    // With false, the order of XML attributes counts, as the order of child elements does anyway.
    // Expected documents must therefore list both in the order they are written.
    EXPECT_TRUE (stored->isEquivalentTo (expected.get(), false)) << "stored:\n"
                                                                 << stored->toString() << "\nexpected:\n"
                                                                 << expected->toString();
}
} // namespace

/** ROOT / Storage / kick.wav (tempo 120, with tags and attributes) and loop.wav (tempo 0). */
class ServerQueueActionsTest : public svtest::ItemLibraryTest
{
protected:
    void SetUp() override
    {
        // Covers all the inserts and attribute writes below and ends with SetUp, before the test
        // body runs.
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem ("Storage", 0, LocalSampleDatabase::rootDirUuid, storage, true,
                             CloudItemFlags::newCloudStorageFolder);
        library->insertItem ("kick.wav", 120, storage, kick, false, CloudItemFlags::newCloudStorageFile);
        library->insertItem ("loop.wav", 0, storage, loop, false, CloudItemFlags::newCloudStorageFile);
        auto file = item (kick);
        // The hash and the donor file come out as sha256 and localFile on the node itself, not as
        // entries of its attr list.
        file.setAttribute (SvAttribs::sha256, "ab12");
        file.setAttribute (SvAttribs::donorFile, "/music/kick.wav");
        // The internal attribute of the set: it must be missing from the stored form, while format
        // and pinned must appear.
        file.setAttribute ("_lastModifiedDate", "123");
        file.setAttribute (SvAttribs::format, "wav");
        file.setAttribute ("pinned", "1");
        // The loop gets no hash and no other attribute, so its sha256 is stored empty.
        item (loop).setAttribute (SvAttribs::donorFile, "/music/loop.wav");
    }

    const juce::Uuid storage{"11111111-2222-3333-4444-555555555555"};
    const juce::Uuid kick{"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"};
    const juce::Uuid loop{"99999999-8888-7777-6666-555555555555"};
    const juce::Uuid tagA{"00000000-0000-0000-0000-00000000000a"};
    const juce::Uuid tagB{"00000000-0000-0000-0000-00000000000b"};
};

TEST_F (ServerQueueActionsTest, aFileCreateCarriesItsServerAttributesTagsAndHashButNoInternalAttribute)
{
    // The tags go in as b, then a, and must be stored that way; sorting them would fail the
    // comparison.
    const ServerQueueActionCreateItem action (item (kick), {tagB, tagA}, *library);
    // The bpm entry comes from the tempo given to insertItem, not from a setAttribute call.
    expectStoredFormIs (action, R"(<n type="6" directory="0" fileName="kick.wav" localFile="/music/kick.wav"
                                      uuid="aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"
                                      parentUuid="11111111-2222-3333-4444-555555555555" sha256="ab12">
                                     <attr>
                                       <attrib key="bpm" value="120"/>
                                       <attrib key="format" value="wav"/>
                                       <attrib key="pinned" value="1"/>
                                     </attr>
                                     <tags>
                                       <uuid value="00000000-0000-0000-0000-00000000000b"/>
                                       <uuid value="00000000-0000-0000-0000-00000000000a"/>
                                     </tags>
                                   </n>)");
}

TEST_F (ServerQueueActionsTest, aFolderAndATempoZeroFileGiveEmptyListsWhereTheyHaveNothing)
{
    // Fields with no value are still written: localFile and sha256 as empty strings, attr and tags
    // as empty elements.
    expectStoredFormIs (ServerQueueActionCreateItem (item (storage), {}, *library),
                        R"(<n type="6" directory="1" fileName="Storage" localFile=""
                              uuid="11111111-2222-3333-4444-555555555555"
                              parentUuid="ROOT" sha256=""><attr/><tags/></n>)");
    // Tempo 0 gives no bpm entry at all, rather than one with the value 0.
    expectStoredFormIs (ServerQueueActionCreateItem (item (loop), {}, *library),
                        R"(<n type="6" directory="0" fileName="loop.wav" localFile="/music/loop.wav"
                              uuid="99999999-8888-7777-6666-555555555555"
                              parentUuid="11111111-2222-3333-4444-555555555555" sha256=""><attr/><tags/></n>)");
}

TEST_F (ServerQueueActionsTest, aStoredCreateReadsBackAsTheSameAction)
{
    const ServerQueueActionCreateItem original (item (kick), {tagA}, *library);
    const auto copy = ServerQueueActionCreateItem::deserialize (*library, original.serialize());
    // Compares whole trees without the helper's filter, so the audio_ attributes must survive the
    // round trip too.
    EXPECT_TRUE (copy->serialize().isEquivalentTo (original.serialize()));
    EXPECT_EQ (copy->getLocalFile(), juce::File ("/music/kick.wav"));

    // A bare node without properties or children must still give an action, with a null uuid and
    // no attributes.
    const auto empty = ServerQueueActionCreateItem::deserialize (*library, juce::ValueTree ("n"));
    EXPECT_FALSE (empty->isDirectory());
    EXPECT_TRUE (empty->getUuid().isNull());
    EXPECT_TRUE (empty->getAttributes().empty());
}

TEST_F (ServerQueueActionsTest, aMoveAndARemovalHaveTheirFixedForms)
{
    ASSERT_TRUE (item (kick).setFileName ("snare.wav"));
    // Built after the rename, so it carries snare.wav; the parent is written too, although it did
    // not change.
    const ServerQueueActionUpdateItem move (item (kick));
    expectStoredFormIs (move, R"(<n type="7" fileName="snare.wav" uuid="aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"
                                    parentUuid="11111111-2222-3333-4444-555555555555"/>)");
    EXPECT_TRUE (
        ServerQueueActionUpdateItem::deserialize (move.serialize())->serialize().isEquivalentTo (move.serialize()));

    const ServerQueueActionRemoveItem removal (*library, kick);
    // The node holds only the uuid. Unlike the other two it stores no type, though getTypeId gives
    // 9.
    expectStoredFormIs (removal, R"(<n uuid="aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"/>)");
    EXPECT_EQ (ServerQueueActionRemoveItem::deserialize (*library, removal.serialize())->getUuid(), kick);
}

TEST_F (ServerQueueActionsTest, theConstantsAndBaseResultsAreFixed)
{
    const ServerQueueActionCreateItem create (item (kick), {}, *library);
    ServerQueueActionUpdateItem move (item (kick));
    const ServerQueueActionRemoveItem removal (*library, kick);

    struct Case
    {
        // A reference, so the calls below reach each action's own overrides; the actions must
        // outlive the table.
        const ServerQueueAction& action;
        int type;
        const char* activity;
    };
    for (const auto& c :
         {Case{create, 6, "Uploading to storage"}, Case{move, 7, "Updating"}, Case{removal, 9, "Updating"}})
    {
        EXPECT_EQ (c.action.getTypeId(), c.type);
        EXPECT_EQ (c.action.getQueuePriority(), 8);
        EXPECT_EQ (c.action.getActivityDescription(), c.activity);
    }

    EXPECT_TRUE (move.cancel());
    auto& api = *reinterpret_cast<GenericApi*> (&move);
    auto& log = *reinterpret_cast<TFileLogger*> (&move);
    EXPECT_EQ (move.run (api, log), 2) << "the base leaves its arguments alone";
}
