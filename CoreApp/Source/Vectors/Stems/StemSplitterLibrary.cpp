/*
 * Opens the stem splitter's shared library at run time and looks up its entry points, so the
 * program starts without it. The constructor does all the work and ends in one of two states:
 * loaded with every pointer set, or not loaded with every pointer null and the reason in error.
 * Callers must check isLoaded() before calling through a pointer.
 */
#include "StemSplitterLibrary.h"

#include <dlfcn.h>

const StemSplitterLibrary& StemSplitterLibrary::get()
{
    // Never destroyed: a splitter still held at static destruction releases itself through it.
    static const auto* instance = new StemSplitterLibrary (getDefaultLibraryFile());
    return *instance;
}

juce::File StemSplitterLibrary::getDefaultLibraryFile()
{
    // Goes up from the executable to its folder and then to that folder's parent: an executable at
    // app/bin/core gives app/lib.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("lib")
        .getChildFile (libraryFileName);
}

template <typename Function> bool StemSplitterLibrary::resolve (Function& pointer, const char* name)
{
    pointer = reinterpret_cast<Function> (::dlsym (handle, name));
    if (pointer == nullptr)
        error = "symbol " + juce::String (name) + " not found in " + file.getFullPathName();
    return pointer != nullptr;
}

StemSplitterLibrary::StemSplitterLibrary (const juce::File& libraryFile) : file (libraryFile)
{
    if (! file.existsAsFile())
    {
        error = "not found: " + file.getFullPathName();
        return;
    }

    // The loader's own text says why (not an object file, a missing dependency, ...).
    handle = ::dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = "could not open " + file.getFullPathName();
        if (const char* why = ::dlerror())
            error << ": " << juce::String::fromUTF8 (why);
        return;
    }

    // The chain stops at the first name that is missing, so error names that one and the later
    // pointers are not looked up.
    loaded = resolve (create, "svstems_create") && resolve (destroy, "svstems_destroy") &&
             resolve (version, "svstems_version") && resolve (separate, "svstems_separate");

    // Pointers found before the missing one would dangle once the library is closed, so all are
    // reset with the handle.
    if (! loaded)
    {
        ::dlclose (handle);
        handle = nullptr;
        create = nullptr;
        destroy = nullptr;
        version = nullptr;
        separate = nullptr;
    }
}
