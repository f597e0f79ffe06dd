/*
 * Tests how credentials pass through encryption into a credential store and what remains when a
 * step fails. A StoredCredentials asks its LocalKeyData for a key, made of a random part kept in
 * the store and a constant from the program, and keeps the enciphered block as Base64 in the same
 * store. The fixture's in-memory store outlives the objects built on it, so a second object stands
 * for a later program run. Tests spoil or remove secrets behind an object's back, then check its
 * values, its last result and that no file appeared.
 */
#include "Credentials/InMemoryCredentialStore.h"
#include "Credentials/LocalKeyData.h"
#include "Credentials/StoredCredentials.h"

#include "BlowfishExtended.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
using Credentials = tkf::StoredCredentials::Credentials;

const unsigned char constantA[tkf::LocalKeyData::constantSize] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
const unsigned char constantB[tkf::LocalKeyData::constantSize] = {24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                                                  12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};

/** A store that says yes to every write and keeps nothing, as a broken keyring might. */
struct ForgetfulStore : tkf::CredentialStore
{
    juce::Result storeSecret (const juce::String&, const juce::String&) override { return juce::Result::ok(); }
    // Success with an empty secret is also what a store reports for a name it does not hold, so
    // the loss shows only when a written value is read back.
    juce::Result readSecret (const juce::String&, juce::String& secret) override
    {
        secret = {};
        return juce::Result::ok();
    }
    juce::Result removeSecret (const juce::String&) override { return juce::Result::ok(); }
};

/** Counts key uses and wipes around a LocalKeyData. */
struct CountingKeyData : tkf::KeyData
{
    explicit CountingKeyData (tkf::KeyData& k) : inner (k) {}
    const unsigned char* getKeyData (int* size) override
    {
        ++uses;
        return inner.getKeyData (size);
    }
    void clear() override
    {
        ++clears;
        inner.clear();
    }
    juce::Result getLastResult() const override { return inner.getLastResult(); }

    // Not owned; it must outlive this wrapper.
    tkf::KeyData& inner;
    int uses = 0, clears = 0;
};

struct StoredCredentialsTest : ::testing::Test
{
    // Must stay the first member: the two file members below are initialised from it, in order of
    // declaration.
    svtest::TemporaryFolder temp;
    std::shared_ptr<tkf::InMemoryCredentialStore> store = std::make_shared<tkf::InMemoryCredentialStore>();
    const juce::File file = temp.getChildFile ("credentials.dat");
    const juce::File keyFile = temp.getChildFile ("key.dat");

    // A null store means the fixture's own, because a default argument cannot name a member. The
    // key data and the credentials get the same store, and the true passes ownership of the new
    // LocalKeyData.
    std::unique_ptr<tkf::StoredCredentials> make (const unsigned char* constant = constantA,
                                                  std::shared_ptr<tkf::CredentialStore> s = nullptr)
    {
        if (s == nullptr)
            s = store;
        return std::make_unique<tkf::StoredCredentials> (file, "test", new tkf::LocalKeyData (constant, keyFile, s),
                                                         true, s);
    }

    // These two names must match the ones the classes build, prefix plus full path. With a wrong
    // name, secret() would return an empty string and report no failure.
    juce::String credentialsName() const { return "tkf.StoredCredentials:" + file.getFullPathName(); }
    juce::String keyName() const { return "tkf.LocalKeyData:" + keyFile.getFullPathName(); }

    juce::String secret (const juce::String& name)
    {
        juce::String s;
        EXPECT_TRUE (store->readSecret (name, s).wasOk());
        return s;
    }

    /** Stores a block enciphered with the real key (random part + constant A). */
    void storeEnciphered (const juce::MemoryBlock& plainAsCipher)
    {
        juce::MemoryOutputStream randomPart;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (randomPart, secret (keyName())));
        juce::MemoryBlock key (randomPart.getData(), randomPart.getDataSize());
        key.append (constantA, sizeof (constantA));
        tkf::BlowfishExtended cipher (key.getData(), (int) key.getSize());
        // Copied because encryptMemoryBlock works in place.
        auto block = plainAsCipher;
        cipher.encryptMemoryBlock (block);
        ASSERT_TRUE (
            store->storeSecret (credentialsName(), juce::Base64::toBase64 (block.getData(), block.getSize())).wasOk());
    }

    // Each getCredentials call loads from the store again, so a getLastResult after this helper
    // reports on that load and no longer on an earlier save.
    static void expectCredentials (tkf::StoredCredentials& c, const juce::String& user, const juce::String& password)
    {
        EXPECT_EQ (c.getCredentials().username, user);
        EXPECT_EQ (c.getCredentials().password, password);
    }

    void expectNoFiles() const
    {
        EXPECT_FALSE (file.exists());
        EXPECT_FALSE (keyFile.exists());
    }
};
} // namespace

TEST_F (StoredCredentialsTest, setClearGetGivesTheSameAndASecondStoreReadsThem)
{
    auto credentials = make();
    credentials->setCredentials ({"alice", "pa ss"});
    EXPECT_TRUE (credentials->getLastResult().wasOk()) << credentials->getLastResult().getErrorMessage();
    // Drops the values in memory, so the ones read next must come from the store.
    credentials->clear();
    expectCredentials (*credentials, "alice", "pa ss");

    auto second = make();
    expectCredentials (*second, "alice", "pa ss");
    EXPECT_TRUE (second->getLastResult().wasOk());

    // The secret is the enciphered block as Base64, a whole number of 8-byte blocks.
    juce::MemoryOutputStream block;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (block, secret (credentialsName())));
    EXPECT_GT (block.getDataSize(), 0u);
    EXPECT_EQ (block.getDataSize() % 8, 0u);
    EXPECT_EQ (block.toString().indexOf ("alice"), -1);
    expectNoFiles();
}

TEST_F (StoredCredentialsTest, emptyStoreStartsEmptyAndKeepsOnlyTheKeyPart)
{
    auto credentials = make();
    expectCredentials (*credentials, "", "");
    EXPECT_TRUE (credentials->getLastResult().wasOk());
    // The one secret is the key part: loading asks for the key, which creates it even when there
    // are no credentials yet.
    EXPECT_EQ (store->getNumSecrets(), 1);
    juce::MemoryOutputStream randomPart;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (randomPart, secret (keyName())));
    EXPECT_EQ (randomPart.getDataSize(), (size_t) tkf::LocalKeyData::randomPartSize);
    EXPECT_TRUE (secret (credentialsName()).isEmpty());

    // The key part stays the same from one use to the next.
    const auto keyPart = secret (keyName());
    credentials->setCredentials ({"a", "b"});
    EXPECT_EQ (secret (keyName()), keyPart);
    expectNoFiles();
}

TEST_F (StoredCredentialsTest, removedKeyPartMakesTheCredentialsUnreadableAndKeepsMemory)
{
    auto credentials = make();
    credentials->setCredentials ({"alice", "secret"});
    const auto oldKeyPart = secret (keyName());
    ASSERT_TRUE (store->removeSecret (keyName()).wasOk());

    // The load makes a new random part, which cannot decipher the old block. It fails, and the
    // values in memory stay.
    expectCredentials (*credentials, "alice", "secret");
    EXPECT_TRUE (credentials->getLastResult().failed());
    EXPECT_TRUE (secret (keyName()).isNotEmpty());
    EXPECT_NE (secret (keyName()), oldKeyPart);

    // A new object has no earlier values to keep, so the same failure leaves it empty.
    auto fresh = make();
    expectCredentials (*fresh, "", "");
    EXPECT_TRUE (fresh->getLastResult().failed());
}

TEST_F (StoredCredentialsTest, unreadableBlocksLeaveMemoryAsItWas)
{
    struct Case
    {
        const char* name;
        std::function<void()> spoil;
    };
    const std::vector<Case> cases{
        {"length not a multiple of 8",
         [this]
         {
             // Thirteen bytes are valid Base64 but not a whole number of 8-byte blocks.
             const char bytes[13] = {};
             (void) store->storeSecret (credentialsName(), juce::Base64::toBase64 (bytes, sizeof (bytes)));
         }},
        {"not Base64", [this] { (void) store->storeSecret (credentialsName(), "#### not base64 ####"); }},
        {"no tree inside",
         [this]
         {
             // Deciphers properly, but a tree starts with its type name, and a leading zero byte
             // ends that name at once.
             juce::MemoryBlock plain ("\0\0\0\0", 4);
             tkf::BlowfishExtended::addPaddingPKCS5 (plain);
             storeEnciphered (plain);
         }},
        {"another tree",
         [this]
         {
             // A readable tree of the wrong type. It has a username property, so a load that did
             // not check the type would replace alice with mallory.
             juce::MemoryOutputStream out;
             juce::ValueTree ("other").setProperty ("username", "mallory", nullptr).writeToStream (out);
             auto plain = out.getMemoryBlock();
             tkf::BlowfishExtended::addPaddingPKCS5 (plain);
             storeEnciphered (plain);
         }},
    };
    for (auto& c : cases)
    {
        auto credentials = make();
        // Has to come before the spoiling: it puts values in memory that can be kept, and saves
        // the key part that storeEnciphered reads.
        credentials->setCredentials ({"alice", "secret"});
        c.spoil();
        expectCredentials (*credentials, "alice", "secret");
        EXPECT_TRUE (credentials->getLastResult().failed()) << c.name;
        // The password is itself the word "secret", so an error text with that word in lower case
        // fails too. The comparison is case-sensitive, so "readSecret" passes.
        EXPECT_FALSE (credentials->getLastResult().getErrorMessage().contains ("secret")) << c.name;
        // Otherwise the object of the next round would start by loading the spoiled block.
        ASSERT_TRUE (store->removeSecret (credentialsName()).wasOk());
    }

    auto credentials = make();
    credentials->setCredentials ({"alice", "secret"});
    // Shares the stored random part and differs only in the constant, which shows that the store's
    // contents alone do not give the key.
    auto otherConstant = make (constantB);
    expectCredentials (*otherConstant, "", "");
    EXPECT_TRUE (otherConstant->getLastResult().failed());
}

TEST_F (StoredCredentialsTest, keyIsWipedOnEveryPath)
{
    tkf::LocalKeyData local (constantA, keyFile, store);
    CountingKeyData counting (local);
    {
        // False leaves ownership here, as the key data is on the stack and is used again after the
        // block.
        tkf::StoredCredentials credentials (file, "test", &counting, false, store);
        EXPECT_EQ (counting.uses, 1);
        EXPECT_EQ (counting.clears, 1) << "also when nothing is stored";
        credentials.setCredentials ({"alice", "secret"});
        (void) store->storeSecret (credentialsName(), "####");
        // The key is fetched and then the block proves unreadable; in the next load the key itself
        // cannot be read. Both must end with a wipe.
        credentials.load();
        store->setUnavailable (true);
        credentials.load();
        credentials.save();
        EXPECT_EQ (counting.uses, counting.clears);
        // One use each for the constructor, setCredentials, the two loads and the save.
        EXPECT_EQ (counting.uses, 5);
    }
    int size = -1;
    store->setUnavailable (false);
    local.getKeyData (&size);
    EXPECT_EQ (size, 48);
    local.clear();
    // A wipe is not final: the next call builds the key again, random part plus constant, 48
    // bytes.
    local.getKeyData (&size);
    EXPECT_EQ (size, 48);
}

TEST_F (StoredCredentialsTest, keyPartThatCannotBeKeptStoresNoCredentials)
{
    store->setRefusesWrites (true);
    auto credentials = make();
    credentials->setCredentials ({"alice", "secret"});
    EXPECT_TRUE (credentials->getLastResult().failed());
    EXPECT_TRUE (credentials->getLastResult().getErrorMessage().contains ("refused the write"));
    // Neither part was written. A block without its key part could never be read again.
    EXPECT_EQ (store->getNumSecrets(), 0);

    // A store that pretends to keep what it is given: the key part does not read back.
    auto forgetful = make (constantA, std::make_shared<ForgetfulStore>());
    forgetful->setCredentials ({"alice", "secret"});
    // Checked before expectCredentials, whose load would replace this save error.
    EXPECT_EQ (forgetful->getLastResult().getErrorMessage(),
               "save: key: the credential store did not keep the new key part");
    expectCredentials (*forgetful, "alice", "secret");
    expectNoFiles();
}

TEST_F (StoredCredentialsTest, unavailableStoreKeepsMemoryAndWritesNothing)
{
    // Set before make(), so the load in the constructor already fails.
    store->setUnavailable (true);
    auto credentials = make();
    EXPECT_EQ (credentials->getLastResult().getErrorMessage(),
               "load: key: readSecret: the credential store is not available");
    credentials->setCredentials ({"alice", "secret"});
    EXPECT_TRUE (credentials->getLastResult().failed());
    expectCredentials (*credentials, "alice", "secret");
    EXPECT_FALSE (credentials->getLastResult().getErrorMessage().contains ("secret"));
    store->setUnavailable (false);
    EXPECT_EQ (store->getNumSecrets(), 0);
    expectNoFiles();
}
