#pragma once

#include "Tags/SvTag.h"
#include "Tags/TagManagerApiInterface.h"

#include <deque>
#include <mutex>
#include <vector>

namespace svsdktest
{
/** The cloud client as the tag manager sees it: answers queued by the test, one per call
    (a result of 1 once the queue is empty); optionally blocks in getTagsXml until released,
    as a transfer does until it is cancelled. */
class FakeTagManagerApi : public svsdk::TagManagerApiInterface
{
public:
    struct Answer
    {
        int result;
        juce::String document;
    };

    std::atomic<bool> enabled { true };
    std::atomic<bool> blockInTransfer { false };
    juce::WaitableEvent transferReleased;

    void queue (std::vector<Answer> answers)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pending.insert (pending.end(), answers.begin(), answers.end());
    }

    int getCalls() const { return calls; }

    bool isTagManagerApiEnabled() override { return enabled; }

    int getTagsXml (juce::XmlElement** document) override
    {
        ++calls;
        if (blockInTransfer)
        {
            transferReleased.wait (60000);
            return noResponse;
        }

        const std::lock_guard<std::mutex> lock (mutex);
        if (pending.empty())
            return failed;

        const auto answer = pending.front();
        pending.pop_front();
        if (answer.document.isNotEmpty())
            *document = juce::parseXML (answer.document).release();
        return answer.result;
    }

private:
    std::mutex mutex;
    std::deque<Answer> pending;
    std::atomic<int> calls { 0 };
};

/** The server's tag document for the given tags. */
inline juce::String makeTagDocument (const std::vector<svsdk::SvTag>& tags)
{
    juce::XmlElement root ("tags");
    for (const auto& tag : tags)
    {
        auto* element = root.createNewChildElement ("tag");
        element->createNewChildElement ("uuid")->addTextElement (tag.uuid.toDashedString());
        element->createNewChildElement ("name")->addTextElement (tag.name);
        element->createNewChildElement ("colour")->addTextElement (tag.colour.toDisplayString (false));
        element->createNewChildElement ("read_only")->addTextElement (tag.readOnly ? "true" : "false");
        element->createNewChildElement ("parent")->createNewChildElement ("uuid")->addTextElement (
            tag.parentId.toDashedString());
    }
    return root.toString();
}
} // namespace svsdktest
