#pragma once

#include "Credentials/CredentialStore.h"
#include "Credentials/KeyData.h"

#include <memory>
#include <vector>

namespace tkf
{
/** The key of one installation: 24 random bytes kept as a secret of the credential store,
    followed by a 24-byte constant the application passes in.

    The key file's full path only names the secret ("tkf.LocalKeyData:" + path); nothing is
    written to the file. A new random part is stored the first time the key is used, and only
    a part that was stored and read back is used. The constant is not copied: the caller keeps
    its 24 bytes alive and unchanged for the object's life. One thread at a time.
*/
class LocalKeyData : public KeyData
{
public:
    LocalKeyData (const unsigned char* constant, const juce::File& keyFile,
                  std::shared_ptr<CredentialStore> store = CredentialStore::createPlatformStore());
    ~LocalKeyData() override;

    const unsigned char* getKeyData (int* size) override;
    void clear() override;
    juce::Result getLastResult() const override { return lastResult; }

    /** The store's account name of the random part of the key. */
    juce::String getSecretName() const;

    static constexpr int randomPartSize = 24;
    static constexpr int constantSize = 24;

private:
    /** Fills keyBytes with the random part and the constant; on failure leaves them empty. */
    juce::Result generateKey();

    std::vector<unsigned char> keyBytes;
    const juce::File keyFile;
    const unsigned char* const constant;
    const std::shared_ptr<CredentialStore> store;
    juce::Result lastResult = juce::Result::ok();
};
} // namespace tkf
