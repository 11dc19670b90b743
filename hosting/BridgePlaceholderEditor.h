#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class BridgePluginInstance;

// What the placeholder editor needs of the windowing system: whether the host
// application is active, and the window's see-through look and visibility.
class BridgeEditorPlatform
{
public:
    virtual ~BridgeEditorPlatform() = default;

    virtual bool isHostApplicationActive() = 0;

    // Gives the window a clear background and makes it non-opaque.
    virtual void makeWindowTransparent (juce::ComponentPeer& peer) = 0;
    virtual void setWindowVisible (juce::ComponentPeer& peer, bool shouldBeVisible) = 0;

    // The platform of this system: foreground state of the process, and the
    // peer's own visibility (a window's background is fixed when it is made;
    // the window stays shown while the editor is open).
    static std::unique_ptr<BridgeEditorPlatform> createNative();
};

// A bridged plug-in's editor runs inside the bridge application. This
// placeholder fills the plug-in window, tells the bridge every 50 ms where it
// sits and whether the host is active, and shows the bridge's state.
class BridgePluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                         private juce::Timer
{
public:
    explicit BridgePluginAudioProcessorEditor (BridgePluginInstance& instance);
    BridgePluginAudioProcessorEditor (BridgePluginInstance& instance, std::unique_ptr<BridgeEditorPlatform> platform);
    ~BridgePluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}

    // The text shown: "Lost bridged connection..." once the audio pipe is
    // lost, "Just a moment please..." before.
    juce::String getStatusText() const;

    // One tick of the 50 ms timer (tests call it directly).
    void tick() { timerCallback(); }

    int getLastSentX() const noexcept { return lastSentX; }

private:
    void timerCallback() override;

    BridgePluginInstance& bridgeInstance;
    std::unique_ptr<BridgeEditorPlatform> platform;
    int lastSentX = -1;
    int lastSentY = -1;
    bool hostAppActive = true;
    bool lastBridgeInFocus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgePluginAudioProcessorEditor)
};
