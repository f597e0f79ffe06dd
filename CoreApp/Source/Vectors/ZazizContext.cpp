/*
 * Wraps one context handle of the C library and turns audio into signature text, and signature
 * text into floats. create reads the two configuration files and obtains the handle; analyse needs
 * that handle and extracts the signature from the JSON the library returns; vectorFromSignature
 * then needs the library but no handle. Calls into the library are made only after isLoaded() has
 * been checked, because the entry points are null otherwise. Results the library allocates are
 * copied and handed back to its own free functions.
 */
#include "ZazizContext.h"

#include <nlohmann/json.hpp>

juce::String toString (ZazizFeature feature)
{
    return feature == ZazizFeature::harmony ? "harmony" : "rhythm";
}

// The library is kept by reference and must outlive this object, whose destructor calls it.
ZazizContext::ZazizContext (ZazizFeature featureToUse, const juce::File& folder, const ZazizLibrary& libraryToUse)
    : feature (featureToUse), configDirectory (folder), library (libraryToUse)
{
}

ZazizContext::~ZazizContext()
{
    // The handle is null when create was never called or failed, and then there is nothing to
    // destroy and no lock to take.
    if (handle != nullptr && library.isLoaded())
    {
        const std::lock_guard<std::mutex> lock (lifecycleLock());
        library.destroy (handle);
    }
}

std::mutex& ZazizContext::lifecycleLock()
{
    // One static for all contexts, so contexts of different features, engines or ZazizLibrary
    // objects wait for each other.
    static std::mutex lock;
    return lock;
}

juce::File ZazizContext::getXpxConfigFile() const
{
    return configDirectory.getChildFile (feature == ZazizFeature::harmony ? "xpx.temporal.harmony.buffer.cfg.dat"
                                                                          : "xpx.rhythm.buffer.cfg.dat");
}

juce::File ZazizContext::getZazizConfigFile() const
{
    return configDirectory.getChildFile (feature == ZazizFeature::harmony ? "zaziz.temporal.harmony.cfg.dat"
                                                                          : "zaziz.rhythm.distance.cfg.dat");
}

bool ZazizContext::loadConfig (const juce::File& file, juce::MemoryBlock& bytes)
{
    // Clearing first means a missing file cannot leave the bytes of an earlier load behind.
    bytes.reset();
    return file.existsAsFile() && file.loadFileAsData (bytes) && bytes.getSize() > 0;
}

// Call this only while hasHandle() is false: the new handle overwrites the member without
// destroying an old one.
ZazizContext::CreateResult ZazizContext::create()
{
    if (! library.isLoaded())
        return {libraryNotLoaded, "library not loaded: " + library.getError()};

    juce::MemoryBlock bufferConfig, signatureConfig;
    // The buffer file is read before the signature file, and the first that fails is the one
    // named. Both are read before the lock is taken, so slow disk access does not hold up other
    // contexts.
    for (auto [file, bytes] :
         {std::pair (getXpxConfigFile(), &bufferConfig), std::pair (getZazizConfigFile(), &signatureConfig)})
        if (! loadConfig (file, *bytes))
            return {configUnreadable, "could not read " + file.getFullPathName()};

    const std::lock_guard<std::mutex> lock (lifecycleLock());
    const auto error = library.create (bufferConfig.getData(), bufferConfig.getSize(), signatureConfig.getData(),
                                       signatureConfig.getSize(), &handle);
    // Whatever a failed call left in the handle is dropped: hasHandle() stays false, create can be
    // tried again, and the destructor has nothing to destroy.
    if (error != 0)
        handle = nullptr;
    return {error, {}};
}

ZazizContext::AnalyseResult ZazizContext::analyse (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                   double bpm) const
{
    if (handle == nullptr || ! library.isLoaded())
        return {libraryNotLoaded, {}};

    char* text = nullptr;
    XPX_ZAZIZ_JHLM_API_Error error = 0;
    const auto process = [&]
    {
        error = library.processAudio (handle, buffer.getArrayOfReadPointers(), (uint32_t) buffer.getNumChannels(),
                                      (uint64_t) buffer.getNumSamples(), sampleRate, bpm, &text);
    };
    // Only this context's first call takes the process-wide lock. Later calls skip it, so engines
    // on several threads can process at the same time.
    if (! processedOnce)
    {
        const std::lock_guard<std::mutex> lock (lifecycleLock());
        process();
    }
    else
    {
        process();
    }
    // Set whatever the outcome, so a first call that returned an error also counts as the first
    // use.
    processedOnce = true;

    // Error 0 with no text comes out as success with an empty signature, which the caller has to
    // test for separately.
    if (error != 0 || text == nullptr)
        return {error, {}};

    // The text belongs to the library, so it is copied before freeResult and only the copy is
    // parsed.
    const std::string copy (text);
    library.freeResult (text);

    AnalyseResult result;
    // The last argument turns parse exceptions off. Malformed JSON gives a discarded value, which
    // is not an object, so the signature stays empty.
    const auto json = nlohmann::json::parse (copy, nullptr, false);
    // String data is taken as it is and any other kind is written back as JSON:
    // {"signature":{"data":[1,2]}} gives "[1,2]". A missing level leaves the signature empty.
    if (json.is_object())
        if (const auto signature = json.find ("signature"); signature != json.end() && signature->is_object())
            if (const auto data = signature->find ("data"); data != signature->end())
                result.signature = juce::String::fromUTF8 (data->is_string() ? data->get<std::string>().c_str()
                                                                             : data->dump().c_str());
    return result;
}

ZazizContext::FloatSignature ZazizContext::vectorFromSignature (const juce::String& signature,
                                                                const ZazizLibrary& library)
{
    if (! library.isLoaded())
        return {libraryNotLoaded, {}};

    const auto utf8 = signature.toStdString();
    float* values = nullptr;
    size_t count = 0;
    FloatSignature result;
    result.error = library.signatureDeserializeToFloatArray (utf8.data(), utf8.size(), &values, &count);
    // The floats are copied because the array is the library's and is released just below.
    if (result.error == 0 && values != nullptr)
        result.values.assign (values, values + count);
    // Tested apart from the error code, so an array handed out along with an error is released
    // too.
    if (values != nullptr)
        library.freeFloatSignatureArray (values);
    return result;
}

float ZazizContext::squaredL2 (const std::vector<float>& first, const std::vector<float>& second,
                               const ZazizLibrary& library)
{
    // Squared distances are not negative, so -1 cannot be mistaken for a real result. The length
    // check matters because the library is given a single count for both lists.
    if (first.empty() || first.size() != second.size() || ! library.isLoaded())
        return -1.0f;
    float distance = 0.0f;
    if (library.floatSignatureDistanceSquaredL2 (first.data(), second.data(), first.size(), &distance) != 0)
        return -1.0f;
    return distance;
}

ZazizContext::LibraryDistance ZazizContext::libraryDistance (const juce::String& first,
                                                             const juce::String& second) const
{
    if (handle == nullptr || ! library.isLoaded())
        return {libraryNotLoaded, 0.0f, 0.0f};

    LibraryDistance result;
    XPX_ZAZIZ_JHLM_API_Signature* signatures[2] = {};
    const std::string texts[2] = {first.toStdString(), second.toStdString()};
    // Stops at the first error: if the first text fails, the second is not tried, its pointer
    // stays null, and the distance call is skipped.
    for (int i = 0; i < 2 && result.error == 0; ++i)
        result.error = library.signatureDeserialize (texts[i].data(), texts[i].size(), &signatures[i]);
    if (result.error == 0)
        result.error =
            library.signatureDistance (handle, signatures[0], signatures[1], &result.firstOutput, &result.secondOutput);
    // Runs on success and failure alike, so a first signature is released even when the second one
    // failed.
    for (auto* signature : signatures)
        if (signature != nullptr)
            library.freeSignature (signature);
    return result;
}

juce::String ZazizContext::getVersionString (const ZazizLibrary& library)
{
    if (! library.isLoaded())
        return {};
    const char* version = library.version();
    return version != nullptr ? juce::String::fromUTF8 (version) : juce::String();
}

juce::String ZazizContext::errorString (XPX_ZAZIZ_JHLM_API_Error error, const ZazizLibrary& library)
{
    // Without the library there is no text to look up, so the number itself is shown: code 1 gives
    // "error 1 (library not loaded)".
    if (! library.isLoaded())
        return "error " + juce::String (error) + " (library not loaded)";
    const char* text = library.errorString (error);
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}
