/*
 * Builds a key by joining a random part held in the credential store with the caller's constant.
 * Each getKeyData call runs generateKey, which wipes the old bytes, reads the random part or
 * creates and stores one, and then appends both parts to keyBytes. The returned pointer refers to
 * keyBytes, so it must not be used after clear() or another getKeyData.
 */
#include "Credentials/LocalKeyData.h"

#include <random>

namespace tkf
{
namespace
{
constexpr size_t longestBlowfishKey = 72;

/** The secret as the store keeps it: the random bytes as Base64 text. */
bool decodeRandomPart (const juce::String& text, juce::MemoryBlock& bytes)
{
    bool decoded;
    {
        // The stream must be destroyed before the size is checked, as it trims the block to the
        // bytes written only then.
        juce::MemoryOutputStream out (bytes, false);
        decoded = juce::Base64::convertFromBase64 (out, text);
    }
    return decoded && bytes.getSize() == (size_t) LocalKeyData::randomPartSize;
}
} // namespace

LocalKeyData::LocalKeyData (const unsigned char* keyConstant, const juce::File& file,
                            std::shared_ptr<CredentialStore> credentialStore)
    : keyFile (file), constant (keyConstant), store (std::move (credentialStore))
{
    // The key takes 24 + 24 = 48 bytes, so the inserts never reallocate and leave an unwiped copy
    // behind.
    keyBytes.reserve (longestBlowfishKey);
}

LocalKeyData::~LocalKeyData()
{
    clear();
}

juce::String LocalKeyData::getSecretName() const
{
    return "tkf.LocalKeyData:" + keyFile.getFullPathName();
}

const unsigned char* LocalKeyData::getKeyData (int* size)
{
    lastResult = generateKey();
    if (size != nullptr)
        *size = (int) keyBytes.size();
    return keyBytes.data();
}

juce::Result LocalKeyData::generateKey()
{
    clear();
    if (store == nullptr)
        return juce::Result::fail ("key: no credential store");

    juce::String stored;
    if (auto read = store->readSecret (getSecretName(), stored); read.failed())
        return juce::Result::fail ("key: " + read.getErrorMessage());

    juce::MemoryBlock randomPart;
    if (stored.isNotEmpty())
    {
        // A damaged part is an error and is not replaced: a new one would make everything
        // enciphered under the old key unreadable.
        if (! decodeRandomPart (stored, randomPart))
            return juce::Result::fail ("key: the stored key part is damaged");
    }
    else
    {
        std::random_device device ("/dev/urandom");
        for (int i = 0; i < randomPartSize; ++i)
        {
            const auto byte = (unsigned char) (device() & 0xff);
            randomPart.append (&byte, 1);
        }
        const auto text = juce::Base64::toBase64 (randomPart.getData(), randomPart.getSize());
        if (auto write = store->storeSecret (getSecretName(), text); write.failed())
            return juce::Result::fail ("key: " + write.getErrorMessage());

        // Only a key part that can be read again may encipher anything.
        juce::String readBack;
        if (auto read = store->readSecret (getSecretName(), readBack); read.failed())
            return juce::Result::fail ("key: " + read.getErrorMessage());
        if (readBack != text)
            return juce::Result::fail ("key: the credential store did not keep the new key part");
        randomPart.fillWith (0);
        if (! decodeRandomPart (readBack, randomPart))
            return juce::Result::fail ("key: the stored key part is damaged");
    }

    const auto* random = static_cast<const unsigned char*> (randomPart.getData());
    // The order is part of the key: swapping the two parts would give other bytes, and credentials
    // already stored could no longer be deciphered.
    keyBytes.insert (keyBytes.end(), random, random + randomPart.getSize());
    keyBytes.insert (keyBytes.end(), constant, constant + constantSize);
    randomPart.fillWith (0);
    return juce::Result::ok();
}

void LocalKeyData::clear()
{
    // The zeros must come first, since clearing a vector only sets its size to 0 and keeps its
    // memory.
    std::fill (keyBytes.begin(), keyBytes.end(), (unsigned char) 0);
    keyBytes.clear();
}
} // namespace tkf
