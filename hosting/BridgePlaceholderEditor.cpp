#include "hosting/BridgePlaceholderEditor.h"

#include "hosting/BridgeLog.h"
#include "hosting/BridgePluginInstance.h"

namespace
{
class NativeBridgeEditorPlatform : public BridgeEditorPlatform
{
public:
    bool isHostApplicationActive() override { return juce::Process::isForegroundProcess(); }

    // A window's transparency is chosen when the library makes it; nothing to
    // change afterwards on this system.
    void makeWindowTransparent (juce::ComponentPeer&) override {}

    // A host's own windows are not the library's, so "not the foreground
    // process" here means only that none of our windows has the focus (the
    // host's main window or the bridge's editor may have it). Hiding on that
    // would take the placeholder away while the bridge's editor is open:
    // it is only ever shown.
    void setWindowVisible (juce::ComponentPeer& peer, bool shouldBeVisible) override
    {
        if (shouldBeVisible)
            peer.setVisible (true);
    }
};
} // namespace

std::unique_ptr<BridgeEditorPlatform> BridgeEditorPlatform::createNative()
{
    return std::make_unique<NativeBridgeEditorPlatform>();
}

BridgePluginAudioProcessorEditor::BridgePluginAudioProcessorEditor (BridgePluginInstance& instance)
    : BridgePluginAudioProcessorEditor (instance, BridgeEditorPlatform::createNative())
{
}

BridgePluginAudioProcessorEditor::BridgePluginAudioProcessorEditor (BridgePluginInstance& instance,
                                                                    std::unique_ptr<BridgeEditorPlatform> p)
    : juce::AudioProcessorEditor (instance), bridgeInstance (instance), platform (std::move (p))
{
    setSize (400, 300);
    startTimer (50);
}

BridgePluginAudioProcessorEditor::~BridgePluginAudioProcessorEditor()
{
    writeBridgeLog ("destruct default editor");
    stopTimer();
    bridgeInstance.editorBeingDeleted (this);
    juce::XmlElement message ("deleteEditor");
    bridgeInstance.sendXmlMessage (message);
}

juce::String BridgePluginAudioProcessorEditor::getStatusText() const
{
    return bridgeInstance.isAudioPipeLost() ? "Lost bridged connection..." : "Just a moment please...";
}

void BridgePluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::lightgrey);
    g.setFont (juce::Font());
    g.drawFittedText (getStatusText(), getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}

void BridgePluginAudioProcessorEditor::timerCallback()
{
    const bool oldHostActive = hostAppActive;
    const bool oldBridgeInFocus = lastBridgeInFocus;
    hostAppActive = platform->isHostApplicationActive();

    const bool hostFocusChanged = hostAppActive != oldHostActive;

    if (hostFocusChanged)
    {
        writeBridgeLog ("dawInFocus");
        juce::XmlElement message ("dawInFocus");
        message.setAttribute ("inFocus", hostAppActive ? 1 : 0);
        bridgeInstance.sendXmlMessage (message);
    }

    lastBridgeInFocus = bridgeInstance.isBridgeInFocus();

    auto* top = getTopLevelComponent();
    auto* peer = top != nullptr ? top->getPeer() : nullptr;

    if (peer == nullptr)
        return;

    if (peer->getNativeHandle() != nullptr)
    {
        platform->makeWindowTransparent (*peer);

        if (hostFocusChanged || lastBridgeInFocus != oldBridgeInFocus)
            platform->setWindowVisible (*peer, hostAppActive || lastBridgeInFocus);
    }

    const auto origin = peer->localToGlobal (juce::Point<float>()).roundToInt();
    const int x = origin.x;
    const int y = origin.y + peer->getBounds().getHeight() - getHeight();

    if (x == lastSentX && y == lastSentY)
        return;

    if (x < 1 || y < 1)
        return;

    lastSentX = x;
    lastSentY = y;
    juce::XmlElement message ("editorMoved");
    message.setAttribute ("x", x);
    message.setAttribute ("y", y);
    bridgeInstance.sendXmlMessage (message);
}
