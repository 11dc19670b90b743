#pragma once

// Bases of the internal plug-ins.
//
// Usage:
//   class MyEffect : public InternalPlugin            // plug-ins with an editor window
//   {
//       MyEffect() : InternalPlugin (BusesProperties().withInput (...).withOutput (...)) {}
//       // implement getName, prepareToPlay, processBlock, ... (the pure operations)
//   };
//   class MyBoxPlugin : public InternalPluginWithCustomFilterComponent   // control inside the node box
//   {
//       // implement getName, prepareToPlay, processBlock, attachToFilterComponent, paintFilterComponent
//   };
//
// Both bases (through InternalProcessorBase, which also gives the common empty
// overrides: one unnamed program, no tail, no MIDI) describe the plug-in by
// makeInternalPluginDescription (format "Internal", manufacturer "JUCE", the
// project's version, uid = hash of the name, category from the enabled channels
// and MIDI input).
//
// State blocks: writeStateBlock / readStateBlock store one XML element in the library's
// binary XML form. Tags: pluginSettingsTag ("PLUGINSETTINGS", readers do not check the
// tag) and myPluginSettingsTag ("MYPLUGINSETTINGS", "pluginVersion" = 1 first, applied
// only when the tag matches: use readVersionedStateBlock). Plug-ins that save their
// parameters by position use writeParameterStateBlock / readParameterStateBlock.
//
// InternalPlugin::addParameter takes juce::AudioParameterFloat and the other hosted
// parameter kinds (the library's plug-in instance refuses plain parameters).
// MessageThreadCall brings a restore made on a host thread to the controls on the
// message thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace internal_plugins
{
inline constexpr const char* formatName = "Internal";
inline constexpr const char* manufacturer = "JUCE";
inline constexpr const char* version = QUILLARBOR_VERSION;   // the project's version (CMakeLists.txt)
inline constexpr const char* pluginSettingsTag = "PLUGINSETTINGS";
inline constexpr const char* myPluginSettingsTag = "MYPLUGINSETTINGS";
inline constexpr const char* invalidNameError = "Invalid internal plugin name";
}

// Fills every field of a description of an internal plug-in from the processor.
juce::PluginDescription makeInternalPluginDescription (const juce::AudioProcessor& processor);

// Total number of channels over the enabled buses of one direction.
int countEnabledChannels (const juce::AudioProcessor& processor, bool isInput);

// Writes the element into destData in the library's binary XML form.
void writeStateBlock (const juce::XmlElement& element, juce::MemoryBlock& destData);

// Starts a "MYPLUGINSETTINGS" element with "pluginVersion" = 1 as its first attribute.
std::unique_ptr<juce::XmlElement> makeVersionedStateElement();

// Parses a binary XML block; null when it is cut short or does not parse whole. The tag is not looked at.
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);

// Parses a binary XML block and returns it only when its tag is "MYPLUGINSETTINGS" (ignoring case).
std::unique_ptr<juce::XmlElement> readVersionedStateBlock (const void* data, int sizeInBytes);

// State blocks of plug-ins saved by parameter position: a "PLUGINSETTINGS" element with
// one attribute per parameter, named after it, holding its normalised value.
void writeParameterStateBlock (const juce::AudioProcessor& processor, juce::MemoryBlock& destData);

// Applies a block's attribute values to the parameters by position (tag and names are not
// looked at), limited to 0..1. A value that is no finite number becomes valueForNonFinite,
// or leaves its parameter as it is when that is empty. False when the block does not parse.
bool readParameterStateBlock (juce::AudioProcessor& processor, const void* data, int sizeInBytes,
                              std::optional<float> valueForNonFinite);

// The number typed into a control's text box, for its valueFromTextFunction: text that
// reads as no number ("nan") gives currentValue, infinities give the nearer range end.
double numberFromTypedText (const juce::String& text, double currentValue, double minimum, double maximum);

// Runs a function on the message thread: at once when called there (or with the
// message manager locked), else from the next message loop turn. A pending call is
// dropped when this object goes, so it may capture its owner.
class MessageThreadCall : private juce::AsyncUpdater
{
public:
    explicit MessageThreadCall (std::function<void()> functionToRun);
    ~MessageThreadCall() override;

    void run();

private:
    void handleAsyncUpdate() override;

    std::function<void()> function;
};

// What every internal plug-in has in common: its description, one unnamed
// program, no tail, no MIDI, nothing to release. A plug-in overrides only
// where it differs.
class InternalProcessorBase : public juce::AudioPluginInstance
{
public:
    explicit InternalProcessorBase (const BusesProperties& buses);
    ~InternalProcessorBase() override;

    void fillInPluginDescription (juce::PluginDescription& description) const override;

    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalProcessorBase)
};

// Base of the internal plug-ins that open an editor window.
class InternalPlugin : public InternalProcessorBase
{
public:
    explicit InternalPlugin (const BusesProperties& buses);
    ~InternalPlugin() override;

    bool hasEditor() const override { return true; }

protected:
    // Adds and takes ownership of a parameter (juce::AudioParameterFloat and the other
    // ranged parameters qualify); the library's plug-in instance accepts only hosted ones.
    void addParameter (juce::HostedAudioProcessorParameter* parameter)
    {
        addHostedParameter (std::unique_ptr<juce::HostedAudioProcessorParameter> (parameter));
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};

// Base of the internal plug-ins whose only user interface is a control inside their node box.
class InternalPluginWithCustomFilterComponent : public InternalProcessorBase
{
public:
    explicit InternalPluginWithCustomFilterComponent (const BusesProperties& buses);
    ~InternalPluginWithCustomFilterComponent() override;

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Sizes the node box, sets componentWidth/componentHeight and puts the control into it.
    virtual void attachToFilterComponent (juce::Component& filterComponent) = 0;
    // Paints the whole background of a node box given to attachToFilterComponent.
    virtual void paintFilterComponent (juce::Graphics& g) = 0;

    int getComponentWidth() const noexcept { return componentWidth; }
    int getComponentHeight() const noexcept { return componentHeight; }

protected:
    // Sets componentWidth/componentHeight and the box's size.
    void setFilterComponentSize (juce::Component& filterComponent, int width, int height);

    // The black panel behind a box's control: (4, 16, width - 8, height - 32).
    juce::Rectangle<int> getPanelArea() const noexcept { return { 4, 16, componentWidth - 8, componentHeight - 32 }; }
    void paintBlackPanel (juce::Graphics& g) const;

    int componentWidth = 0;
    int componentHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPluginWithCustomFilterComponent)
};
