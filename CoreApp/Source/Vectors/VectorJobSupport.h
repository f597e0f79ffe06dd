#pragma once

#include "AudioFileLoader.h"
#include "JobPhase.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <stdexcept>

/** What the vector analysis jobs and the transpose score jobs share: the number texts of their
    keys and log lines, the phase names, the guard around a job's body and the shutdown wait. */
namespace vectorjobs
{
/** Fixed notation with exactly this many decimals, correctly rounded, in the classic locale
    (120 with 2 gives "120.00", 93.456 gives "93.46"). */
juce::String fixed (double value, int decimals);

/** A standard stream's default form in the classic locale: up to six significant digits, no
    trailing zeros (44100 gives "44100"). */
juce::String plain (double value);

/** Milliseconds rounded to the nearest integer. */
juce::String roundedMs (double milliseconds);

/** An exception thrown while a file is decoded (a failed allocation of a huge length among
    them), told apart from one thrown by the analysis. */
struct DecodeError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** The loader's load; any exception it throws comes out as a DecodeError. */
AudioFileLoader::Loaded decode (AudioFileLoader& loader, const juce::File& file);

/** Runs a job's body and turns what it throws into a failure: "Decode failed: " + the text for
    a DecodeError, "Analysis failed: " + the text for anything else ("unknown error" when it
    carries none). */
void runGuarded (const std::function<void()>& body, const std::function<void (const juce::String&)>& fail);

/** Drops the pool's queued jobs and waits for a running one: after warningDelayMs it logs the
    warning at WARN and goes on waiting until the job has ended, so nothing the job uses is
    released under it. */
void stopPool (juce::ThreadPool& pool, int warningDelayMs, const juce::String& warning);
} // namespace vectorjobs
