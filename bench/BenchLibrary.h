#pragma once

#include "Databases/LocalSampleDatabase.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <stdexcept>

/** Opens a user library database over the file (made when missing) into library and returns
    it; throws with the reason when it cannot be opened, so that a benchmark never measures a
    library that is not there. */
inline LocalSampleDatabase& openBenchLibrary (std::unique_ptr<LocalSampleDatabase>& library, const juce::File& file)
{
    if (const auto opened = LocalSampleDatabase::create (library, file, true); opened.failed())
        throw std::runtime_error (
            ("cannot open the library " + file.getFullPathName() + ": " + opened.getErrorMessage()).toStdString());
    return *library;
}
