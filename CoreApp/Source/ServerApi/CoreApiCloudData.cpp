// CoreApi's three steps of a cloud-data upload: presign, the PUT to storage, complete.
#include "CoreApi.h"

#include "Files/SvFileStatus.h"
#include "Logging/CoreLogger.h"
#include "Network/SvWebInputStream.h"

namespace
{
// Ten seconds, passed to createInputStream as the connection timeout of the PUT to storage.
constexpr int putConnectionTimeoutMs = 10000;

// The fallback stands in only for an absent child. A child that is present but empty yields an
// empty string, so an empty upload_required still differs from "false" and an empty upload_url
// still reads as no address.
juce::String trimmedChild (const juce::XmlElement& parent, const juce::String& name, const juce::String& fallback)
{
    const auto* child = parent.getChildByName (name);
    return child != nullptr ? child->getAllSubText().trim() : fallback;
}
} // namespace

// Describes the file in the query of a POST and reads from the reply whether, and to which
// address, putFileToPresignedUrl has to send it. httpStatus is filled on each path; message is
// taken from the error body only when the status is not 200.
CoreApi::PresignResult CoreApi::sendPresignCloudData (const juce::String& fingerprint, const juce::String& fileName,
                                                      const juce::String& contentType, juce::int64 size)
{
    const auto url = makeApiUrl ("/api/cloud_data/presign.xml")
                         .withParameter ("fingerprint", fingerprint)
                         .withParameter ("original_filename", fileName)
                         .withParameter ("content_type", contentType)
                         .withParameter ("size", juce::String (size));
    PresignResult result;
    int status = 0;
    juce::String errorBody;
    const auto reply = authenticatedXmlRequest (url, true, status, "POST", &errorBody);
    result.httpStatus = status;
    if (status != 200)
    {
        result.outcome = Sv::serverOutcomeFromStatus (status);
        result.message = summariseErrorBody (errorBody);
        return result;
    }

    // A 200 alone is not enough: without a parsed reply nothing says where to upload, so that case
    // ends as rejected.
    result.outcome = ServerOutcome::completed;
    if (reply == nullptr)
    {
        result.outcome = ServerOutcome::rejected;
        return result;
    }
    // Only the exact text "false" spares the upload: anything unclear uploads again.
    result.uploadRequired = trimmedChild (*reply, "upload_required", "true") != "false";
    result.uploadUrl = trimmedChild (*reply, "upload_url", {});
    result.httpMethod = trimmedChild (*reply, "http_method", "PUT");
    // When the element is absent, the type announced in the request is handed back, so the caller
    // has a Content-Type for the PUT.
    result.headerContentType = trimmedChild (*reply, "header_content_type", contentType);
    // A missing address matters only when an upload is wanted; with upload_required "false" the
    // same reply stays completed.
    if (result.uploadRequired && result.uploadUrl.isEmpty())
    {
        SV_CORE_LOG (warn, "CoreApi: presign said upload_required but returned no upload_url");
        result.outcome = ServerOutcome::rejected;
    }
    return result;
}

CoreApi::PutResult CoreApi::putFileToPresignedUrl (const juce::String& url, const juce::File& file,
                                                   const juce::String& contentType)
{
    PutResult result;
    // Checked before the request is built or logged: a missing file is rejected with httpStatus
    // and elapsedMs left as PutResult starts them.
    if (! Sv::FileStatus::of (file).existsAsFile())
    {
        SV_CORE_LOG (warn, "CoreApi: presigned PUT - could not read " + file.getFullPathName());
        result.outcome = ServerOutcome::rejected;
        return result;
    }

    // The signed query is a credential for the storage object: the request goes out byte
    // for byte, but the log, which is uploaded with the others, gets the address without it.
    const auto request = SvURL::createWithoutParsing (url).withFileAsBody (file);
    const auto logged = SvURL::createWithoutParsing (url.upToFirstOccurrenceOf ("?", false, false));
    requestLog.logRequest ("PUT", logged);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // If no status arrives this stays 0, which lies outside 200 to 299, so the outcome then comes
    // from serverOutcomeFromStatus.
    int status = 0;
    juce::String body;
    if (auto stream = request.createInputStream (true, nullptr, nullptr, "Content-Type: " + contentType + "\r\n",
                                                 putConnectionTimeoutMs, nullptr, &status, 0, "PUT", 0))
        body = stream->readEntireStreamAsString();

    // Taken after the body was read, so the figure covers connecting, sending the file and
    // receiving the answer.
    result.elapsedMs = (juce::int64) (juce::Time::getMillisecondCounterHiRes() - started);
    result.httpStatus = status;
    requestLog.logResponse ("PUT", logged, status, "s3 presigned put");
    // Any 2xx counts as stored here, while the presign and complete steps test for exactly 200.
    if (status >= 200 && status <= 299)
        result.outcome = ServerOutcome::completed;
    else
    {
        result.outcome = Sv::serverOutcomeFromStatus (status);
        result.message = summariseErrorBody (body);
    }
    return result;
}

// The step after the PUT. The reply's XML is dropped: the status alone decides, and the error body
// only feeds the message.
CoreApi::CompleteResult CoreApi::sendCompleteCloudData (const juce::String& fingerprint)
{
    CompleteResult result;
    int status = 0;
    juce::String errorBody;
    authenticatedXmlRequest (makeApiUrl ("/api/cloud_data/" + fingerprint + "/complete.xml"), true, status, "POST",
                             &errorBody);
    result.httpStatus = status;
    if (status == 200)
        result.outcome = ServerOutcome::completed;
    else
    {
        result.outcome = Sv::serverOutcomeFromStatus (status);
        result.message = summariseErrorBody (errorBody);
    }
    return result;
}
