/*
 * Converts a load request to and from a JSON object; both methods must use the same two key names,
 * or reading raises a type error.
 */
#include "SampleLoadRequestVO.h"

#include "SvAnalyseConnectionMessage.h"

nlohmann::json SampleLoadRequestVO::toJson() const
{
    return {{"sampleFile", svwp::fileToJson (sampleFile)}, {"requestTime", requestTime}};
}

SampleLoadRequestVO SampleLoadRequestVO::fromJson (const nlohmann::json& json)
{
    SampleLoadRequestVO request;
    request.sampleFile = svwp::fileFromJson (svwp::requiredMember (json, "sampleFile"));
    request.requestTime = svwp::requiredMember (json, "requestTime").get<juce::int64>();
    return request;
}
