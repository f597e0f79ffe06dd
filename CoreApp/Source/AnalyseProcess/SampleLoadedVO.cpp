/*
 * Builds, writes and reads the reply to a sample load request. The JSON holds everything but the
 * audio, so fromJson needs the binary block of the same message to restore a full reply.
 */
#include "SampleLoadedVO.h"

#include "SvAnalyseConnectionMessage.h"
#include "Files/SvFileStatus.h"

SampleLoadedVO SampleLoadedVO::fromRequest (const SampleLoadRequestVO& request)
{
    SampleLoadedVO reply;
    reply.sampleFile = request.sampleFile;
    reply.requestTime = request.requestTime;
    // For a path that is no existing file the field keeps its default of -1, meaning unknown.
    if (const auto status = Sv::FileStatus::of (request.sampleFile); status.existsAsFile())
        reply.modifiedDateOfLoadedFile = status.modifiedMs;
    return reply;
}

nlohmann::json SampleLoadedVO::toJson() const
{
    // The state goes out as its plain number, so renumbering the enum would change what the other
    // end reads.
    return {{"sampleFile", svwp::fileToJson (sampleFile)},
            {"requestTime", requestTime},
            {"requestCompleteTime", requestCompleteTime},
            {"modifiedDateOfLoadedFile", modifiedDateOfLoadedFile},
            {"originalSampleFormat", originalSampleFormat.toStdString()},
            {"loadState", (juce::int32) loadState}};
}

SampleLoadedVO SampleLoadedVO::fromJson (const nlohmann::json& json, juce::MemoryBlock&& binary)
{
    using svwp::requiredMember;
    SampleLoadedVO reply;
    reply.sampleFile = svwp::fileFromJson (requiredMember (json, "sampleFile"));
    reply.requestTime = requiredMember (json, "requestTime").get<juce::int64>();
    reply.requestCompleteTime = requiredMember (json, "requestCompleteTime").get<juce::int64>();
    reply.modifiedDateOfLoadedFile = requiredMember (json, "modifiedDateOfLoadedFile").get<juce::int64>();
    const auto format = requiredMember (json, "originalSampleFormat").get<std::string>();
    reply.originalSampleFormat = juce::String::fromUTF8 (format.data(), (int) format.size());
    reply.loadState = (SampleLoadState) (juce::int32) requiredMember (json, "loadState").get<juce::uint32>();
    // Moved last, so that a bad key raises its error while the caller's block is still intact.
    reply.audio = std::move (binary);
    return reply;
}
