#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The maker's name that a processor reports to a host. juce::AudioProcessor
// has no such virtual, so a processor that wants to answer something else
// than the default derives from VendorNameProvider as well and overrides
// getVendorName. Everything else answers defaultVendorName().
class VendorNameProvider
{
public:
    virtual ~VendorNameProvider() = default;

    // "VOLQ" unless overridden.
    virtual juce::String getVendorName() const;
};

// "VOLQ", a fresh string on every call.
juce::String defaultVendorName();

// The vendor name of any processor: its VendorNameProvider answer when it
// implements one, otherwise defaultVendorName(). Safe on any thread.
juce::String getVendorName (const juce::AudioProcessor& processor);
