/*
 * Finds a component's native peer and applies the installed action to it, or minimises it when
 * none is installed; a null component or one without a peer is passed over without an error.
 */
#include "Utilities/WindowMinimiserHelper.h"

namespace tkf
{
namespace
{
std::function<void (juce::ComponentPeer&)>& minimiseAction()
{
    static std::function<void (juce::ComponentPeer&)> action;
    return action;
}
} // namespace

void WindowMinimiserHelper::doMinimise (juce::Component* component)
{
    if (component == nullptr)
        return;
    if (auto* peer = component->getPeer())
    {
        if (auto& action = minimiseAction())
            action (*peer);
        else
            peer->setMinimised (true);
    }
}

void WindowMinimiserHelper::setMinimiseAction (std::function<void (juce::ComponentPeer&)> action)
{
    minimiseAction() = std::move (action);
}
} // namespace tkf
