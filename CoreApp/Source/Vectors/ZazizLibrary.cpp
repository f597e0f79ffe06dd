/*
 * Opens the sound-signature library at run time and fills in its function pointers on an
 * all-or-nothing basis. The constructor checks the file, opens it and resolves each name in turn;
 * loaded becomes true only when all were found, and otherwise error holds the reason. Callers must
 * check isLoaded() before using an entry point, since after a failure they are all null.
 */
#include "ZazizLibrary.h"

const ZazizLibrary& ZazizLibrary::get()
{
    // Never destroyed: contexts of engines that outlive static destruction still call it.
    static const auto* instance = new ZazizLibrary (getDefaultLibraryFile());
    return *instance;
}

juce::File ZazizLibrary::getDefaultLibraryFile()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile (libraryFileName);
}

template <typename Function> bool ZazizLibrary::resolve (Function& pointer, const char* name)
{
    // The cast trusts the name: the symbol's real signature has to match the pointer type declared
    // in the API header, because nothing checks it at run time.
    pointer = reinterpret_cast<Function> (library->getFunction (name));
    if (pointer == nullptr)
        error = "symbol " + juce::String (name) + " not found in " + file.getFullPathName();
    return pointer != nullptr;
}

ZazizLibrary::~ZazizLibrary()
{
    // Deliberately leaked: closing would unmap code that a context made from it may still run.
    [[maybe_unused]] auto* leftOpen = library.release();
}

ZazizLibrary::ZazizLibrary (const juce::File& libraryFile) : file (libraryFile)
{
    // Checked ahead of opening so that a missing file and one that cannot be opened give different
    // error texts.
    if (! file.existsAsFile())
    {
        error = "not found: " + file.getFullPathName();
        return;
    }
    if (! library->open (file.getFullPathName()))
    {
        error = "could not open " + file.getFullPathName();
        return;
    }

    // The && chain stops at the first missing symbol, so error names that one and the names after
    // it are not looked up.
    loaded = resolve (version, "xpx_zaziz_jhlm_api_version") &&
             resolve (errorString, "xpx_zaziz_jhlm_api_error_string") &&
             resolve (create, "xpx_zaziz_jhlm_api_create") && resolve (destroy, "xpx_zaziz_jhlm_api_destroy") &&
             resolve (processAudio, "xpx_zaziz_jhlm_api_process_audio") &&
             resolve (freeResult, "xpx_zaziz_jhlm_api_free_result") &&
             resolve (signatureDeserialize, "xpx_zaziz_jhlm_api_signature_deserialize") &&
             resolve (signatureDeserializeToFloatArray, "xpx_zaziz_jhlm_api_signature_deserialize_to_float_array") &&
             resolve (freeSignature, "xpx_zaziz_jhlm_api_free_signature") &&
             resolve (freeFloatSignatureArray, "xpx_zaziz_jhlm_api_free_float_signature_array") &&
             resolve (signatureDistance, "xpx_zaziz_jhlm_api_signature_distance") &&
             resolve (floatSignatureDistanceSquaredL2, "xpx_zaziz_jhlm_api_float_signature_distance_squared_l2");

    if (! loaded)
    {
        // Closing is possible here, unlike in the destructor, because no entry point has been
        // called and so no context exists.
        library->close();
        // Pointers resolved before the missing one would now lead into a closed library. Assigning
        // through the base type resets just the entry points and keeps file and error.
        static_cast<ZazizEntryPoints&> (*this) = {};
    }
}
