// The graph's XML form: "FILTERGRAPH" with one "FILTER" per node and one
// "CONNECTION" per connection.
#include "processor/FilterGraph.h"
#include "graph/XmlTags.h"
#include "processor/QuillarborFilter.h"
#include "processor/StateXml.h"
#include "processor/ProgramChangeParameter.h"
#include "graph/SafeXml.h"
#include "hosting/BridgeLog.h"


#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using NodeID = AudioProcessorGraph::NodeID;

// The render builder keeps node ids from here up for its own markers.
constexpr juce::uint32 firstReservedNodeId = 0x7ffffffd;

// The plug-in window types whose node properties a FILTER element carries.
constexpr int numWindowTypes = NodeWindows::numTypes;

float gainFromAttribute (const juce::XmlElement& xml)
{
    const auto gain = state_xml::readDouble (xml, "volume", 1.0);
    return std::abs (gain) <= (double) std::numeric_limits<float>::max() ? (float) gain : 1.0f;
}

// A line about one node's saved data, in the log and the bridge log.
void logAboutNode (const juce::AudioPluginInstance& plugin, juce::uint32 nodeId, const juce::String& text)
{
    const auto line = "Node " + juce::String (nodeId) + " (" + plugin.getName() + "): " + text;
    juce::Logger::writeToLog (line);
    writeBridgeLog (line);
}

// The library's VST 3 hosting parses a plug-in's state as its binary XML form
// before the plug-in sees it: a state that parser must not be given is left
// out (the plug-in keeps its defaults), and the log says so.
bool mayHandStateTo (const juce::AudioPluginInstance& plugin, juce::uint32 nodeId, const juce::MemoryBlock& state)
{
    if (safe_xml::libraryBinaryReaderIsSafe (state.getData(), state.getSize()))
        return true;

    logAboutNode (plugin, nodeId, "its saved state is damaged and was not loaded; the plug-in starts with its defaults.");
    return false;
}

// The node properties that hold a plug-in's state as the message thread last
// read it, when that was (the millisecond counter) and how many reports of
// state changes had come before.
const juce::Identifier cachedStateKey ("cachedPluginState");
const juce::Identifier cachedStateReadAtKey ("cachedPluginStateReadAt");
const juce::Identifier cachedStateChangesKey ("cachedPluginStateChanges");

// A hosted state written from a copy that may be older than the plug-in's.
void logCopiedState (juce::uint32 nodeId, const juce::String& pluginName, const juce::NamedValueSet& properties, bool hasCopy)
{
    const auto prefix = "Node " + juce::String (nodeId) + " (" + pluginName + "): ";

    if (! hasCopy)
    {
        juce::Logger::writeToLog (prefix + "saved without its state, which the message thread has not read yet; "
                                           "parameter values saved as the plug-in holds them now.");
        return;
    }

    const auto age = juce::Time::getMillisecondCounterHiRes() - (double) properties[cachedStateReadAtKey];
    juce::Logger::writeToLog (prefix + "state saved from a copy read " + juce::String (age / 1000.0, 1)
                              + " s ago, before the plug-in reported a change of it (the message thread could not "
                                "read it again in time); parameter values saved as the plug-in holds them now.");
}

// A hosted VST 3's parameter values as the library holds them ("PARAMETERS":
// entries "<parameter id>:<normalised value>" separated by spaces, the id as
// the library's hosted parameter gives it, for a VST 3 its parameter ID). The
// library keeps them on any thread the moment they change (host automation,
// the plug-in's own window, our editor), while the plug-in's state is read on
// the message thread only, and some plug-ins take a parameter change into
// their state only when a processing call hands it over: a load sets these
// after the state. Older versions wrote the values alone, by position.
const char* const parametersTag = "PARAMETERS";

// An id that a list entry can hold as it is: no space, no colon, printable ASCII.
bool isWritableParameterId (const juce::String& id)
{
    if (id.isEmpty())
        return false;

    for (auto c : id)
        if (c <= ' ' || c > '~' || c == ':')
            return false;

    return true;
}

bool isNormalisedValue (float value) noexcept
{
    return value >= 0.0f && value <= 1.0f;
}

void writeParameterValues (juce::XmlElement& filter, juce::AudioPluginInstance& plugin)
{
    std::string text;
    char number[32];

    for (auto* parameter : plugin.getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        const auto value = parameter->getValue();

        // What a load would refuse is not written.
        if (hosted == nullptr || ! isNormalisedValue (value))
            continue;

        const auto id = hosted->getParameterID();

        if (! isWritableParameterId (id))
            continue;

        const auto written = std::to_chars (number, number + sizeof (number), value);

        if (! text.empty())
            text += ' ';

        text += id.toStdString();
        text += ':';
        text.append (number, written.ptr);
    }

    filter.createNewChildElement (parametersTag)->addTextElement (juce::String (text));
}

// The parameter a plug-in reports changed last while this lives. The
// library's VST 3 hosting selects a program by setting the plug-in's
// program-change parameter and then reporting it (the plug-in may report the
// parameters the program changed before that): the parameter reported last
// while a program is asked for is that one, when the plug-in has a program list.
class LastParameterReported final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit LastParameterReported (juce::AudioProcessor& plugin) : parameters (plugin.getParameters())
    {
        for (auto* parameter : parameters)
            parameter->addListener (this);
    }

    ~LastParameterReported() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener (this);
    }

    const juce::AudioProcessorParameter* get() const noexcept { return last.load(); }

private:
    void parameterValueChanged (int index, float) override
    {
        if (juce::isPositiveAndBelow (index, parameters.size()))
            last = parameters[index];
    }

    void parameterGestureChanged (int, bool) override {}

    const juce::Array<juce::AudioProcessorParameter*>& parameters;
    std::atomic<const juce::AudioProcessorParameter*> last { nullptr };
};

// The next entry of a "PARAMETERS" text from `at` on (entries are split at
// white space), `at` moved past it; empty when no entry is left. Entries are
// read one at a time: none is kept once the next is read.
std::string_view nextParameterEntry (std::string_view text, size_t& at)
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };

    while (at < text.size() && isSpace (text[at]))
        ++at;

    const auto start = at;

    while (at < text.size() && ! isSpace (text[at]))
        ++at;

    return text.substr (start, at - start);
}

std::optional<float> normalisedValueOf (std::string_view text)
{
    float value = 0.0f;
    const auto* end = text.data() + text.size();
    const auto read = std::from_chars (text.data(), end, value);

    if (read.ec != std::errc() || read.ptr != end || ! isNormalisedValue (value))
        return std::nullopt;

    return value;
}

juce::String textOf (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// Sets each parameter whose saved value differs from the one the plug-in's
// state gave it, found by its id (in a list by position, by its place when the
// list is as long as the plug-in's; of entries for one parameter the last
// counts). Left to the plug-in: the bypass (set from the node's own
// attribute), parameters a host may not automate (a plug-in's outputs and the
// values it takes from its host), its program-change parameter (setting it
// after the state may load a program over it), ids it no longer has, and an
// entry whose value is no normalised value (with a log line).
void applyParameterValues (const juce::XmlElement& filter, juce::AudioPluginInstance& plugin, juce::uint32 nodeId,
                           const juce::AudioProcessorParameter* programParameter)
{
    auto* element = state_xml::firstChildNamed (filter, parametersTag);

    if (element == nullptr)
        return;

    // Read where it is: the text of the one text element the list is written as
    // is shared, not copied.
    const auto allText = element->getAllSubText();
    const std::string_view text (allText.toRawUTF8(), allText.getNumBytesAsUTF8());

    const auto& parameters = plugin.getParameters();
    std::map<std::string, int, std::less<>> indexById;

    // One pass over the list, whatever its length: what it keeps is bounded by
    // the plug-in's parameters. A crafted list may hold any number of bad
    // entries: the first few are told one by one (after the verdict on the
    // list's length), the rest counted.
    constexpr int badEntriesTold = 8;
    int badEntries = 0, unknownIds = 0;
    size_t numEntries = 0;
    bool byId = false;
    std::vector<std::optional<float>> values ((size_t) parameters.size());
    std::vector<juce::String> badEntryLines;

    for (size_t at = 0;;)
    {
        const auto entry = nextParameterEntry (text, at);

        if (entry.empty())
            break;

        const auto position = numEntries++;

        if (position == 0)
        {
            byId = entry.find (':') != std::string_view::npos;

            if (byId)
                for (int i = 0; i < parameters.size(); ++i)
                    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]))
                        indexById.emplace (hosted->getParameterID().toStdString(), i);
        }

        auto valueText = entry;
        std::string_view id;
        size_t index = position;

        if (byId)
        {
            const auto colon = entry.find (':');

            if (colon == std::string_view::npos)
            {
                if (++badEntries <= badEntriesTold)
                    badEntryLines.push_back ("the saved parameter value " + state_xml::quotedForLog (entry)
                                             + " names no parameter; it was left out.");

                continue;
            }

            id = entry.substr (0, colon);
            valueText = entry.substr (colon + 1);
            const auto found = indexById.find (id);

            if (found == indexById.end())
            {
                ++unknownIds;
                continue;
            }

            index = (size_t) found->second;
        }
        else if (position >= values.size())
        {
            continue;   // counted only: a list by position of another length is left out whole
        }

        if (const auto value = normalisedValueOf (valueText))
        {
            values[index] = value;
        }
        else if (++badEntries <= badEntriesTold)
        {
            const auto name = byId ? textOf (id) : "at position " + juce::String ((juce::int64) position + 1);
            badEntryLines.push_back ("the saved value " + state_xml::quotedForLog (valueText) + " of parameter " + name
                                     + " is no value from 0 to 1; the parameter keeps the value its state gave it.");
        }
    }

    if (numEntries == 0)
        return;

    if (! byId && numEntries != values.size())
    {
        logAboutNode (plugin, nodeId, "its saved parameter values are for " + juce::String ((juce::int64) numEntries)
                                          + " parameters, the plug-in has " + juce::String (parameters.size())
                                          + "; they were left out.");
        return;
    }

    for (auto& line : badEntryLines)
        logAboutNode (plugin, nodeId, line);

    if (badEntries > badEntriesTold)
        logAboutNode (plugin, nodeId, juce::String (badEntries - badEntriesTold) + " more saved parameter values could not be read;"
                                      " they were left out.");

    if (unknownIds > 0)
        logAboutNode (plugin, nodeId, "saved values of " + juce::String (unknownIds)
                                          + " parameters the plug-in no longer has were left out.");

    auto* bypass = plugin.getBypassParameter();

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        const auto& value = values[(size_t) i];

        if (value.has_value() && parameter != bypass && parameter != programParameter && parameter->isAutomatable()
            && parameter->getValue() != *value)
            parameter->setValue (*value);
    }
}

bool bypassOf (AudioProcessorGraph::Node& node, juce::AudioPluginInstance& plugin)
{
    if (auto* bypass = plugin.getBypassParameter())
        return bypass->getValue() != 0.0f;

    return node.isBypassed();
}
} // namespace

//==============================================================================
GraphSnapshot::~GraphSnapshot()
{
    if (nodes.empty() || juce::MessageManager::existsAndIsLockedByCurrentThread())
        return;

    // The last reference to a removed node may be ours: its plug-in is deleted
    // where plug-ins are made, not on a host thread.
    std::vector<AudioProcessorGraph::Node::Ptr> held;

    for (auto& entry : nodes)
        held.push_back (std::move (entry.node));

    AudioProcessorGraph::releaseOnMessageThread (releaseQueue, std::move (held));
}

GraphSnapshot::NodeEntry GraphSnapshot::NodeEntry::of (AudioProcessorGraph::Node& node)
{
    NodeEntry entry;
    entry.node = &node;
    entry.properties = node.properties;

    // A VST 3's description comes from its factory, which a save on a host
    // thread must not call, and never changes: the copy its node keeps. Other
    // plug-ins' channel counts follow their buses: read as they are now.
    if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node.getProcessor()))
    {
        entry.layout = plugin->getBusesLayout();

        if (FilterGraph::givesStateOnMessageThreadOnly (node.getDescription()))
            entry.description = node.getDescription();
        else
            plugin->fillInPluginDescription (entry.description);

        entry.latencySamples = plugin->getLatencySamples();
    }

    return entry;
}

void GraphSnapshot::read (const AudioProcessorGraph& graph)
{
    nodes.clear();
    connections.clear();
    releaseQueue = graph.getReleaseQueue();

    for (auto* node : graph.getNodes())
        nodes.push_back (NodeEntry::of (*node));

    for (auto& connection : graph.getConnections())
        connections.push_back ({ connection, graph.getConnectionGain (connection) });
}

GraphSnapshot FilterGraph::takeSnapshot() const
{
    GraphSnapshot snapshot;
    const juce::ScopedLock sl (processor.connectionLock);
    snapshot.read (processor);
    return snapshot;
}

std::unique_ptr<juce::XmlElement> FilterGraph::exportGraphXml() const
{
    return exportGraphXml (takeSnapshot());
}

std::unique_ptr<juce::XmlElement> FilterGraph::exportGraphXml (const GraphSnapshot& snapshot) const
{
    auto xml = std::make_unique<juce::XmlElement> ("FILTERGRAPH");

    for (auto& entry : snapshot.nodes)
        if (auto filter = exportFilterXml (entry))
            xml->addChildElement (filter.release());

    for (auto& entry : snapshot.connections)
    {
        auto* e = xml->createNewChildElement ("CONNECTION");
        e->setAttribute ("srcFilter", (int) entry.connection.source.nodeID.uid);
        e->setAttribute ("srcChannel", entry.connection.source.channelIndex);
        e->setAttribute ("dstFilter", (int) entry.connection.destination.nodeID.uid);
        e->setAttribute ("dstChannel", entry.connection.destination.channelIndex);
        e->setAttribute ("volume", (double) entry.gain);
    }

    return xml;
}

std::unique_ptr<juce::XmlElement> FilterGraph::exportFilterXml (const AudioProcessorGraph::Node::Ptr& node) const
{
    if (node == nullptr)
        return nullptr;

    GraphSnapshot::NodeEntry entry;

    {
        const juce::ScopedLock sl (processor.connectionLock);
        entry = GraphSnapshot::NodeEntry::of (*node);
    }

    return exportFilterXml (entry);
}

std::unique_ptr<juce::XmlElement> FilterGraph::exportFilterXml (const GraphSnapshot::NodeEntry& entry) const
{
    auto& node = *entry.node;
    const auto& properties = entry.properties;
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node.getProcessor());

    if (plugin == nullptr)
        return nullptr;

    auto xml = std::make_unique<juce::XmlElement> ("FILTER");

    auto textOf = [&properties] (const char* name, const juce::String& whenMissing)
    {
        if (auto* value = properties.getVarPointer (name))
            return value->toString();

        return whenMissing;
    };

    xml->setAttribute ("uid", (int) node.nodeID.uid);
    xml->setAttribute ("x", textOf ("x", {}));
    xml->setAttribute ("y", textOf ("y", {}));
    xml->setAttribute ("row", (int) properties["row"]);
    xml->setAttribute ("column", (int) properties["column"]);
    xml->setAttribute ("uiLastX", textOf ("uiLastX", {}));
    xml->setAttribute ("uiLastY", textOf ("uiLastY", {}));
    xml->setAttribute ("sendAmount", textOf ("sendAmount", "1"));
    xml->setAttribute ("bypass", bypassOf (node, *plugin) ? 1 : 0);
    xml->setAttribute ("program", plugin->getCurrentProgram());

    const auto& description = entry.description;

    if (description.name == "Audio Output")
        xml->setAttribute ("latency", entry.latencySamples);

    // The plug-in windows' own properties, so that a saved graph reopens its windows.
    for (int type = 0; type < numWindowTypes; ++type)
    {
        if (auto* open = properties.getVarPointer (NodeWindows::openFlagKey (type)))
        {
            xml->setAttribute (NodeWindows::openFlagKey (type), (bool) *open ? 1 : 0);
            xml->setAttribute (NodeWindows::lastXKey (type), (int) properties[NodeWindows::lastXKey (type)]);
            xml->setAttribute (NodeWindows::lastYKey (type), (int) properties[NodeWindows::lastYKey (type)]);
        }
    }

    xml->addChildElement (description.createXml().release());

    juce::MemoryBlock state;
    bool hasState = true;
    const bool messageThreadOnly = givesStateOnMessageThreadOnly (description);

    if (messageThreadOnly && ! juce::MessageManager::existsAndIsCurrentThread())
    {
        // The state as the message thread last read it; the parameters below
        // are the ones the plug-in holds now. A node not read yet (one that
        // joined off the message thread) has no state to write.
        hasState = false;

        if (auto* cached = properties.getVarPointer (cachedStateKey))
        {
            if (auto* block = cached->getBinaryData())
            {
                state = *block;
                hasState = true;
            }
        }

        // A change reported since the copy was read (or during its reading)
        // may be missing from it.
        if (! hasState || (juce::int64) properties[cachedStateChangesKey] < (juce::int64) stateChanges.load())
            logCopiedState (node.nodeID.uid, description.name, properties, hasState);

        cachedStateRefresh.triggerAsyncUpdate();   // for the next save
    }
    else
    {
        const auto changesBefore = stateChanges.load();
        plugin->getStateInformation (state);

        if (messageThreadOnly)
            const_cast<FilterGraph*> (this)->cacheStateOf (node, state, changesBefore);
    }

    if (hasState)
        xml->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());

    if (messageThreadOnly)
        writeParameterValues (*xml, *plugin);

    const auto& layout = entry.layout;
    auto* layoutXml = xml->createNewChildElement ("LAYOUT");
    layoutXml->addChildElement (exportBusLayoutXml (layout, true).release());
    layoutXml->addChildElement (exportBusLayoutXml (layout, false).release());

    return xml;
}

std::unique_ptr<juce::XmlElement> FilterGraph::exportBusLayoutXml (const juce::AudioProcessor::BusesLayout& layout, bool isInput)
{
    auto xml = std::make_unique<juce::XmlElement> (isInput ? "INPUTS" : "OUTPUTS");
    const auto& buses = isInput ? layout.inputBuses : layout.outputBuses;

    for (int i = 0; i < buses.size(); ++i)
    {
        const auto& set = buses.getReference (i);
        auto* bus = xml->createNewChildElement ("BUS");
        bus->setAttribute ("index", i);
        bus->setAttribute ("layout", set.size() == 0 ? juce::String ("disabled") : set.getSpeakerArrangementAsString());
    }

    return xml;
}

//==============================================================================
bool FilterGraph::givesStateOnMessageThreadOnly (const juce::PluginDescription& description)
{
    return description.pluginFormatName == "VST3";
}

void FilterGraph::setCachedState (juce::NamedValueSet& properties, const juce::MemoryBlock& state, juce::uint64 changesBefore)
{
    properties.set (cachedStateKey, juce::var (state));
    properties.set (cachedStateReadAtKey, juce::Time::getMillisecondCounterHiRes());
    properties.set (cachedStateChangesKey, (juce::int64) changesBefore);
}

void FilterGraph::cacheStateOf (AudioProcessorGraph::Node& node, const juce::MemoryBlock& state, juce::uint64 changesBefore)
{
    {
        const juce::ScopedLock sl (processor.connectionLock);
        setCachedState (node.properties, state, changesBefore);
    }

    anyCachedState = true;
}

AudioProcessorGraph::Node::Ptr FilterGraph::addHostedNode (std::unique_ptr<juce::AudioPluginInstance> instance, NodeID nodeId)
{
    if (instance == nullptr)
        return nullptr;

    // A plug-in whose state is read on the message thread only joins with that
    // state already read: a host thread may save the graph the moment it joins.
    std::optional<juce::MemoryBlock> state;
    const auto changesBefore = stateChanges.load();
    auto description = AudioProcessorGraph::descriptionOf (*instance);

    if (givesStateOnMessageThreadOnly (description))
    {
        instance->addListener (&processor.getHostedStateListener());
        anyCachedState = true;

        if (juce::MessageManager::existsAndIsCurrentThread())
            instance->getStateInformation (state.emplace());
        else
            refreshCachedStatesSoon();
    }

    const juce::ScopedLock sl (processor.connectionLock);
    auto node = processor.addNode (std::move (instance), nodeId, std::move (description));

    if (node != nullptr && state.has_value())
        setCachedState (node->properties, *state, changesBefore);

    return node;
}

void FilterGraph::refreshCachedStates()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        refreshCachedStatesSoon();
        return;
    }

    bool any = false;
    const auto changesBefore = stateChanges.load();

    for (auto* node : processor.getNodes())
    {
        if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor()))
        {
            if (givesStateOnMessageThreadOnly (node->getDescription()))
            {
                juce::MemoryBlock state;
                plugin->getStateInformation (state);
                cacheStateOf (*node, state, changesBefore);
                any = true;
            }
        }
    }

    anyCachedState = any;
    statesReadAt = changesBefore;
}

void FilterGraph::refreshCachedStatesSoon()
{
    if (anyCachedState.load())
        cachedStateRefresh.triggerAsyncUpdate();
}

void FilterGraph::hostedStateChanged()
{
    ++stateChanges;
    refreshCachedStatesSoon();
}

//==============================================================================
void FilterGraph::importGraphXml (const juce::XmlElement& xml)
{
    deleteAllPluginWindows();
    processor.clear();
    changed();

    for (auto* child : safe_xml::childrenWithTag (xml, "FILTER"))
        importFilterXml (*child);

    for (auto* child : safe_xml::childrenWithTag (xml, "CONNECTION"))
    {
        const int srcFilter = state_xml::readInt (*child, "srcFilter");
        const int srcChannel = state_xml::readInt (*child, "srcChannel");
        const int dstFilter = state_xml::readInt (*child, "dstFilter");
        const int dstChannel = state_xml::readInt (*child, "dstChannel");

        if (srcFilter <= 0 || dstFilter <= 0 || srcChannel < 0 || dstChannel < 0)
            continue;

        processor.addConnection ({ { NodeID ((juce::uint32) srcFilter), srcChannel },
                                   { NodeID ((juce::uint32) dstFilter), dstChannel },
                                   gainFromAttribute (*child) });
    }

    processor.removeIllegalConnections();
    changed();

    // Imports run on the message thread: the cached states are read at once.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshCachedStates();
}

void FilterGraph::importFilterXml (const juce::XmlElement& xml)
{
    const int uid = state_xml::readInt (xml, "uid");

    // A negative id or one the render builder keeps for itself cannot be a node.
    if (uid < 0 || (juce::uint32) uid >= firstReservedNodeId)
        return;

    juce::PluginDescription description;

    for (auto* child : xml.getChildIterator())
        if (state_xml::loadDescription (*child, description))
            break;

    const auto rate = creationSampleRate();
    const auto blockSize = creationBlockSize();

    juce::String error;
    auto instance = formatManager.createPluginInstance (description, rate, blockSize, error);

    if (instance == nullptr)
    {
        // The plug-in file may have moved: a known plug-in of the same format and id stands in.
        for (auto* format : formatManager.getFormats())
        {
            if (format->getName() != description.pluginFormatName)
                continue;

            for (auto& known : knownPluginList.getTypes())
            {
                if (known.pluginFormatName == format->getName() && known.uniqueId == description.uniqueId)
                {
                    instance = formatManager.createPluginInstance (known, rate, blockSize, error);
                    break;
                }
            }

            break;
        }
    }

    if (instance == nullptr)
        return;

    // The plug-in gets its buses, program and state before it joins the graph:
    // once in, a host thread's preparation may prepare it at any moment. Nothing
    // can have resumed it yet, so its buses are set without a suspend first (a
    // suspend of a plug-in never resumed is one that some plug-ins report as a
    // fault).
    auto* plugin = instance.get();
    plugin->enableAllBuses();

    if (auto* layoutXml = state_xml::firstChildNamed (xml, "LAYOUT"))
    {
        auto layout = plugin->getBusesLayout();
        importBusLayoutXml (layout, *plugin, *layoutXml, true);
        importBusLayoutXml (layout, *plugin, *layoutXml, false);
        plugin->setBusesLayout (layout);
    }

    // A program the plug-in does not have is not asked for. The saved parameter
    // values leave the program-change parameter alone: the one the plug-in
    // marks, or, when it cannot be asked (a VST 3 whose controller is an
    // object of its own), the one it reports last while the library selects a
    // program, which it does by setting that parameter (with no saved program
    // to select, the program it starts with is selected again: the state follows).
    const int program = state_xml::readInt (xml, "program");
    const bool hasParameterValues = givesStateOnMessageThreadOnly (AudioProcessorGraph::descriptionOf (*plugin));
    const juce::AudioProcessorParameter* programParameter = nullptr;

    if (hasParameterValues && juce::MessageManager::existsAndIsCurrentThread())
        programParameter = programChangeParameterOf (*plugin);

    const bool selectsSavedProgram = program >= 0 && program < juce::jmax (1, plugin->getNumPrograms());

    if (selectsSavedProgram || (hasParameterValues && programParameter == nullptr && plugin->getNumPrograms() > 0))
    {
        std::optional<LastParameterReported> reported;

        if (hasParameterValues && programParameter == nullptr)
            reported.emplace (*plugin);

        plugin->setCurrentProgram (selectsSavedProgram ? program : plugin->getCurrentProgram());

        if (reported.has_value())
            programParameter = reported->get();
    }

    bool stateRefused = false;

    if (auto* stateXml = state_xml::firstChildNamed (xml, "STATE"))
    {
        juce::MemoryBlock state;

        // Text that does not decode is not handed over as an empty state.
        if (state_xml::decodeBlock (stateXml->getAllSubText().trim(), state) && state.getSize() > 0)
        {
            stateRefused = ! mayHandStateTo (*plugin, (juce::uint32) uid, state);

            if (! stateRefused)
                plugin->setStateInformation (state.getData(), (int) state.getSize());
        }
    }

    // A plug-in whose damaged state was refused starts with its defaults.
    if (hasParameterValues && ! stateRefused)
        applyParameterValues (xml, *plugin, (juce::uint32) uid, programParameter);

    plugin->addListener (&processor);
    auto node = addHostedNode (std::move (instance), NodeID ((juce::uint32) uid));

    if (node == nullptr)
        return;

    // addNode hands it the host's play head; hosted plug-ins read the tempo-scaled one.
    plugin->setPlayHead (processor.getTempoPlayHead());

    {
        const juce::ScopedLock sl (processor.connectionLock);
        auto& properties = node->properties;
        properties.set ("x", state_xml::readDouble (xml, "x", 0.0));
        properties.set ("y", state_xml::readDouble (xml, "y", 0.0));
        properties.set ("row", state_xml::readInt (xml, "row"));
        properties.set ("column", state_xml::readInt (xml, "column"));
        properties.set ("uiLastX", state_xml::readInt (xml, "uiLastX"));
        properties.set ("uiLastY", state_xml::readInt (xml, "uiLastY"));
        properties.set ("sendAmount", juce::jlimit (0.0, 1.0, state_xml::readDouble (xml, "sendAmount", 1.0)));
    }

    const bool bypass = xml.getBoolAttribute ("bypass", false);

    if (auto* bypassParameter = plugin->getBypassParameter())
        bypassParameter->setValueNotifyingHost (bypass ? 1.0f : 0.0f);

    node->setBypassed (bypass);

    for (int type = 0; type < numWindowTypes; ++type)
    {
        const auto openKey = NodeWindows::openFlagKey (type);
        const auto lastXKey = NodeWindows::lastXKey (type);
        const auto lastYKey = NodeWindows::lastYKey (type);

        if (! xml.hasAttribute (openKey))
            continue;

        bool isOpen;

        {
            const juce::ScopedLock sl (processor.connectionLock);
            node->properties.set (lastXKey, state_xml::readInt (xml, lastXKey));
            node->properties.set (lastYKey, state_xml::readInt (xml, lastYKey));
            node->properties.set (openKey, state_xml::readInt (xml, openKey));
            isOpen = state_xml::readInt (xml, openKey) != 0;
        }

        if (isOpen)
            windows->reopen (node, type);
    }
}

void FilterGraph::importBusLayoutXml (juce::AudioProcessor::BusesLayout& layout, juce::AudioPluginInstance& plugin,
                                      const juce::XmlElement& layoutXml, bool isInput)
{
    auto& buses = isInput ? layout.inputBuses : layout.outputBuses;
    int targetBusCount = 0;

    if (auto* side = state_xml::firstChildNamed (layoutXml, isInput ? "INPUTS" : "OUTPUTS"))
    {
        for (auto* bus : safe_xml::childrenWithTag (*side, "BUS"))
        {
            const int index = state_xml::readInt (*bus, "index");

            // Bus numbers no plug-in has are left out.
            if (index < 0 || index > state_xml::maxBusIndex)
                continue;

            targetBusCount = juce::jmax (targetBusCount, index + 1);

            for (int count = plugin.getBusCount (isInput); count < index + 1; ++count)
                if (! plugin.addBus (isInput))
                    return;

            while (buses.size() < index + 1)
                buses.add (plugin.getChannelLayoutOfBus (isInput, buses.size()));

            const auto text = bus->getStringAttribute ("layout");

            if (text.isNotEmpty())
                buses.getReference (index) = state_xml::channelSetFromText (text);
        }
    }

    while (targetBusCount < buses.size())
    {
        if (! plugin.removeBus (isInput))
            break;

        buses.removeLast();
    }
}
