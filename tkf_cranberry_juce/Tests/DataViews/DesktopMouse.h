#pragma once

#include "SvTestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace tkftest
{
/** A window on the (Xvfb) desktop holding one component at its origin, and mouse events fed
    to the window's peer as the window system would send them. */
struct DesktopMouse
{
    DesktopMouse (juce::Component& content, int width, int height)
    {
        content.setBounds (0, 0, width, height);
        window.setBounds (100, 100, width, height);
        window.addAndMakeVisible (content);
        window.addToDesktop (0);
        window.setVisible (true);
        svtest::pumpMessagesFor (100);
    }
    ~DesktopMouse() { window.removeFromDesktop(); }

    void send (juce::Point<int> local, bool buttonDown, juce::ModifierKeys keys = {})
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto screen = window.getScreenPosition() + local;
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (screen.toFloat());
        const auto button = keys.isAnyMouseButtonDown() ? juce::ModifierKeys() : juce::ModifierKeys::leftButtonModifier;
        const auto mods = buttonDown ? keys.withFlags (button.getRawFlags()) : keys.withoutMouseButtons();
        // The window system keeps the held keys here; the mouse source reads them on release.
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screen.toFloat()),
                                mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    /** Presses at from, drags through the points and releases at the last one. */
    void drag (juce::Point<int> from, std::initializer_list<juce::Point<int>> through, juce::ModifierKeys keys = {})
    {
        send (from, false, keys);
        send (from, true, keys);
        auto last = from;
        for (auto p : through)
        {
            send (p, true, keys);
            last = p;
        }
        send (last, false, keys);
        juce::ModifierKeys::currentModifiers = {};
        svtest::pumpMessagesFor (20);
    }

    /** A press and release in place. */
    void click (juce::Point<int> at, juce::ModifierKeys keys = {})
    {
        send (at, false, keys);
        send (at, true, keys);
        send (at, false, keys);
        juce::ModifierKeys::currentModifiers = {};
        svtest::pumpMessagesFor (20);
    }

    juce::Component window;
};
} // namespace tkftest
