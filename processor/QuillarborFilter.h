#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/UpsamplingAudioProcessorGraph.h"
#include "processor/ComparePair.h"
#include "processor/HostPrograms.h"
#include "processor/HostParameterTable.h"
#include "processor/KnownPlugins.h"
#include "processor/PresetLibrary.h"
#include "processor/GraphSnapshot.h"
#include "processor/StoredSettings.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class FilterGraph;
class MappedAudioParameterFloat;

// The main audio processor: one per plug-in instance. It is the processing
// graph (oversampled), and owns the graph document and the plug-in formats;
// the host parameters and their mapping (HostParameterTable), the programs
// (HostPrograms), the A/B compare state (ComparePair), the user-preset list
// (PresetLibrary) and the known-plug-in list (KnownPlugins) are members of
// their own. Its buses come from the settings store's BusesDocument.
class QuillarborFilter : public UpsamplingAudioProcessorGraph,
                         public juce::AudioProcessorListener,
                         public juce::ChangeListener,
                         public juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int numHostParameters = HostParameterTable::numSlots;
    static constexpr int numProgramSlots = HostPrograms::count;

    QuillarborFilter();
    ~QuillarborFilter() override;

    //==============================================================================
    // Construction and bus layout
    const juce::String getName() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    // The buses of both builds as the settings store keeps them (BusesDocument.h).
    class BusesDocument;

    //==============================================================================
    // Oversampling
    void setRealtimeOversampling (int factor);

    //==============================================================================
    // Processor state, programs, A/B compare
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;
    bool isInputChannelStereoPair (int index) const override;
    bool isOutputChannelStereoPair (int index) const override;

    // The one entry for the processor's own re-preparations; host preparations
    // and these run one at a time. A re-preparation suspends processing, applies
    // change (if any), releases the resources when asked, prepares again at the
    // host's last rate and block size and resumes (while the host has us
    // released it only applies change). On the message thread while
    // another thread prepares, change is applied at once and that thread
    // prepares again before it lets go (the message thread never waits for a
    // preparation: a hosted plug-in's may need the message thread).
    void prepareAgain (bool releaseFirst, const std::function<void()>& change = {});
    // The same road for a change that calls hosted plug-ins (their buses): it
    // runs on this thread, holding the preparation lock, after the release and
    // before the new preparation. False, with nothing done, while another
    // thread holds the lock: the caller tries again later.
    bool prepareAgainAround (const std::function<void()>& change);
    // The host's suspend: until its next prepareToPlay no re-preparation
    // prepares (resumes) a hosted plug-in.
    void releaseResources() override;
    // A change between realtime and offline processing prepares again at once,
    // unless a preparation is running: that one prepares again when it ends.
    void setNonRealtime (bool isNonRealtime) noexcept override;

    // The chunk a host thread handed to setStateInformation while the message
    // thread has not finished applying it; null when none is pending.
    std::shared_ptr<const juce::MemoryBlock> getPendingRestore() const;

    // Applies an "AllData" element (graph, settings, mapping); a host restore
    // also takes the A/B state and the editor size. False, with nothing
    // changed, when the element is not a state.
    bool applyStateElement (const juce::XmlElement& state, bool isHostRestore);
    // Tempo ratio, the processor's copy and the current program's copy.
    void applyTempoRatio (float ratio);
    // The fixed-latency setting (a negative value counts as 0), reported at once.
    void applyFixedLatency (bool on, int samples);
    // Rebuilds the render sequence; a fixed latency stays the reported latency.
    void handleAsyncUpdate() override;

    //==============================================================================
    // Host parameters and mapping
    void setParameterMapping (int slot, int nodeIndex, int parameterIndex, bool notifyListeners);
    void clearMappingsForNode (AudioProcessorGraph::NodeID nodeId);

    // Slot's mapping as it stands now: a mapping follows its node, so nodeIndex is
    // that node's current position (0 once the node has left the graph).
    ParameterMappingSlot getParameterMapping (int slot) const;
    // Every slot's mapping as getParameterMapping gives it, read in one pass (what a saved state holds).
    std::array<ParameterMappingSlot, numHostParameters> getParameterMappings() const;
    // The first numSlots mappings as "mappednode<k>"/"mappedparam<k>" attributes
    // (the saved form), and back; the host display is told after every slot, or
    // only after the last one.
    void writeMappingAttributes (juce::XmlElement& xml, int numSlots) const;
    static void writeMappingAttributes (juce::XmlElement& xml, int numSlots,
                                        const std::array<ParameterMappingSlot, numHostParameters>& mappings);
    void applyMappingAttributes (const juce::XmlElement& xml, int numSlots, bool notifyEverySlot);
    // The stored settings as they stand now (on any thread), and those the form
    // carries as its attributes.
    stored_settings::Values getStoredSettings() const;
    void writeStoredSettings (juce::XmlElement& xml, stored_settings::Form form) const;
    // Writes the settings file's settings to the settings store and saves it.
    void saveSettingsFile();

    // The graph and the mapping table as they stand at one moment: every mapping
    // names the position its node has in the snapshot's node list.
    struct StateSnapshot
    {
        GraphSnapshot graph;
        std::array<ParameterMappingSlot, numHostParameters> mappings;
    };

    StateSnapshot takeStateSnapshot() const;

    // Learn mode: maps hosted parameter number parameterNumber (1-based) of the
    // hosted processor onto the first free slot. Message thread.
    void learnParameter (juce::AudioProcessor* hosted, int parameterNumber);

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    //==============================================================================
    // User presets
    void loadPreset (const juce::String& name);
    bool renamePreset (const juce::String& oldName, const juce::String& newName);
    void setPresetCategory (const juce::String& name, const juce::String& category);
    // Replaces the preset of that name (keeping its category), or appends a new
    // one when no preset has the name; false for an empty name.
    bool storePreset (const juce::String& name);
    // Appends a new preset built as storePreset builds one, with "presetCategory"
    // when the category is not empty. False, with nothing written, for an empty
    // name or a name that a preset has already (compared exactly).
    bool addPreset (const juce::String& name, const juce::String& category);
    // Replaces the preset of that name as storePreset does; false, with nothing
    // added, when no preset has the name (one deleted or renamed elsewhere).
    bool resavePreset (const juce::String& name);
    void deletePreset (const juce::String& name);

    // One preset operation on the stored list as the file holds it now (this
    // copy when the file has none): edit returns whether it changed the list,
    // which is then written at once. True when a change was written; the store's
    // lastResult says why a write failed.
    bool changePresetList (const std::function<bool (juce::XmlElement&)>& edit);
    // Writes this processor's copy only when the store holds no list yet (the last processor's end).
    void writeUnstoredPresetList();

    //==============================================================================
    // Listener callbacks
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* processor, int parameterIndex) override;
    void audioProcessorChanged (juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details) override;

    // Listens to hosted plug-ins whose state is read on the message thread only
    // (added by the document as they join): their reports of state changes
    // make the document read those states again. Any thread may report.
    juce::AudioProcessorListener& getHostedStateListener() noexcept { return hostedStateListener; }

    //==============================================================================
    // Graph document
    FilterGraph& getFilterGraph();
    FilterGraph* getFilterGraphIfExists() const noexcept { return filterGraph.get(); }

    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }
    juce::KnownPluginList& getKnownPluginList() noexcept { return knownPlugins.getList(); }

    //==============================================================================
    // Operations of the editor (message thread)

    // Offline oversampling factor (validated), used from the next offline block.
    void setOfflineOversampling (int factor);
    // FIR (true) or IIR filters for realtime oversampling; re-prepares.
    void setRealtimeFirFilter (bool useFir);
    // FIR (true) or IIR filters for offline oversampling.
    void setOfflineFirFilter (bool useFir);

    struct FixedLatency { bool on; int samples; };
    FixedLatency getFixedLatency() const;   // on any thread
    // The editor's fixed latency: applyFixedLatency, the same latency on every
    // sink node (inputs, no outputs), and a rebuild of a prepared graph.
    void setFixedLatency (bool on, int samples);

    // The tempo ratio applyTempoRatio last set, and the one a program holds.
    float getTempoRatio() const noexcept { return bpmratio; }
    float getProgramTempoRatio (int program) const;

    // A/B compare: which state shows (0 for A, 1 for B), the other one as a
    // state chunk, and the copy of the shown state into the other one.
    int getShownState() const;
    void swapStoredState();
    juce::MemoryBlock getStoredState() const;
    void setStoredState (juce::MemoryBlock state);
    void copyStateToStored();

    // The editor's size as saved in the state (kept as given).
    using EditorSize = ComparePair::EditorSize;
    EditorSize getEditorSize() const;
    void setEditorSize (int width, int height);

    // While on, a hosted parameter change maps that parameter (learnParameter).
    void setLearnMode (bool on) noexcept { hostMapping.setLearnMode (on); }
    bool isLearnMode() const noexcept { return hostMapping.isLearnMode(); }

    // Scans in a separate process (true) or in this one; kept in the settings store.
    bool getScanInBackground() const noexcept { return scanInBackground; }
    void setScanInBackground (bool inBackground);

    //==============================================================================
    // Read-only views for inspection

    // Slot's mapping as last set (not followed to its node's current position).
    const ParameterMappingSlot& getStoredMapping (int slot) const { return hostMapping.getStoredSlot (slot); }
    MappedAudioParameterFloat* getHostParameter (int slot) const noexcept { return hostMapping.getParameter (slot); }
    // Runs mapping work queued for the message thread now. Message thread.
    void flushPendingMappings();
    // The processor's copy of the user-preset list ("PRESETS"); null before the list is loaded.
    const juce::XmlElement* getPresetList() const noexcept { return presets.getList(); }
    // From a change of the preset store until this copy has been read again, the
    // delay of that reading (500 ms); 0 while none is pending.
    int getPresetListRefreshDelayMs() const noexcept { return presets.getRefreshDelayMs(); }
    // When the last state chunk was written (milliseconds since 1970).
    juce::int64 getPluginTime() const noexcept { return pluginTime.load(); }

protected:
    void runRequestedPreparations() override;
    bool anyPreparationRequested() const noexcept override;
    // Hosted VST 3s are prepared and released where the message thread runs
    // (the library asks for that thread there, and takes the message
    // manager's lock off it, which would wait for a host's GUI thread that
    // waits for this one); the calling thread waits, standing in when it may.
    void callHostedProcessors (const std::vector<Node::Ptr>& nodes, const std::function<void()>& calls) override;

private:
    ComparePair compare;
    HostPrograms programs;
    std::atomic<bool> scanInBackground { true };
    std::unique_ptr<FilterGraph> filterGraph;
    juce::AudioPluginFormatManager formatManager;
    KnownPlugins knownPlugins;
    // Written under the callback lock (applyFixedLatency); other threads read getFixedLatency.
    bool fixedLatencyOn = false;
    int fixedLatencySamples = 0;
    float bpmratio = 1.0f;
    // Written by every save; host threads and the message thread save at once.
    std::atomic<juce::int64> pluginTime { 0 };
    PresetLibrary presets;

    // A re-preparation (with a release first) asked for while another thread
    // held preparationLock; that thread runs it before it lets go.
    std::atomic<bool> preparationRequested { false };
    std::atomic<bool> releaseRequested { false };
    // Between the host's prepareToPlay and its releaseResources; written under preparationLock.
    std::atomic<bool> hostPrepared { false };

    // A host chunk on its way to the message thread, numbered so that a newer
    // restore makes an older posted one void. The lock is held only to swap pointers.
    struct PendingRestore
    {
        std::shared_ptr<const juce::MemoryBlock> chunk;
        juce::uint64 number = 0;
    };
    PendingRestore pendingRestore;
    juce::CriticalSection pendingRestoreLock;
    std::atomic<juce::uint64> restoreCounter { 0 };
    // Made once on the message thread: a weak reference's first use is not
    // safe on several threads at once, copies are.
    juce::WeakReference<FilterGraph> documentForRestores;
    void applyPendingRestore (const juce::XmlElement& state, juce::uint64 number);
    // Off the message thread, before a save: hosted states that changed since
    // the message thread read them are read again there (bounded wait).
    void readChangedHostedStates();
    // Runs a rebuild still waiting for the message thread now, on this thread.
    void finishPendingRebuild();

    // The host parameters, their slots, learn mode and the tracker.
    HostParameterTable hostMapping { *this };

    struct HostedStateListener final : public juce::AudioProcessorListener
    {
        explicit HostedStateListener (QuillarborFilter& o) : owner (o) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        QuillarborFilter& owner;
    };
    HostedStateListener hostedStateListener { *this };

    // Constructor step: the processor's copy of the preset list (the store's, else the default list).
    void loadPresetList();
    bool writePreset (const juce::String& name, const juce::String& category, PresetLibrary::Write how);
    // A "PRESET" element of the current graph and settings.
    std::unique_ptr<juce::XmlElement> createPresetElement (const juce::String& name);

    void prepareNow (double sampleRate, int maximumExpectedSamplesPerBlock);
    void reportFixedLatency();
    void prepareAgainNow (bool releaseFirst, const std::function<void()>& change,
                          const std::function<void()>& whileReleased = {});

    void readScanSettings();
    // The stored settings with this fixed latency.
    stored_settings::Values storedSettingsWith (FixedLatency fixed) const;

    // The channel counts published to the host when either side has more than
    // one bus (VST 2 knows only flat channel lists); -1 for no limit.
    int publishedInputChannels = -1;
    int publishedOutputChannels = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillarborFilter)
};
