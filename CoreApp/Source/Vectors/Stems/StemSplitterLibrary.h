#pragma once

#include "sv_stem_splitter.h"

#include <juce_core/juce_core.h>

/** The stem-splitter library and its four entry points, loaded from "lib" beside the
    executable's folder. get() loads it once per process, on first use, and keeps it loaded for
    the life of the process; a failed load is not retried and says why in getError().

    Once built the object never changes, so any thread may use it. Tests build their own from
    another file; such an instance, like the singleton, is never closed, since splitters made
    by the library may outlive any owner. */
class StemSplitterLibrary
{
public:
    /** The process's library, loaded from getDefaultLibraryFile() on first call. */
    static const StemSplitterLibrary& get();

    /** The executable's parent folder, then "lib", then "libsv_stem_splitter.so". */
    static juce::File getDefaultLibraryFile();

    static constexpr const char* libraryFileName = "libsv_stem_splitter.so";

    /** Loads the library from this file; for tests and probes. */
    explicit StemSplitterLibrary (const juce::File& libraryFile);

    StemSplitterLibrary (const StemSplitterLibrary&) = delete;
    StemSplitterLibrary& operator= (const StemSplitterLibrary&) = delete;

    bool isLoaded() const noexcept { return loaded; }
    /** Why the library is not loaded; empty when it is. */
    const juce::String& getError() const noexcept { return error; }
    const juce::File& getFile() const noexcept { return file; }

    svstems_create_fn create = nullptr;
    svstems_destroy_fn destroy = nullptr;
    svstems_version_fn version = nullptr;
    svstems_separate_fn separate = nullptr;

private:
    /** Looks the name up; when missing, sets error to "symbol <name> not found in <path>". */
    template <typename Function> bool resolve (Function& pointer, const char* name);

    juce::File file;
    void* handle = nullptr;
    bool loaded = false;
    juce::String error;
};
