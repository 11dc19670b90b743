#pragma once

// A plug-in format for tests whose plug-ins are made to order: buses,
// channels, MIDI, parameters, programs, an editor or not, a bypass parameter,
// latency and the format name it reports. Every plug-in records its
// prepare/release/process calls, with isSuspended() at each, into a log that
// the format shares with all of its plug-ins.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace testing_support
{
// What one fake plug-in is like.
struct FakePluginSpec
{
    juce::String name { "Fake" };
    juce::String manufacturer { "Tests" };
    juce::String category { "Effect" };
    bool isInstrument = false;

    std::vector<juce::AudioChannelSet> inputBuses { juce::AudioChannelSet::stereo() };
    std::vector<juce::AudioChannelSet> outputBuses { juce::AudioChannelSet::stereo() };
    bool canAddOrRemoveBuses = true;

    bool acceptsMidi = false;
    bool producesMidi = false;

    // A "Level" parameter that records every value set on it, first of all.
    bool hasRecordingParameter = false;
    // Plain float parameters, in this order; the bypass parameter (when there is one) follows them.
    juce::StringArray parameterNames;
    bool hasBypassParameter = true;

    int numPrograms = 4;
    int initialProgram = 3;

    bool hasEditor = false;
    int latencySamples = 0;

    // State calls off the message thread take the message manager's lock, as
    // the library's VST 3 hosting does.
    bool locksMessageManagerInStateCalls = false;
    // prepareToPlay and releaseResources off the message thread take the
    // message manager's lock, as the library's VST 3 hosting does.
    bool locksMessageManagerInPreparation = false;

    int uniqueId = 1;

    // A spec named name with the defaults above.
    static FakePluginSpec named (const juce::String& pluginName, int id = 1)
    {
        FakePluginSpec spec;
        spec.name = pluginName;
        spec.uniqueId = id;
        return spec;
    }

    // An instrument: no audio input, MIDI in, stereo out.
    static FakePluginSpec instrument (const juce::String& pluginName, int id = 1)
    {
        auto spec = named (pluginName, id);
        spec.isInstrument = true;
        spec.category = "Synth";
        spec.inputBuses.clear();
        spec.acceptsMidi = true;
        return spec;
    }
};

// One recorded call of a fake plug-in.
struct FakePluginCall
{
    enum class Kind { prepare, release, process };

    Kind kind;
    juce::String plugin;          // the plug-in's name
    bool suspended;               // the plug-in's own isSuspended() during the call
    bool watchedSuspended;        // isSuspended() of the format's watched processor (false without one)
    double sampleRate;            // prepare only
    int blockSize;                // prepare: maximum block size; process: the block's length
};

// Calls of every plug-in of one format, in the order they happened (any thread).
class FakePluginCallLog
{
public:
    void add (FakePluginCall call)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back (std::move (call));
    }

    std::vector<FakePluginCall> snapshot() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return calls;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.clear();
    }

    // Kinds of one plug-in's calls, leaving out process calls unless asked.
    std::vector<FakePluginCall::Kind> kindsOf (const juce::String& plugin, bool withProcess = false) const
    {
        std::vector<FakePluginCall::Kind> kinds;
        for (auto& call : snapshot())
            if (call.plugin == plugin && (withProcess || call.kind != FakePluginCall::Kind::process))
                kinds.push_back (call.kind);
        return kinds;
    }

    // Whose isSuspended() each recorded call also notes (e.g. the main processor); null for none.
    void watchSuspension (const juce::AudioProcessor* processor) noexcept { watched = processor; }
    const juce::AudioProcessor* watchedProcessor() const noexcept { return watched; }

    int count (FakePluginCall::Kind kind, const juce::String& plugin = {}) const
    {
        int n = 0;
        for (auto& call : snapshot())
            if (call.kind == kind && (plugin.isEmpty() || call.plugin == plugin))
                ++n;
        return n;
    }

private:
    mutable std::mutex mutex;
    std::vector<FakePluginCall> calls;
    std::atomic<const juce::AudioProcessor*> watched { nullptr };
};

// An on/off parameter a hosted plug-in publishes as its bypass.
class FakeBypassParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    float getValue() const override { return value; }
    void setValue (float newValue) override { value = newValue; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "Bypass"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return "bypass"; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }

private:
    std::atomic<float> value { 0.0f };
};

// A parameter that keeps every value set on it, in order; any thread may set it.
class FakeRecordingParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    float getValue() const override { return value; }
    void setValue (float newValue) override
    {
        value = newValue;
        const std::lock_guard<std::mutex> lock (mutex);
        values.push_back (newValue);
    }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "Level"; }
    juce::String getLabel() const override { return {}; }
    juce::String getText (float v, int) const override { return "level " + juce::String (v, 2); }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return "level"; }

    std::vector<float> recorded() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return values;
    }

private:
    std::atomic<float> value { 0.0f };
    mutable std::mutex mutex;
    std::vector<float> values;
};

// A plain 0..1 parameter.
class FakeParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    FakeParameter (juce::String parameterName, int index) : name (std::move (parameterName)), id ("p" + juce::String (index)) {}

    float getValue() const override { return value; }
    void setValue (float newValue) override { value = newValue; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int maximumLength) const override { return name.substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return id; }

private:
    juce::String name, id;
    std::atomic<float> value { 0.0f };
};

// A plug-in whose own editor is a plain coloured box.
class FakePluginEditor : public juce::AudioProcessorEditor
{
public:
    explicit FakePluginEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (200, 120); }
    // As hosted plug-ins' editors do: the processor forgets it before it goes.
    ~FakePluginEditor() override { processor.editorBeingDeleted (this); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkolivegreen); }
};

// A pass-through plug-in as its spec describes it, with a text state.
class FakePlugin : public juce::AudioPluginInstance
{
public:
    FakePlugin (const juce::PluginDescription& d, const FakePluginSpec& s, std::shared_ptr<FakePluginCallLog> callLog)
        : juce::AudioPluginInstance (busesOf (s)),
          description (d),
          spec (s),
          createdOnMessageThread (juce::MessageManager::existsAndIsCurrentThread()),
          locksMessageManager (s.locksMessageManagerInStateCalls),
          program (s.initialProgram),
          log (std::move (callLog))
    {
        if (s.hasRecordingParameter)
        {
            auto parameter = std::make_unique<FakeRecordingParameter>();
            level = parameter.get();
            addHostedParameter (std::move (parameter));
        }

        for (int i = 0; i < s.parameterNames.size(); ++i)
            addHostedParameter (std::make_unique<FakeParameter> (s.parameterNames[i], i));

        if (s.hasBypassParameter)
        {
            auto parameter = std::make_unique<FakeBypassParameter>();
            bypass = parameter.get();
            addHostedParameter (std::move (parameter));
        }

        setLatencySamples (s.latencySamples);
    }

    const juce::String getName() const override { return description.name; }

    void prepareToPlay (double sampleRate, int blockSize) override
    {
        const auto messageLock = lockMessageManagerIf (spec.locksMessageManagerInPreparation);
        record (FakePluginCall::Kind::prepare, sampleRate, blockSize);

        if (onPrepare)
            onPrepare();
    }

    void releaseResources() override
    {
        const auto messageLock = lockMessageManagerIf (spec.locksMessageManagerInPreparation);
        record (FakePluginCall::Kind::release, 0.0, 0);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        record (FakePluginCall::Kind::process, 0.0, buffer.getNumSamples());
    }

    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) override
    {
        record (FakePluginCall::Kind::process, 0.0, buffer.getNumSamples());
    }

    bool supportsDoublePrecisionProcessing() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    bool canAddBus (bool) const override { return spec.canAddOrRemoveBuses; }
    bool canRemoveBus (bool) const override { return spec.canAddOrRemoveBuses; }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return spec.acceptsMidi; }
    bool producesMidi() const override { return spec.producesMidi; }
    juce::AudioProcessorEditor* createEditor() override { return spec.hasEditor ? new FakePluginEditor (*this) : nullptr; }
    bool hasEditor() const override { return spec.hasEditor; }
    int getNumPrograms() override { return spec.numPrograms; }
    int getCurrentProgram() override { return program; }
    void setCurrentProgram (int index) override { program = index; ++programCalls; }
    const juce::String getProgramName (int index) override { return "Program " + juce::String (index); }
    void changeProgramName (int, const juce::String&) override {}
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }

    void getStateInformation (juce::MemoryBlock& block) override
    {
        const auto messageLock = lockMessageManagerIfAsked();

        if (onGetState)
            onGetState();

        block.reset();
        block.append (payload.toRawUTF8(), payload.getNumBytesAsUTF8());
    }

    void setStateInformation (const void* data, int size) override
    {
        const auto messageLock = lockMessageManagerIfAsked();

        if (onSetState)
            onSetState();

        payload = juce::String::fromUTF8 (static_cast<const char*> (data), size);
        ++stateLoads;
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d = description;
        d.numInputChannels = getTotalNumInputChannels();
        d.numOutputChannels = getTotalNumOutputChannels();
    }

    static BusesProperties busesOf (const FakePluginSpec& s)
    {
        BusesProperties buses;
        for (size_t i = 0; i < s.inputBuses.size(); ++i)
            buses.addBus (true, "In " + juce::String ((int) i + 1), s.inputBuses[i]);
        for (size_t i = 0; i < s.outputBuses.size(); ++i)
            buses.addBus (false, "Out " + juce::String ((int) i + 1), s.outputBuses[i]);
        return buses;
    }

    juce::PluginDescription description;
    const FakePluginSpec spec;
    const bool createdOnMessageThread;
    const bool locksMessageManager;
    FakeBypassParameter* bypass = nullptr;
    FakeRecordingParameter* level = nullptr;
    // Hooks a test can set to act inside the plug-in's calls.
    std::function<void()> onGetState, onSetState, onPrepare;
    juce::String payload;
    int program;
    int programCalls = 0;
    int stateLoads = 0;

private:
    std::unique_ptr<juce::MessageManagerLock> lockMessageManagerIfAsked() const
    {
        return lockMessageManagerIf (locksMessageManager);
    }

    static std::unique_ptr<juce::MessageManagerLock> lockMessageManagerIf (bool asked)
    {
        if (asked && ! juce::MessageManager::existsAndIsCurrentThread())
            return std::make_unique<juce::MessageManagerLock>();
        return {};
    }

    void record (FakePluginCall::Kind kind, double sampleRate, int blockSize)
    {
        if (log == nullptr)
            return;

        const auto* other = log->watchedProcessor();
        log->add ({ kind, description.name, isSuspended(), other != nullptr && other->isSuspended(), sampleRate, blockSize });
    }

    std::shared_ptr<FakePluginCallLog> log;
};

// Creates FakePlugins. Descriptions carry the identifier "test:<name>"; a
// registered spec of that name gives the plug-in its shape, any other name
// gets defaultSpecFor(name). Files registered with addFile are "found" by
// scans (findAllTypesForFile) with the descriptions given for them.
class FakePluginFormat : public juce::AudioPluginFormat
{
public:
    explicit FakePluginFormat (juce::String formatNameToReport = "Fake",
                               std::shared_ptr<FakePluginCallLog> callLog = std::make_shared<FakePluginCallLog>())
        : formatName (std::move (formatNameToReport)), log (std::move (callLog))
    {
    }

    static constexpr const char* identifierPrefix = "test:";

    // Registers a spec and returns its description.
    juce::PluginDescription add (const FakePluginSpec& spec)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        specs[spec.name] = spec;
        return describe (spec, formatName);
    }

    // Makes a scan of file find these plug-ins (registered as well).
    void addFile (const juce::String& file, const std::vector<FakePluginSpec>& found)
    {
        for (auto& spec : found)
            add (spec);

        const std::lock_guard<std::mutex> lock (mutex);
        files[file] = found;
    }

    // The description of a plug-in of this format.
    static juce::PluginDescription describe (const FakePluginSpec& spec, const juce::String& formatName)
    {
        juce::PluginDescription d;
        d.name = spec.name;
        d.descriptiveName = spec.name;
        d.pluginFormatName = formatName;
        d.fileOrIdentifier = identifierPrefix + spec.name;
        d.uniqueId = spec.uniqueId;
        d.deprecatedUid = spec.uniqueId;
        d.category = spec.category;
        d.manufacturerName = spec.manufacturer;
        d.version = "1.0";
        d.isInstrument = spec.isInstrument;

        int ins = 0, outs = 0;
        for (auto& bus : spec.inputBuses) ins += bus.size();
        for (auto& bus : spec.outputBuses) outs += bus.size();
        d.numInputChannels = ins;
        d.numOutputChannels = outs;
        return d;
    }

    juce::PluginDescription describe (const FakePluginSpec& spec) const { return describe (spec, formatName); }

    FakePluginCallLog& calls() noexcept { return *log; }
    std::shared_ptr<FakePluginCallLog> sharedCalls() const noexcept { return log; }

    // What plug-ins are like whose identifier was never registered with add().
    std::function<FakePluginSpec (const juce::String& name)> defaultSpecFor = [] (const juce::String& name)
    {
        return FakePluginSpec::named (name);
    };

    // Called with every plug-in the format creates, on the creating thread, before it is handed out.
    std::function<void (FakePlugin&)> onCreate;

    int numCreated() const noexcept { return created; }

    juce::String getName() const override { return formatName; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto found = files.find (file);
        if (found != files.end())
            for (auto& spec : found->second)
                results.add (new juce::PluginDescription (describe (spec, formatName)));
    }

    bool fileMightContainThisPluginType (const juce::String& f) override
    {
        if (f.startsWith (identifierPrefix))
            return true;
        const std::lock_guard<std::mutex> lock (mutex);
        return files.find (f) != files.end();
    }

    juce::String getNameOfPluginFromIdentifier (const juce::String& f) override { return f.fromFirstOccurrenceOf (":", false, false); }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription& d) override { return fileMightContainThisPluginType (d.fileOrIdentifier); }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    void createPluginInstance (const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        if (! d.fileOrIdentifier.startsWith (identifierPrefix))
        {
            callback (nullptr, "No such test plug-in");
            return;
        }

        const auto name = d.fileOrIdentifier.fromFirstOccurrenceOf (identifierPrefix, false, false);
        FakePluginSpec spec;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            auto found = specs.find (name);
            spec = found != specs.end() ? found->second : defaultSpecFor (name);
        }

        ++created;
        auto plugin = std::make_unique<FakePlugin> (d, spec, log);

        if (onCreate)
            onCreate (*plugin);

        callback (std::move (plugin), {});
    }

    const juce::String formatName;
    std::shared_ptr<FakePluginCallLog> log;
    std::mutex mutex;
    std::map<juce::String, FakePluginSpec> specs;
    std::map<juce::String, std::vector<FakePluginSpec>> files;
    std::atomic<int> created { 0 };
};
} // namespace testing_support
