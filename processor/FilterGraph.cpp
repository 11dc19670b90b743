/*
 * Handles the graph document's work apart from its XML form. Plug-ins are created either
 * asynchronously, through a weak reference, or synchronously, and both paths end in
 * insertCreatedFilter, which adds the node through addHostedNode and sets its position and flags.
 * Node properties in this file are read and written under the processor's connectionLock, since
 * host threads read them while saving. resetToDefaultGraph rebuilds the build's I/O nodes with
 * change notification switched off. The listener callbacks then turn later changes of the graph or
 * its plug-ins into document changes and close the windows of removed nodes.
 */
#include "processor/FilterGraph.h"
#include "processor/QuillarborFilter.h"
#include "processor/ProcessStores.h"
#include "processor/MessageManagerLocking.h"
#include "processor/variant/BuildVariant.h"
#include "internal/InternalPluginFormat.h"
#include "hosting/NonModalAlertWindow.h"

namespace
{
// Keys shared by insertCreatedFilter, setRelativePosition and getRelativePosition, so a position
// written by one is the one the others read.
const char* const positionX = "x";
const char* const positionY = "y";
}

//==============================================================================
FilterGraph::FilterGraph (QuillarborFilter& owner, juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownPlugins)
    : juce::FileBasedDocument (fileExtension, juce::String ("*") + fileExtension, "Load a filter graph", "Save a filter graph"),
      processor (owner),
      formatManager (formats),
      knownPluginList (knownPlugins),
      windows (createNodeWindows (*this)),
      settings (&settingsStore)
{
    // Only the audio-processor listener is added here; the change listener is added by
    // resetToDefaultGraph, after it has flushed the graph's pending change message.
    processor.addListener (this);
}

AudioProcessorGraph& FilterGraph::getGraph() const noexcept
{
    return processor;
}

FilterGraph::~FilterGraph()
{
    // A plug-in creation that completes from now on finds no document.
    masterReference.clear();

    // Both listeners are removed before the graph is cleared, so clearing it reports nothing to
    // this half-destroyed document.
    processor.removeListener (this);
    processor.removeChangeListener (this);
    processor.clear();
    deleteAllPluginWindows();
}

//==============================================================================
void FilterGraph::addFilter (const juce::PluginDescription& description, juce::Point<double> position)
{
    juce::WeakReference<FilterGraph> document (this);

    formatManager.createPluginInstanceAsync (description, creationSampleRate(), creationBlockSize(),
        [document, position] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            // When the document has gone meanwhile, the late instance is destroyed here.
            if (auto* graph = document.get())
                graph->insertCreatedFilter (std::move (instance), error, position);
        });
}

AudioProcessorGraph::Node::Ptr FilterGraph::addFilterSync (const juce::PluginDescription& description, juce::Point<double> position)
{
    juce::String error;
    auto instance = formatManager.createPluginInstance (description, creationSampleRate(), creationBlockSize(), error);
    return insertCreatedFilter (std::move (instance), error, position);
}

AudioProcessorGraph::Node::Ptr FilterGraph::insertCreatedFilter (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                 const juce::String& error, juce::Point<double> position)
{
    if (instance == nullptr)
    {
        // error is captured by value because callAsync may run the lambda after this call has
        // returned and the caller's string is gone.
        auto showFailure = [error]
        {
            NonModalAlertWindow::showBox (juce::MessageBoxIconType::WarningIcon, creationFailedTitle, error, { "OK" },
                                          nullptr, nullptr);
        };

        // Windows belong to the message thread.
        if (juce::MessageManager::existsAndIsLockedByCurrentThread())
            showFailure();
        else
            juce::MessageManager::callAsync (showFailure);

        return nullptr;
    }

    instance->enableAllBuses();
    instance->addListener (&processor);

    // A raw pointer is kept because instance is moved into addHostedNode; it is used below only
    // once a node exists to own the plug-in.
    auto* plugin = instance.get();
    auto node = addHostedNode (std::move (instance), {});

    if (node == nullptr)
        return nullptr;

    const bool isInternal = node->getDescription().pluginFormatName == InternalPluginFormat::formatName;

    plugin->setPlayHead (processor.getTempoPlayHead());

    {
        // Written under connectionLock because a host thread may snapshot node properties at any
        // time; row and column start at -1, and Internal marks nodes of the internal format.
        const juce::ScopedLock sl (processor.connectionLock);
        node->properties.set (positionX, position.x);
        node->properties.set (positionY, position.y);
        node->properties.set ("row", -1);
        node->properties.set ("column", -1);
        node->properties.set ("Internal", isInternal);
    }

    // A new plug-in starts unbypassed both in its own bypass parameter, which tells the host, and
    // in the node.
    if (auto* bypass = plugin->getBypassParameter())
        bypass->setValueNotifyingHost (0.0f);

    node->setBypassed (false);
    changed();
    return node;
}

// Read under the callback lock: a host thread's preparation writes them under it.
double FilterGraph::creationSampleRate() const
{
    const juce::ScopedLock sl (processor.getCallbackLock());
    const auto rate = processor.getPreparedRateAndBlockSize().first;
    // Example: before preparation the prepared pair is (0, 0), so a host last seen at 48000 Hz
    // gives 48000; once the graph is prepared, the prepared rate wins.
    return rate > 0.0 ? rate : processor.getLastHostSampleRate();
}

int FilterGraph::creationBlockSize() const
{
    const juce::ScopedLock sl (processor.getCallbackLock());
    const auto size = processor.getPreparedRateAndBlockSize().second;
    return size > 0 ? size : processor.getLastHostBlockSize();
}

//==============================================================================
void FilterGraph::setRelativePosition (AudioProcessorGraph::NodeID nodeId, double x, double y)
{
    if (auto* node = processor.getNodeForId (nodeId))
    {
        const juce::ScopedLock sl (processor.connectionLock);
        // Clamped, so x = 1.3 is stored as 1.0 and y = -0.2 as 0.0; an id with no node is ignored.
        node->properties.set (positionX, juce::jlimit (0.0, 1.0, x));
        node->properties.set (positionY, juce::jlimit (0.0, 1.0, y));
    }
}

juce::var FilterGraph::getNodeProperty (const AudioProcessorGraph::Node& node, const juce::Identifier& key,
                                       const juce::var& defaultValue) const
{
    const juce::ScopedLock sl (processor.connectionLock);
    return node.properties.getWithDefault (key, defaultValue);
}

void FilterGraph::setNodeProperty (AudioProcessorGraph::Node& node, const juce::Identifier& key, const juce::var& value)
{
    const juce::ScopedLock sl (processor.connectionLock);
    node.properties.set (key, value);
}

void FilterGraph::setSendAmount (AudioProcessorGraph::NodeID nodeId, double amount)
{
    auto* node = processor.getNodeForId (nodeId);

    if (node == nullptr)
        return;

    {
        const juce::ScopedLock sl (processor.connectionLock);
        // Clamped like positions, e.g. 1.5 becomes 1.0; an unknown id leaves everything unchanged.
        node->properties.set ("sendAmount", juce::jlimit (0.0, 1.0, amount));
    }

    // An unprepared graph reads it when it is prepared.
    if (processor.isGraphPrepared())
        processor.triggerAsyncUpdate();
}

juce::Point<double> FilterGraph::getRelativePosition (AudioProcessorGraph::NodeID nodeId) const
{
    if (auto* node = processor.getNodeForId (nodeId))
    {
        const juce::ScopedLock sl (processor.connectionLock);
        return { static_cast<double> (node->properties[positionX]),
                 static_cast<double> (node->properties[positionY]) };
    }

    // An id with no node gives the point (0, 0).
    return {};
}

//==============================================================================
void FilterGraph::resetToDefaultGraph()
{
    // Windows are closed before the graph is cleared so none outlives its node; setFile({}) leaves
    // the title "Unnamed".
    deleteAllPluginWindows();
    processor.clear();
    changed();
    setFile ({});

    // Detached so that the node additions below do not mark the document as changed.
    processor.removeChangeListener (this);

    {
        InternalPluginFormat internalFormat;
        const auto& types = internalFormat.getInternalTypes();

        struct DefaultNode { const char* name; double x, y; };
        const DefaultNode instrumentNodes[] = { { "Audio Output", 0.5, 0.9 }, { "MIDI Input", 0.1, 0.1 }, { "MIDI Output", 0.1, 0.8 } };
        const DefaultNode effectNodes[] = { { "Audio Input", 0.5, 0.1 }, { "Audio Output", 0.5, 0.9 },
                                            { "MIDI Input", 0.1, 0.1 }, { "MIDI Output", 0.1, 0.8 } };

        auto addDefault = [&] (const DefaultNode& defaultNode)
        {
            const int index = internalFormat.indexOfType (defaultNode.name);

            // A name the internal format does not know gives index -1 and is skipped, rather than
            // being used to index types.
            if (index >= 0)
                addFilterSync (types[(size_t) index], { defaultNode.x, defaultNode.y });
        };

        // A synth build gets no Audio Input node; an effect build gets all four defaults.
        if (BuildVariant::current().isSynth)
            for (auto& defaultNode : instrumentNodes)
                addDefault (defaultNode);
        else
            for (auto& defaultNode : effectNodes)
                addDefault (defaultNode);
    }

    setChangedFlag (false);

    // Deliver the graph's pending change message now, while the document is not
    // listening, so that the new default graph does not count as a change.
    withMessageManagerLocked ([this]
    {
        processor.dispatchPendingMessages();
        processor.addChangeListener (this);
    });
}

//==============================================================================
juce::String FilterGraph::getDocumentTitle()
{
    const auto file = getFile();

    // A file that was set but has since been deleted also counts as unnamed.
    if (file == juce::File() || ! file.existsAsFile())
        return "Unnamed";

    return file.getFileNameWithoutExtension();
}

//==============================================================================
void FilterGraph::audioProcessorParameterChanged (juce::AudioProcessor*, int, float) {}

void FilterGraph::audioProcessorChanged (juce::AudioProcessor* changedProcessor, const juce::AudioProcessorListener::ChangeDetails&)
{
    // Reports about the graph processor itself are ignored; any other processor's change marks the
    // document changed.
    if (changedProcessor != &processor)
        changed();
}

void FilterGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Every graph change both marks the document changed and closes the windows of nodes that have
    // gone.
    changed();
    deleteWindowsOfRemovedNodes();
}
