#pragma once

#include "../RecordingLogger.h"
#include "AnalyseProcess/processManager/SpawnedProcess.h"
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"
#include "SharedTestEnvironment.h"

#include <map>
#include <optional>
#include <vector>

namespace childtest
{
/** The core's side of a decode-pipe test: a private world (files folder, logs, runtime folder)
    with debug logging on and the decoder's test traps armed, a process instance uuid, and the
    core's end of the pipe with its broker, created and open. Analysis children started here
    inherit that world and are killed when it goes. Message thread. */
class DecodePipeWorld
{
public:
    explicit DecodePipeWorld (MainProcessSampleLoadControllerOptions brokerOptions = {});
    ~DecodePipeWorld();

    MainProcessSampleLoadController& broker() { return core->getSampleLoadController(); }

    /** A WAV file of a quiet ramp, 16 bits, at 44.1 kHz. */
    juce::File writeWav (const juce::String& relativePath, double seconds, int channels = 2) const;
    /** A file in the folder "test", for the decoder's traps ("!!errorhang…", "!!errorbadhang…"). */
    juce::File writeTrap (const juce::String& name) const;

    /** The decoder run in this process on the file: what the child must send back. */
    static SampleLoadedVO decodeHere (const juce::File& file);

    /** Polls requestSampleAndGetData for every file, pumping messages, until none answers
        kRequested or the time runs out; the last outcome of each file. */
    std::map<juce::String, SampleLoadOutcome> pollUntilAnswered (const juce::Array<juce::File>& files, int timeoutMs);

    juce::String readCoreLog() const;
    juce::String readChildDebugLog() const;
    juce::File getRecordsFolder() const;

    /** Pumps messages until the text shows up in what read() returns. */
    static bool waitFor (const std::function<juce::String()>& read, const juce::String& text, int timeoutMs);

    /** Starts the test host in the child role with this world's uuid; the variables are set
        for the child only. */
    SpawnedProcess& startChild (const std::vector<std::pair<const char*, juce::String>>& variables = {});

    /** The exit status of an ended child; nothing while it runs or when it was killed. */
    static std::optional<int> exitStatusOf (const SpawnedProcess& child);
    static bool waitForEnd (SpawnedProcess& child, int timeoutMs);

    svtest::SharedTestEnvironment env;
    svtest::ScopedEnvironmentVariable traps{"SV_TEST_TRAPS", "1"};
    const juce::Uuid uuid;
    svtest::RecordingLogger coreLog;
    std::unique_ptr<SvAnalyseConnectionAppSide> core;

private:
    std::vector<std::unique_ptr<SpawnedProcess>> children;
};
} // namespace childtest
