#pragma once

#include <juce_core/juce_core.h>

/** A URL value: the address of an outgoing request. Built from text; the text is kept
    exactly as given. */
class SvURL
{
public:
    SvURL() = default;
    explicit SvURL (juce::String address) : address (std::move (address)) {}

    const juce::String& toString() const noexcept { return address; }

    /** The host: after the scheme and its slashes, up to the first "/" or ":". */
    juce::String getDomain() const;

    /** The text after the first "/" that follows the host, without that slash. */
    juce::String getSubPath() const;

    bool operator== (const SvURL& other) const noexcept { return address == other.address; }
    bool operator!= (const SvURL& other) const noexcept { return address != other.address; }

private:
    juce::String address;
};
