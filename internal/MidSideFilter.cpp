/*
 * Converts channels 0 and 1 in place, in the direction the atomic flag holds. The index-based
 * parameter calls and a versioned XML state read and write that flag, and a state load broadcasts
 * a change so an open editor shows the loaded direction.
 */
#include "internal/MidSideFilter.h"
#include "internal/MidSideEditorComponent.h"

MidSideFilter::MidSideFilter()
    : InternalPlugin (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

MidSideFilter::~MidSideFilter() = default;

void MidSideFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    // Empty or mono blocks pass unchanged, and channels after the first two are never touched.
    if (n <= 0 || buffer.getNumChannels() < 2)
        return;

    // Read once, so one block never mixes both directions.
    const bool decode = isDecoding();
    auto* a = buffer.getWritePointer (0);
    auto* b = buffer.getWritePointer (1);

    if (decode)
    {
        for (int i = 0; i < n; ++i)
        {
            const float m = a[i], s = b[i];
            // Only decoding halves, so encode then decode is exact: L 0.4 and R 0.2 encode to M
            // 0.6 and S 0.2, which decode back to 0.4 and 0.2.
            a[i] = (m + s) * 0.5f;
            b[i] = (m - s) * 0.5f;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float l = a[i], r = b[i];
            a[i] = l + r;
            b[i] = l - r;
        }
    }
}

juce::AudioProcessorEditor* MidSideFilter::createEditor()
{
    return new MidSideEditorComponent (*this);
}

float MidSideFilter::getParameter (int)
{
    return isDecoding() ? 1.0f : 0.0f;
}

void MidSideFilter::setParameter (int, float newValue)
{
    // Only exactly 1.0 decodes, so a value such as 0.999 encodes.
    MStoLR = (newValue == 1.0f);
}

void MidSideFilter::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = makeVersionedStateElement();
    xml->setAttribute ("MStoLR", isDecoding() ? 1 : 0);
    writeStateBlock (*xml, destData);
}

void MidSideFilter::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readVersionedStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // A state without the attribute keeps the current direction.
    if (xml->hasAttribute ("MStoLR"))
        MStoLR = xml->getBoolAttribute ("MStoLR");

    sendChangeMessage();
}
