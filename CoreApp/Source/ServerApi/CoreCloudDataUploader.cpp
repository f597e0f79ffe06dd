/*
 * Puts the content of one local file into cloud storage under its SHA-256 and reports how far it
 * got. ensureUploaded hashes the file, offers the digest to the server, and sends the bytes and
 * the closing complete call only when the presign answer requires them. The first step that fails
 * ends the run without a retry here, and its outcome and HTTP status go back to the caller. The
 * order of the steps matters, since the later ones use the digest and the presign answer.
 */
#include "CoreCloudDataUploader.h"

#include "FastSHA256.h"
#include "Files/SvFileStatus.h"
#include "Files/SvRegularFile.h"
#include "Logging/CoreLogger.h"
#include "ServerApi/CoreApi.h"

#include <map>

namespace
{
CoreCloudDataUploader::UploadResult failure (ServerOutcome outcome, int step, int status, const juce::String& message)
{
    // The sha stays empty here, so a digest reaches the caller only together with a completed
    // outcome.
    return {outcome, {}, step, status, message};
}
} // namespace

CoreCloudDataUploader::UploadResult CoreCloudDataUploader::ensureUploaded (const juce::File& file,
                                                                           const juce::String& contentType)
{
    const auto name = file.getFileName();
    if (! Sv::FileStatus::of (file).existsAsFile())
    {
        SV_CORE_LOG (warn, "CloudDataUploader: file not found: " + file.getFullPathName());
        return failure (ServerOutcome::rejected, 0, 0, "local file not found");
    }

    const auto type = contentType.isNotEmpty() ? contentType : inferContentType (file);

    // Streamed in blocks: a file of any size is hashed without being held in memory.
    const auto input = Sv::openRegularFileForReading (file);
    // The file can vanish between the check above and this open, so a null stream gets the same
    // answer as a missing file.
    if (input == nullptr)
    {
        SV_CORE_LOG (warn, "CloudDataUploader: file not found: " + file.getFullPathName());
        return failure (ServerOutcome::rejected, 0, 0, "local file not found");
    }
    const auto size = input->getTotalLength();
    const auto sha = tkf::FastSHA256 (*input, -1).toHexString();

    const auto presign = api.sendPresignCloudData (sha, name, type, size);
    if (presign.outcome != ServerOutcome::completed)
    {
        const auto description = describeFailure (presign.outcome, presign.httpStatus, presign.message);
        SV_CORE_LOG (warn, "CloudDataUploader: presign failed (" + description + ") for " + name);
        return failure (presign.outcome, 1, presign.httpStatus, "presign: " + description);
    }

    if (! presign.uploadRequired)
    {
        SV_CORE_LOG (info, "CloudDataUploader: server already has " + sha + " (" + name + ") - upload skipped");
        // The same result as after a real upload: the caller gets the sha and step 0 either way.
        return {ServerOutcome::completed, sha, 0, 0, {}};
    }

    // An empty method passes as PUT. The comparison is case-sensitive, and a refusal carries step
    // 0 because the presign call itself completed.
    if (presign.httpMethod.isNotEmpty() && presign.httpMethod != "PUT")
    {
        const auto text = "presign asked for unsupported method " + presign.httpMethod;
        SV_CORE_LOG (warn, "CloudDataUploader: " + text);
        return failure (ServerOutcome::rejected, 0, 0, text);
    }

    // The content type comes from the presign answer, not from type, because a presigned URL can
    // be signed for particular header values, and storage then refuses others.
    const auto put = api.putFileToPresignedUrl (presign.uploadUrl, file, presign.headerContentType);
    if (put.outcome != ServerOutcome::completed)
    {
        const auto description = describeFailure (put.outcome, put.httpStatus, put.message);
        const auto ms = juce::String (put.elapsedMs);
        SV_CORE_LOG (warn, "CloudDataUploader: S3 PUT failed (" + description + ") after " + ms + " ms, " +
                               juce::String (size) + " bytes, for " + name);
        return failure (put.outcome, 2, put.httpStatus, "S3 PUT: " + description + " after " + ms + " ms");
    }

    const auto complete = api.sendCompleteCloudData (sha);
    if (complete.outcome != ServerOutcome::completed)
    {
        const auto description = describeFailure (complete.outcome, complete.httpStatus, complete.message);
        SV_CORE_LOG (warn, "CloudDataUploader: complete failed (" + description + ") for " + sha);
        return failure (complete.outcome, 3, complete.httpStatus, "complete: " + description);
    }

    SV_CORE_LOG (info, "CloudDataUploader: uploaded " + name + " (" + juce::String (size) + " bytes) as " + sha);
    return {ServerOutcome::completed, sha, 0, 0, {}};
}

juce::String CoreCloudDataUploader::inferContentType (const juce::File& file)
{
    static const std::map<juce::String, juce::String> types{
        {".ogg", "audio/ogg"},   {".wav", "audio/x-wav"}, {".mp3", "audio/mpeg"},
        {".flac", "audio/flac"}, {".aif", "audio/aiff"},  {".aiff", "audio/aiff"},
    };
    // The extension keeps its dot, which is why the keys have one: "Take.WAV" is looked up as
    // ".wav" and gives audio/x-wav.
    const auto found = types.find (file.getFileExtension().toLowerCase());
    return found != types.end() ? found->second : juce::String ("application/octet-stream");
}

juce::String CoreCloudDataUploader::outcomeName (ServerOutcome outcome)
{
    // The range is checked before the name lookup. It relies on cancelled having the highest
    // value: an enumerator placed after it would come out as Unknown.
    const auto value = (int) outcome;
    return value >= 0 && value <= (int) ServerOutcome::cancelled ? juce::String (Sv::serverOutcomeName (outcome))
                                                                 : juce::String ("Unknown");
}

juce::String CoreCloudDataUploader::describeFailure (ServerOutcome outcome, int httpStatus, const juce::String& message)
{
    auto text = outcomeName (outcome) + ", HTTP " + juce::String (httpStatus);
    if (message.isNotEmpty())
        text << ": " << message;
    return text;
}
