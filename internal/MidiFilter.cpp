/*
 * Filters MIDI by channel. Each block copies the channel messages of the chosen channel into a
 * reused buffer and swaps that buffer in for the incoming MIDI, leaving audio alone. The combo box
 * writes the atomic channel, and a state load sets it and then updates the box through
 * updateChooser.
 */
#include "internal/MidiFilter.h"

MidiFilter::MidiFilter()
    : InternalPluginWithCustomFilterComponent (BusesProperties()),
      channelChooser (juce::String()),
      updateChooser ([this] { channelChooser.setSelectedId (getChannel(), juce::dontSendNotification); })
{
    // Item ids equal channel numbers, so the selected id is the channel itself.
    for (int n = 1; n <= 16; ++n)
        channelChooser.addItem ("Ch: " + juce::String (n), n);

    channelChooser.setSelectedId (1, juce::dontSendNotification);
    channelChooser.onChange = [this] { channel = channelChooser.getSelectedId(); };
    // Reserves 2048 bytes so that most blocks fit without allocating.
    filtered.ensureSize (2048);
}

MidiFilter::~MidiFilter() = default;

void MidiFilter::filter (juce::MidiBuffer& midi)
{
    const int ch = getChannel();
    filtered.clear();

    for (const auto meta : midi)
    {
        if (meta.numBytes < 1)
            continue;

        const auto status = meta.data[0];
        // Status 0x93 has low nibble 3, so it passes when ch is 4. System messages 0xF0 to 0xFF
        // never pass, and with ch 0 nothing passes.
        if ((status & 0x0F) + 1 == ch && (status & 0xF0) != 0xF0)
            filtered.addEvent (meta.data, meta.numBytes, meta.samplePosition);
    }

    // After the swap, filtered holds the old events until the next clear, and both buffers keep
    // their storage.
    midi.swapWith (filtered);
}

void MidiFilter::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)  { filter (midi); }
void MidiFilter::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer& midi) { filter (midi); }

void MidiFilter::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (internal_plugins::pluginSettingsTag);
    xml.setAttribute ("midiChannel", getChannel());
    writeStateBlock (xml, destData);
}

void MidiFilter::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = readStateBlock (data, sizeInBytes))
    {
        // A missing attribute reads as 0, so nothing passes.
        const int id = xml->getIntAttribute ("midiChannel");
        // An id without an item leaves nothing selected.
        channel = (id >= 1 && id <= 16) ? id : 0;
        updateChooser.run();
    }
}

void MidiFilter::attachToFilterComponent (juce::Component& filterComponent)
{
    // The chooser spans the box's width and leaves 15 pixels free above and below.
    setFilterComponentSize (filterComponent, 70, 50);
    filterComponent.addAndMakeVisible (channelChooser);
    channelChooser.setBounds (0, 15, componentWidth, componentHeight - 30);
}

void MidiFilter::paintFilterComponent (juce::Graphics&) {}
