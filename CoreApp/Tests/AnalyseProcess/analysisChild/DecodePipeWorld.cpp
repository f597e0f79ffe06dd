/*
 * Builds the surroundings of a decode-pipe test and takes them down again. Construction prepares
 * logging, options and the process-wide instance uuid, then opens the core's end of the pipe;
 * startChild launches real child processes with the same uuid on their command line. Tests ask the
 * broker for files made by writeWav or writeTrap and pump the message loop in pollUntilAnswered,
 * waitFor or waitForEnd until something has happened. The logs and exitStatusOf then tell how it
 * went.
 */
#include "DecodePipeWorld.h"

#include "AnalyseProcess/SvAnalyseProcessFileLoader.h"
#include "AnalyseProcess/analysisChild/SvAnalyseCrashRecoveryManager.h"
#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "SvProcessInstance.h"

#include <sys/wait.h>

namespace childtest
{
DecodePipeWorld::DecodePipeWorld (MainProcessSampleLoadControllerOptions brokerOptions)
{
    env.startLogging();
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    [[maybe_unused]] const auto saved = Sv::getAppOptions().save();
    // The uuid is global to the process and is set before the connection below is made, so that
    // the core's end and the children belong to the same instance.
    Sv::setProcessInstanceUuid (uuid);

    brokerOptions.logger = &coreLog;
    core = std::make_unique<SvAnalyseConnectionAppSide> (coreLog, std::move (brokerOptions));
    if (! core->initConnection())
        throw std::runtime_error ("the decode pipe could not be created");
}

DecodePipeWorld::~DecodePipeWorld()
{
    // Children go first, while the core's end still exists; the global uuid is cleared last so
    // that it does not leak into the next test.
    for (auto& child : children)
        child->kill();
    children.clear();
    core.reset();
    Sv::setProcessInstanceUuid (juce::Uuid::null());
}

juce::File DecodePipeWorld::writeWav (const juce::String& relativePath, double seconds, int channels) const
{
    const auto file = env.getTemporaryFolder().getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    const auto frames = (int) (seconds * 44100.0);
    juce::AudioBuffer<float> audio (channels, frames);
    // The ramp runs from -150/512 to 149/512 and starts again after 300 frames. Each channel is 37
    // steps ahead of the one before: at frame 0 the first holds -150/512 and the second -113/512,
    // so swapped channels would show in a comparison.
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < frames; ++i)
            audio.setSample (channel, i, (float) ((i + 37 * channel) % 300 - 150) / 512.0f);

    juce::WavAudioFormat wav;
    // The writer owns the stream, and its destruction on return completes the WAV header before a
    // caller can open the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), 44100.0, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, frames))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
    return file;
}

juce::File DecodePipeWorld::writeTrap (const juce::String& name) const
{
    const auto file = env.getTemporaryFolder().getChildFile ("test").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("never read: the trap acts on the name");
    return file;
}

SampleLoadedVO DecodePipeWorld::decodeHere (const juce::File& file)
{
    svtest::RecordingLogger quiet;
    SvAnalyseProcessFileLoader loader (quiet);
    SampleLoadRequestVO request;
    request.sampleFile = file;
    auto reply = SampleLoadedVO::fromRequest (request);
    loader.loadSample (request, reply);
    return reply;
}

std::map<juce::String, SampleLoadOutcome> DecodePipeWorld::pollUntilAnswered (const juce::Array<juce::File>& files,
                                                                              int timeoutMs)
{
    std::map<juce::String, SampleLoadOutcome> outcomes;
    svtest::pumpMessagesUntil (
        [&]
        {
            bool waiting = false;
            for (const auto& file : files)
            {
                // A file with a settled answer is not asked for again, so its outcome stays as
                // given while slower files are still polled.
                auto& outcome = outcomes[file.getFullPathName()];
                if (outcome.status == SampleLoadState::kNotRequested || outcome.status == SampleLoadState::kRequested)
                    outcome = broker().requestSampleAndGetData (file);
                waiting = waiting || outcome.status == SampleLoadState::kRequested;
            }
            return ! waiting;
        },
        timeoutMs);
    // After a timeout the files still waiting stand here as kRequested; callers must check each
    // status.
    return outcomes;
}

juce::String DecodePipeWorld::readCoreLog() const
{
    return env.readCoreLog().joinIntoString ("\n");
}

juce::String DecodePipeWorld::readChildDebugLog() const
{
    return Sv::getLogsLocation().getChildFile ("AnalysisProcess.log").loadFileAsString();
}

juce::File DecodePipeWorld::getRecordsFolder() const
{
    return SvAnalyseCrashRecoveryManager::folderFor (uuid);
}

bool DecodePipeWorld::waitFor (const std::function<juce::String()>& read, const juce::String& text, int timeoutMs)
{
    return svtest::pumpMessagesUntil ([&] { return read().contains (text); }, timeoutMs);
}

SpawnedProcess& DecodePipeWorld::startChild (const std::vector<std::pair<const char*, juce::String>>& variables)
{
    // The variables are set in this process only around the launch, when the child takes its copy
    // of the environment. They are restored on return and also when a throw leaves the function.
    std::vector<std::unique_ptr<svtest::ScopedEnvironmentVariable>> scoped;
    for (const auto& [name, value] : variables)
        scoped.push_back (std::make_unique<svtest::ScopedEnvironmentVariable> (name, value));

    std::unique_ptr<SpawnedProcess> child;
    const auto started =
        SpawnedProcess::start ({SV_ANALYSIS_CHILD_HOST, "--child", "--uuid", uuid.toString()}, {}, child);
    if (started.failed())
        throw std::runtime_error (started.getErrorMessage().toStdString());
    // The reference handed out survives later calls: a growing vector moves the pointers, not the
    // processes.
    children.push_back (std::move (child));
    return *children.back();
}

std::optional<int> DecodePipeWorld::exitStatusOf (const SpawnedProcess& child)
{
    // WNOWAIT leaves the status in place for a later wait. For a child that still runs, waitid
    // succeeds with si_pid at 0, and a child ended by a signal has another si_code than
    // CLD_EXITED; both give nothing.
    siginfo_t info{};
    if (::waitid (P_PID, (id_t) child.getProcessId(), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
        info.si_code != CLD_EXITED)
        return std::nullopt;
    return info.si_status;
}

bool DecodePipeWorld::waitForEnd (SpawnedProcess& child, int timeoutMs)
{
    return svtest::pumpMessagesUntil ([&] { return ! child.isRunning(); }, timeoutMs);
}
} // namespace childtest
