// Takes published into the cloud storage's folder chain on the development cloud; the item
// creations are read from the server's recorder.
#include "ServerApi/CoreZezevaruReferencePublisher.h"

#include "CloudApiTestFixture.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "FastSHA256.h"

namespace
{
/** One item creation as the server received it. */
struct Created
{
    // Text exactly as sent: directory is "1" for a folder and "0" for a take, and bpm is empty
    // when no tempo was sent.
    std::string uuid, parent, name, directory, bpm, fingerprint;
};

// Gives each test a signed-in client and a library that knows only the account's cloud storage
// folder. Whatever else a publish needs must come from the library, from the publisher's memo of
// created folders or from new creations on the server.
class CoreZezevaruReferencePublisherTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        signInAsFixtureAccount (api);
        // The memo is static and outlives a test. Without this, a take could be sent to a folder
        // made on an earlier test's server.
        CoreZezevaruReferencePublisher::forgetCreatedFolders();
        const auto result =
            LocalSampleDatabase::create (library, environment.getTemporaryFolder().getChildFile ("local.db"), true);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        // The account's cloud storage folder, as a sync brings it into the library.
        cloudRoot = juce::Uuid (juce::String (server.getAccountState().getCloudStorageFolderUuid()));
        ASSERT_FALSE (cloudRoot.isNull());
        // The chain hangs below this folder, so the library must hold it, marked as cloud storage,
        // before the first publish.
        addFolder ("Cloud Storage", LocalSampleDatabase::rootDirUuid, cloudRoot, CloudItemFlags::CLOUD_STORAGE);
    }

    void TearDown() override
    {
        // The database file lies in the environment's temporary folder, so the library is closed
        // before the base tears down.
        library.reset();
        CloudApiTestFixture::TearDown();
    }

    // Each folder is marked SYNCED. flagBit is the number of one more flag, not a mask, and 0
    // stands for no further flag.
    void addFolder (const juce::String& name, const juce::Uuid& parent, const juce::Uuid& uuid, int flagBit = 0)
    {
        SqlScopedTransaction transaction (library->getDatabase());
        auto flags = CloudItemFlags::bit (CloudItemFlags::SYNCED);
        if (flagBit != 0)
            flags |= CloudItemFlags::bit (flagBit);
        library->insertItem (name, 0, parent, uuid, true, flags);
    }

    /** A take folder as the recorder writes it: audio.ogg, and meta.json when given. */
    juce::File take (const juce::String& name, const juce::String& meta = {})
    {
        // The same name gives the same folder again: the audio is overwritten, but a meta.json
        // from an earlier call stays when meta is empty.
        const auto folder = environment.getTemporaryFolder().getChildFile ("listen_recordings").getChildFile (name);
        EXPECT_TRUE (folder.createDirectory());
        if (meta.isNotEmpty())
        {
            EXPECT_TRUE (folder.getChildFile ("meta.json").replaceWithText (meta));
        }
        const auto audio = folder.getChildFile ("audio.ogg");
        // The random part gives each take its own content and so its own fingerprint, even when a
        // name is used twice.
        EXPECT_TRUE (audio.replaceWithText ("OggS " + name + " " + juce::Uuid().toString()));
        return audio;
    }

    // Lists the creations in the order they arrived since the recorder was last cleared. Refused
    // ones are included, which is how the tests see retries.
    std::vector<Created> creations() const
    {
        std::vector<Created> found;
        for (const auto& r : requestsTo ("/api/cloud_items.xml"))
            found.push_back ({r.parameter ("cloud_item[uuid]"), r.parameter ("cloud_item[parent_uuid]"),
                              r.parameter ("cloud_item[name]"), r.parameter ("cloud_item[directory]"),
                              r.parameter ("cloud_item[bpm]"), r.parameter ("cloud_item[cloud_data_fingerprint]")});
        return found;
    }

    static std::vector<std::string> namesOf (const std::vector<Created>& created)
    {
        std::vector<std::string> names;
        for (const auto& c : created)
            names.push_back (c.name);
        return names;
    }

    CoreZezevaruReferencePublisher::PublishResult publish (const juce::File& audio)
    {
        // A new publisher for each call, so only the library and the static memo carry anything
        // over from one take to the next.
        return CoreZezevaruReferencePublisher (api, *library).publish (audio);
    }

    /** How many times the chain was given up since the last look. */
    int warnings()
    {
        // Reading empties the log, so a second call counts from zero and lines of other kinds are
        // gone as well.
        int count = 0;
        for (const auto& line : coreLog.takeLines())
            count += line == "WARN ZezevaruReferencePublisher: item create rejected - recreating folder chain" ? 1 : 0;
        return count;
    }

    CoreApi api;
    std::unique_ptr<LocalSampleDatabase> library;
    juce::Uuid cloudRoot;
    using Names = std::vector<std::string>;
};
} // namespace

TEST_F (CoreZezevaruReferencePublisherTest, theFirstTakeMakesTheChainAndTheNextOnlyItsItem)
{
    const auto first = take ("T1", R"({"bpm": 92.5})");
    // The item is named after the take's folder, T1, and not after the file, which is audio.ogg
    // for each take.
    const auto published = publish (first);
    ASSERT_EQ (published.outcome, ServerOutcome::completed) << published.message;
    EXPECT_EQ (published.sha, tkf::FastSHA256 (first).toHexString());
    EXPECT_EQ (published.message, "");

    const auto created = creations();
    // Parents come before children, because each creation names the uuid of the one before it. The
    // extra parentheses keep the macro from splitting the braced list at its commas.
    ASSERT_EQ (namesOf (created), (Names{"tmp", "stemvault-listen", "T1.ogg"}));
    // Compared as uuids, so that a different spelling of the same value does not matter.
    EXPECT_EQ (juce::Uuid (juce::String (created[0].parent)), cloudRoot);
    EXPECT_EQ (created[0].directory, "1");
    EXPECT_EQ (created[1].parent, created[0].uuid);
    EXPECT_EQ (created[2].parent, created[1].uuid);
    EXPECT_EQ (created[2].directory, "0");
    EXPECT_EQ (created[2].bpm, "92.5");
    EXPECT_EQ (created[2].fingerprint, published.sha.toStdString());
    EXPECT_TRUE (
        coreLog.takeLines().contains ("INFO ZezevaruReferencePublisher: registered audio.ogg as " + published.sha));

    // Before any sync has brought the folders into the library, the memo knows them.
    server.clearRecordedRequests();
    // The library still holds nothing but the root here, so without the memo this publish would
    // make both folders a second time.
    ASSERT_EQ (publish (take ("T2")).outcome, ServerOutcome::completed);
    const auto second = creations();
    ASSERT_EQ (namesOf (second), Names{"T2.ogg"});
    EXPECT_EQ (second[0].parent, created[1].uuid);
    EXPECT_EQ (second[0].bpm, "") << "no meta.json, no tempo";
}

TEST_F (CoreZezevaruReferencePublisherTest, aFolderGoneOnTheServerGivesOneWarningANewChainAndOneRetry)
{
    ASSERT_EQ (publish (take ("T1")).outcome, ServerOutcome::completed);
    // Index 1 is the inner folder, as the chain is created in the order tmp, stemvault-listen,
    // take.
    const auto listen = creations()[1].uuid;
    // Removed on the server only; the memo still offers this uuid as the parent.
    ASSERT_TRUE (server.getAccountState().removeItem (listen));
    coreLog.takeLines();

    server.clearRecordedRequests();
    const auto result = publish (take ("T2"));
    EXPECT_EQ (result.outcome, ServerOutcome::completed) << result.message;
    const auto created = creations();
    // The first T2.ogg goes to the removed folder and is rejected. The publisher then builds both
    // folders anew and sends the take once more, below the new inner folder.
    ASSERT_EQ (namesOf (created), (Names{"T2.ogg", "tmp", "stemvault-listen", "T2.ogg"}));
    EXPECT_EQ (created[0].parent, listen);
    EXPECT_EQ (created[3].parent, created[2].uuid);
    EXPECT_EQ (warnings(), 1);
}

TEST_F (CoreZezevaruReferencePublisherTest, foldersTheLibraryHoldsAreUsedAndOnlyAnExactNameCounts)
{
    struct Case
    {
        const char* tmpName;
        Names expected;
    };
    // With tmp in the library only the take is created. TMP differs in case alone, yet it does not
    // count, so both folders are made and three creations arrive.
    for (const auto& c : {Case{"tmp", {"T.ogg"}}, Case{"TMP", {"tmp", "stemvault-listen", "T.ogg"}}})
    {
        // Makes the publisher look in the library instead of remembering folders from the previous
        // pass or test.
        CoreZezevaruReferencePublisher::forgetCreatedFolders();
        // A default-constructed juce::Uuid is a new random one, not null, so each pass has folders
        // of its own.
        const juce::Uuid tmp, listen;
        // As an earlier sync left them: in the library and on the server.
        ASSERT_EQ (
            api.sendCreateCloudItem (tmp.toDashedString(), cloudRoot.toDashedString(), c.tmpName, {}, {}, true, {}),
            ServerOutcome::completed);
        ASSERT_EQ (api.sendCreateCloudItem (listen.toDashedString(), tmp.toDashedString(), "stemvault-listen", {}, {},
                                            true, {}),
                   ServerOutcome::completed);
        addFolder (c.tmpName, cloudRoot, tmp);
        addFolder ("stemvault-listen", tmp, listen);

        server.clearRecordedRequests();
        ASSERT_EQ (publish (take ("T")).outcome, ServerOutcome::completed) << c.tmpName;
        const auto created = creations();
        EXPECT_EQ (namesOf (created), c.expected) << c.tmpName;
        if (c.expected.size() == 1)
        {
            EXPECT_EQ (created[0].parent, listen.toDashedString().toStdString());
        }
        // The inner folder goes before its parent, and both must go: a tmp left by the first pass
        // would match in the second and hide the case check.
        library->deleteFromLocalDb (listen, CloudItem (library.get(), listen).getRowId());
        library->deleteFromLocalDb (tmp, CloudItem (library.get(), tmp).getRowId());
    }
}

TEST_F (CoreZezevaruReferencePublisherTest, failuresCarryTheStepsOutcomeAndMessage)
{
    // The file is checked before anything is sent, so no creation may reach the server.
    const auto missing = environment.getTemporaryFolder().getChildFile ("gone/audio.ogg");
    const auto noFile = publish (missing);
    EXPECT_EQ (noFile.outcome, ServerOutcome::rejected);
    EXPECT_EQ (noFile.message, "local file not found");
    EXPECT_TRUE (creations().empty());

    // Puts the chain in place first, so that the failures below strike the creation of the take
    // itself.
    ASSERT_EQ (publish (take ("T0")).outcome, ServerOutcome::completed);
    coreLog.takeLines();

    server.clearRecordedRequests();
    // A 500 means postponed, not rejected. The folders are not in doubt then, so there is no
    // second attempt and no new chain.
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items.xml", answer (500, "down"));
    const auto postponed = publish (take ("T1"));
    EXPECT_EQ (postponed.outcome, ServerOutcome::postponed);
    EXPECT_EQ (postponed.message, "Cloud Storage item create: postponed");
    EXPECT_EQ (namesOf (creations()), Names{"T1.ogg"}) << "only a rejection retries";

    server.clearRecordedRequests();
    // Each creation is refused now: T2.ogg first, then the tmp of the new chain. Publishing stops
    // there, and the message names the chain as the reason.
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items.xml", answer (422, "no"));
    const auto noChain = publish (take ("T2"));
    EXPECT_EQ (noChain.outcome, ServerOutcome::rejected);
    EXPECT_EQ (noChain.message, "Cloud Storage item create: rejected (folder chain could not be created)");
    EXPECT_EQ (namesOf (creations()), (Names{"T2.ogg", "tmp"}));
    // The log was last emptied before the postponed take, so a count of one also shows that the
    // 500 gave no such warning.
    EXPECT_EQ (warnings(), 1);
}

TEST_F (CoreZezevaruReferencePublisherTest, theTempoComesFromAReadableMetaObjectOnly)
{
    // Zero stands for no tempo. It results from a missing file, broken JSON, an array in place of
    // an object, or an object without bpm. A number written as text is accepted, and a negative
    // one is passed on unchanged.
    const std::vector<std::pair<juce::String, double>> cases{
        {"", 0},
        {"{not json", 0},
        {"[92.5]", 0},
        {R"({"tempo": 90})", 0},
        {R"({"bpm": 0})", 0},
        {R"({"bpm": -4})", -4},
        {R"({"bpm": "120.5"})", 120.5},
        {R"({"bpm": 92.5})", 92.5},
    };
    int n = 0;
    // The counter gives each case its own folder (M0, M1 and so on), so none reads another's
    // meta.json.
    for (const auto& [meta, bpm] : cases)
        EXPECT_DOUBLE_EQ (CoreZezevaruReferencePublisher::readTakeBpm (take ("M" + juce::String (n++), meta)), bpm)
            << meta;
}
