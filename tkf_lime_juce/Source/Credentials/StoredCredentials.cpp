/*
 * Turns a user name and password into an enciphered Base64 secret and back. Both load() and save()
 * first build the key through a KeyUse and check it with readyToUse, then go through the cipher
 * and the store, and leave their outcome in lastResult. The key exists only while one of them
 * runs, because KeyUse wipes it on return.
 */
#include "Credentials/StoredCredentials.h"

#include "BlowfishExtended.h"

namespace tkf
{
namespace
{
// These names are part of the stored format: load() rejects a tree of another type, and a renamed
// property would read as empty.
const juce::Identifier credentialsType ("credentials");
const juce::Identifier usernameProperty ("username");
const juce::Identifier passwordProperty ("password");

/** Wipes the key when it goes, on every path. */
struct KeyUse
{
    // The bytes belong to the key source and are valid only while this object lives, so the cipher
    // must be built within its scope.
    explicit KeyUse (KeyData* k) : keyData (k)
    {
        if (keyData != nullptr)
            bytes = keyData->getKeyData (&size);
    }
    ~KeyUse()
    {
        if (keyData != nullptr)
            keyData->clear();
    }

    juce::Result result() const
    {
        if (keyData == nullptr)
            return juce::Result::fail ("no key source");
        // The source's own reason comes first; the text about an empty key is left for a source
        // that returns no bytes yet reports ok.
        if (auto r = keyData->getLastResult(); r.failed())
            return r;
        return size > 0 ? juce::Result::ok() : juce::Result::fail ("the key is empty");
    }

    KeyData* keyData;
    const unsigned char* bytes = nullptr;
    int size = 0;
};

/** Ok when there is a key to encipher with and a store to keep the secret in. */
juce::Result readyToUse (const KeyUse& key, const CredentialStore* store)
{
    if (auto r = key.result(); r.failed())
        return r;
    return store != nullptr ? juce::Result::ok() : juce::Result::fail ("no credential store");
}
} // namespace

StoredCredentials::StoredCredentials (const juce::File& f, const juce::String& l, KeyData* k, bool takeOwnership,
                                      std::shared_ptr<CredentialStore> s)
    : label (l), file (f), keyData (k), ownsKeyData (takeOwnership), store (std::move (s))
{
    // A failed load does not stop construction; the object starts with empty credentials and the
    // reason is in lastResult.
    load();
}

StoredCredentials::~StoredCredentials()
{
    // Without ownership the caller must keep the key source alive as long as this object, since
    // every load and save uses it.
    if (ownsKeyData)
        delete keyData;
}

juce::String StoredCredentials::getSecretName() const
{
    return "tkf.StoredCredentials:" + file.getFullPathName();
}

void StoredCredentials::load()
{
    KeyUse key (keyData);
    if (auto r = readyToUse (key, store.get()); r.failed())
    {
        // Each layer puts its name in front. With an unavailable in-memory store the text becomes
        // "load: key: readSecret: the credential store is not available".
        lastResult = juce::Result::fail ("load: " + r.getErrorMessage());
        return;
    }

    juce::String stored;
    if (auto read = store->readSecret (getSecretName(), stored); read.failed())
    {
        lastResult = juce::Result::fail ("load: " + read.getErrorMessage());
        return;
    }
    if (stored.isEmpty())
    {
        lastResult = juce::Result::ok(); // nothing stored yet: nothing to load
        return;
    }

    juce::MemoryBlock block;
    {
        // The inner scope ends the stream before decrypt() sees the block, so that the block has
        // its final size.
        juce::MemoryOutputStream out (block, false);
        if (! juce::Base64::convertFromBase64 (out, stored))
        {
            lastResult = juce::Result::fail ("load: the stored credentials are not Base64 text");
            return;
        }
    }

    juce::ValueTree tree;
    const BlowfishExtended cipher (key.bytes, key.size);
    if (auto r = cipher.decrypt (block, tree); r.failed())
    {
        lastResult = juce::Result::fail ("load: " + r.getErrorMessage());
        return;
    }
    // A wrong key whose padding passes by chance, or a foreign block, holds no credentials tree.
    if (! tree.isValid() || ! tree.hasType (credentialsType))
    {
        lastResult = juce::Result::fail ("load: the stored credentials hold no credentials tree");
        return;
    }
    // Memory changes only here, after every check has passed, so a failed load keeps the former
    // user name and password together.
    credentials.username = tree[usernameProperty].toString();
    credentials.password = tree[passwordProperty].toString();
    lastResult = juce::Result::ok();
}

void StoredCredentials::save() const
{
    KeyUse key (keyData);
    if (auto r = readyToUse (key, store.get()); r.failed())
    {
        lastResult = juce::Result::fail ("save: " + r.getErrorMessage());
        return;
    }

    juce::ValueTree tree (credentialsType);
    tree.setProperty (usernameProperty, credentials.username, nullptr);
    tree.setProperty (passwordProperty, credentials.password, nullptr);
    auto block = BlowfishExtended (key.bytes, key.size).encrypt (tree);
    const auto text = juce::Base64::toBase64 (block.getData(), block.getSize());
    block.fillWith (0);

    if (auto write = store->storeSecret (getSecretName(), text); write.failed())
    {
        lastResult = juce::Result::fail ("save: " + write.getErrorMessage());
        return;
    }
    lastResult = juce::Result::ok();
}

void StoredCredentials::setCredentials (const Credentials& c)
{
    credentials = c;
    save();
}

StoredCredentials::Credentials& StoredCredentials::getCredentials()
{
    // The reference is to the member itself: a change made through it stays in memory until
    // save(), and the next call here overwrites it with what is stored.
    load();
    return credentials;
}

void StoredCredentials::clear()
{
    // The stored secret remains, so after setCredentials with "user" and then clear(), a load()
    // brings "user" back.
    credentials.password.clear();
    credentials.username.clear();
}
} // namespace tkf
