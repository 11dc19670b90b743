/*
 * Implements the A/B switch. The processor sends its stereo input to the A or the B output pair,
 * depending on a toggle. The filter component shows that toggle as a picture button whose two
 * pictures are drawn once, when the button is attached. The same toggle state drives processing
 * and the saving and restoring of state.
 */
#include "internal/ABSwitch.h"

ABSwitch::ABSwitch()
    : InternalPluginWithCustomFilterComponent (BusesProperties()
                                                   .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                   .withOutput ("Out_A", juce::AudioChannelSet::stereo(), true)
                                                   .withOutput ("Out_B", juce::AudioChannelSet::stereo(), true)),
      abButton ("abButton", juce::DrawableButton::ImageFitted)
{
    abButton.setEdgeIndent (0);
}

ABSwitch::~ABSwitch() = default;

void ABSwitch::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The input and Out_A share channels 0-1, and Out_B is 2-3; any other channel count leaves the
    // block as it came.
    if (buffer.getNumChannels() != 4)
        return;

    const int n = buffer.getNumSamples();

    if (isOnB())
    {
        // On B the input is copied to 2-3 before 0-1 are cleared, since 0-1 still hold the input.
        buffer.copyFrom (2, 0, buffer, 0, 0, n);
        buffer.copyFrom (3, 0, buffer, 1, 0, n);
        buffer.clear (0, 0, n);
        buffer.clear (1, 0, n);
    }
    else
    {
        // On A the input already sits in the A channels, so only B is silenced.
        buffer.clear (2, 0, n);
        buffer.clear (3, 0, n);
    }
}

// One half orange with the letter in black, the other half black.
static juce::Image paintHalfPicture (int width, int height, bool letterOnRight, const juce::String& letter)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    // For an odd width such as 71, half is 35 and both halves are 35 wide, leaving the last column
    // transparent (the image starts cleared).
    const int half = (int) ((double) width * 0.5);
    const juce::Rectangle<int> left (0, 0, half, height), right (half, 0, half, height);

    g.setColour (juce::Colours::orange);
    g.fillRect (letterOnRight ? right : left);
    g.setColour (juce::Colours::black);
    g.fillRect (letterOnRight ? left : right);
    g.drawText (letter, letterOnRight ? right : left, juce::Justification::centred, true);
    return image;
}

void ABSwitch::attachToFilterComponent (juce::Component& filterComponent)
{
    setFilterComponentSize (filterComponent, 70, 70);
    filterComponent.addAndMakeVisible (abButton);
    // Leaves 16 pixels above and below the button.
    abButton.setBounds (0, 16, componentWidth, componentHeight - 32);
    abButton.setClickingTogglesState (true);

    // The pictures are made at the button's final size, so its bounds must be set first.
    const int w = abButton.getWidth(), h = abButton.getHeight();
    drawableA.setImage (paintHalfPicture (w, h, false, "A"));
    drawableB.setImage (paintHalfPicture (w, h, true, "B"));
    // A is the normal picture and B the toggled-on one, so clicking swaps between them.
    abButton.setImages (&drawableA, nullptr, nullptr, nullptr, &drawableB);
}

void ABSwitch::paintFilterComponent (juce::Graphics& g)
{
    paintBlackPanel (g);
}
