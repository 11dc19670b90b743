#include "processor/QuillarborFilter.h"
#include "processor/BusesDocument.h"
#include "processor/FilterGraph.h"
#include "processor/ProcessStores.h"
#include "processor/MessageManagerLocking.h"
#include "processor/variant/BuildVariant.h"
#include "internal/InternalPluginFormat.h"
#include "hosting/CheckedVSTPluginFormat.h"
#include "hosting/CustomPluginScanner.h"
#include "editor/QuillarborEditorComponent.h"

namespace
{
// The total channels of one side as the VST 2 wrapper publishes it when the
// processor has more than one bus on either side; -1 otherwise (no limit).
int publishedChannelCount (const juce::AudioProcessor& processor, bool isInput)
{
    if (processor.getBusCount (true) <= 1 && processor.getBusCount (false) <= 1)
        return -1;

    int total = 0;

    for (int i = 0; i < processor.getBusCount (isInput); ++i)
        total += processor.getChannelCountOfBus (isInput, i);

    return total;
}

int totalChannels (const juce::Array<juce::AudioChannelSet>& buses)
{
    int total = 0;

    for (auto& bus : buses)
        total += bus.size();

    return total;
}

juce::PropertiesFile& userSettings()
{
    // A processor made without the entry (a test, another host) still finds its store.
    if (settingsStore.getStorageParameters().applicationName.isEmpty())
        settingsStore.setStorageParameters (settingsStoreOptions());

    checkStoreFiles (settingsStore);
    return *settingsStore.getUserSettings();
}
}

//==============================================================================
QuillarborFilter::QuillarborFilter()
    : UpsamplingAudioProcessorGraph (BusesDocument::createBusesProperties (userSettings()))
{
    // A host that widens the main bus must not push the total past what it was told.
    publishedInputChannels = publishedChannelCount (*this, true);
    publishedOutputChannels = publishedChannelCount (*this, false);

    formatManager.addFormat (new CheckedVSTPluginFormat());   // the library's defaults, with the VST 2 format checked
    formatManager.addFormat (new juce::VST3PluginFormat());
    CustomPluginScanner::setSettingsStore (&settingsStore);

    if (instanceCount == 0)
        presetStore.setStorageParameters (presetStoreOptions());

    checkStoreFiles (presetStore);

    formatManager.addFormat (new InternalPluginFormat());
    // The bridged formats exist only for old macOS systems; never on Linux.

    readScanSettings();

    if (auto legacyEditorSize = knownPlugins.read (userSettings()))
        compare.setEditorSize (legacyEditorSize->width, legacyEditorSize->height);

    filterGraph = std::make_unique<FilterGraph> (*this, formatManager, knownPlugins.getList());
    filterGraph->resetToDefaultGraph();
    filterGraph->addChangeListener (this);
    documentForRestores = filterGraph.get();

    loadPresetList();
    // The preset store is shared by every instance; the wrapper may build a processor on a host thread.
    withMessageManagerLocked ([this] { presets.startListening(); });
    ++instanceCount;

    fixedLatencyOn = false;
    setLatencySamples (0);

    hostMapping.createParameters();

    setPlayHeadTempoRatio (1.0f);
    bpmratio = 1.0f;

    juce::MemoryBlock initialState;
    getStateInformation (initialState);
    compare.setStored (std::move (initialState));
}

QuillarborFilter::~QuillarborFilter()
{
    if (filterGraph != nullptr)
    {
        filterGraph->deleteAllPluginWindows();
        filterGraph->removeChangeListener (this);
    }

    // Hosted processors may outlive the document in a render sequence; they
    // must not report to a processor that is being destroyed.
    for (auto* node : getNodes())
    {
        node->getProcessor()->removeListener (this);
        node->getProcessor()->removeListener (&hostedStateListener);
    }

    filterGraph.reset();

    if (--instanceCount == 0)
    {
        saveStore (settingsStore);
        writeUnstoredPresetList();
    }

    withMessageManagerLocked ([this] { presets.stopListening(); });

    // The stores are process-wide statics that outlive the library's shutdown:
    // the last processor closes their files (saving what is pending) while the
    // library still runs, and the next processor opens them again.
    if (instanceCount == 0)
        withMessageManagerLocked ([] { closeStore (presetStore); closeStore (settingsStore); });
}

const juce::String QuillarborFilter::getName() const
{
    return BuildVariant::current().processorName;
}

//==============================================================================
juce::AudioProcessorEditor* QuillarborFilter::createEditor()
{
    return new QuillarborEditorComponent (*this, formatManager);
}

bool QuillarborFilter::hasEditor() const { return true; }

//==============================================================================
bool QuillarborFilter::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The plug-in wrapper reads as many channels as the layout has from the
    // host's channel lists, which hold the counts published at construction.
    if ((publishedInputChannels >= 0 && totalChannels (layouts.inputBuses) > publishedInputChannels)
        || (publishedOutputChannels >= 0 && totalChannels (layouts.outputBuses) > publishedOutputChannels))
        return false;

    if (BuildVariant::current().isSynth)
        return totalChannels (layouts.outputBuses) <= 64;

    return layouts.getMainInputChannels() > 0 && layouts.getMainOutputChannels() > 0;
}

//==============================================================================
void QuillarborFilter::readScanSettings()
{
    auto& settings = userSettings();
    scanInBackground = stored_settings::read (settings, getStoredSettings()).scanInBackground;

    if (! settings.containsKey (store_keys::pluginScanMode))
        settings.setValue (store_keys::pluginScanMode, scanInBackground ? 1 : 0);
}

//==============================================================================
void QuillarborFilter::setRealtimeOversampling (int factor)
{
    factor = OversamplingFactor::validated (factor, OversamplingFactor::maxRealtime);

    if (factor == getRealtimeOversampling())
        return;

    prepareAgain (false, [this, factor] { setNextRealtimeOversampling (factor); });
}

void QuillarborFilter::setOfflineOversampling (int factor)
{
    setNextOfflineOversampling (factor);
}

void QuillarborFilter::setRealtimeFirFilter (bool useFir)
{
    // One preparation at a time: a host preparation cannot run in between.
    prepareAgain (true, [this, useFir] { setNextRealtimeFirFilter (useFir); });
}

void QuillarborFilter::setOfflineFirFilter (bool useFir)
{
    setNextOfflineFirFilter (useFir);
}

void QuillarborFilter::setScanInBackground (bool inBackground)
{
    scanInBackground = inBackground;
    saveSettingsFile();
}

void QuillarborFilter::saveSettingsFile()
{
    auto& settings = userSettings();
    const auto values = getStoredSettings();
    stored_settings::write (settings, values);
    settings.setValue (store_keys::pluginScanMode, values.scanInBackground ? 1 : 0);
    saveStore (settingsStore);
}

FilterGraph& QuillarborFilter::getFilterGraph()
{
    if (filterGraph == nullptr)
    {
        filterGraph = std::make_unique<FilterGraph> (*this, formatManager, knownPlugins.getList());
        filterGraph->addChangeListener (this);
    }

    return *filterGraph;
}

//==============================================================================
// Host parameters and mapping (HostParameterTable)
void QuillarborFilter::setParameterMapping (int slot, int nodeIndex, int parameterIndex, bool notifyListeners)
{
    hostMapping.setMapping (slot, nodeIndex, parameterIndex, notifyListeners);
}

void QuillarborFilter::clearMappingsForNode (AudioProcessorGraph::NodeID nodeId)
{
    hostMapping.clearMappingsForNode (nodeId);
}

ParameterMappingSlot QuillarborFilter::getParameterMapping (int slot) const
{
    return hostMapping.getMapping (slot);
}

std::array<ParameterMappingSlot, QuillarborFilter::numHostParameters> QuillarborFilter::getParameterMappings() const
{
    return hostMapping.getMappings();
}

void QuillarborFilter::writeMappingAttributes (juce::XmlElement& xml, int numSlots) const
{
    hostMapping.writeAttributes (xml, numSlots);
}

void QuillarborFilter::writeMappingAttributes (juce::XmlElement& xml, int numSlots,
                                               const std::array<ParameterMappingSlot, numHostParameters>& mappings)
{
    HostParameterTable::writeAttributes (xml, numSlots, mappings);
}

void QuillarborFilter::applyMappingAttributes (const juce::XmlElement& xml, int numSlots, bool notifyEverySlot)
{
    hostMapping.applyAttributes (xml, numSlots, notifyEverySlot);
}

void QuillarborFilter::learnParameter (juce::AudioProcessor* hosted, int parameterNumber)
{
    hostMapping.learnParameter (hosted, parameterNumber);
}

void QuillarborFilter::flushPendingMappings()
{
    hostMapping.flushPending();
}

void QuillarborFilter::parameterValueChanged (int slot, float newValue)
{
    hostMapping.hostParameterChanged (slot, newValue);
}

void QuillarborFilter::parameterGestureChanged (int, bool) {}

void QuillarborFilter::audioProcessorParameterChanged (juce::AudioProcessor* hosted, int parameterIndex, float newValue)
{
    hostMapping.hostedParameterChanged (hosted, parameterIndex, newValue);

    if (auto* document = filterGraph.get())
        document->refreshCachedStatesSoon();
}

void QuillarborFilter::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* hosted, int parameterIndex)
{
    hostMapping.hostedGestureChanged (hosted, parameterIndex, true);
}

void QuillarborFilter::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* hosted, int parameterIndex)
{
    hostMapping.hostedGestureChanged (hosted, parameterIndex, false);
}
