#pragma once

#include "xpx_zaziz_jhlm_api.h"

#include <juce_core/juce_core.h>

#include <memory>

/** The twelve entry points of the sound-signature library, null until resolved. */
struct ZazizEntryPoints
{
    xpx_zaziz_jhlm_api_version_fn version = nullptr;
    xpx_zaziz_jhlm_api_error_string_fn errorString = nullptr;
    xpx_zaziz_jhlm_api_create_fn create = nullptr;
    xpx_zaziz_jhlm_api_destroy_fn destroy = nullptr;
    xpx_zaziz_jhlm_api_process_audio_fn processAudio = nullptr;
    xpx_zaziz_jhlm_api_free_result_fn freeResult = nullptr;
    xpx_zaziz_jhlm_api_signature_deserialize_fn signatureDeserialize = nullptr;
    xpx_zaziz_jhlm_api_signature_deserialize_to_float_array_fn signatureDeserializeToFloatArray = nullptr;
    xpx_zaziz_jhlm_api_free_signature_fn freeSignature = nullptr;
    xpx_zaziz_jhlm_api_free_float_signature_array_fn freeFloatSignatureArray = nullptr;
    xpx_zaziz_jhlm_api_signature_distance_fn signatureDistance = nullptr;
    xpx_zaziz_jhlm_api_float_signature_distance_squared_l2_fn floatSignatureDistanceSquaredL2 = nullptr;
};

/** The sound-signature library and its twelve entry points, loaded from the file beside the
    executable. get() loads it once per process, on first use, and keeps it loaded for the life
    of the process; a failed load is not retried and says why in getError().

    Once built the object never changes, so any thread may use it. Tests build their own from
    another file; such an instance, like the singleton, is never closed, since contexts and
    results of the library may outlive any owner. */
class ZazizLibrary : public ZazizEntryPoints
{
public:
    /** The process's library, loaded from getDefaultLibraryFile() on first call. */
    static const ZazizLibrary& get();

    /** The executable's folder joined with "libxpx_zaziz_jhlm_api.so". */
    static juce::File getDefaultLibraryFile();

    static constexpr const char* libraryFileName = "libxpx_zaziz_jhlm_api.so";

    /** Loads the library from this file; for tests and probes. */
    explicit ZazizLibrary (const juce::File& libraryFile);
    /** Leaves the library open (see the class comment). */
    ~ZazizLibrary();

    ZazizLibrary (const ZazizLibrary&) = delete;
    ZazizLibrary& operator= (const ZazizLibrary&) = delete;

    bool isLoaded() const noexcept { return loaded; }
    /** Why the library is not loaded; empty when it is. */
    const juce::String& getError() const noexcept { return error; }
    const juce::File& getFile() const noexcept { return file; }

private:
    /** Looks the name up; when missing, sets error to "symbol <name> not found in <path>". */
    template <typename Function> bool resolve (Function& pointer, const char* name);

    juce::File file;
    std::unique_ptr<juce::DynamicLibrary> library = std::make_unique<juce::DynamicLibrary>();
    bool loaded = false;
    juce::String error;
};
