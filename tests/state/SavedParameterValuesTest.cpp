// A hosted VST 3's saved parameter values ("PARAMETERS" of its FILTER) set
// after its state when a graph loads. Each value goes to the parameter with
// its id, whatever the order of the loading version's parameters; ids the
// plug-in no longer has, its program-change parameter, and values that are
// no normalised value (with a log line) are left out; a list by position (an
// older version's) still loads. A fixture plays the plug-in versions no real
// plug-in can show (parameters reordered, one removed, a program change
// after the state); ZamComp.vst3, whose state takes a parameter change only
// in a processing call, shows the rest.
#include "tests/state/StateTestSupport.h"
#include "support/Assertions.h"
#include "graph/SafeXml.h"
#include "processor/ProgramChangeParameter.h"

#include <map>
#include <vector>

using namespace state_tests;

namespace
{
//==============================================================================
// A VST 3 as the library hosts it, in versions: the parameters of the version
// made now, by id, in order. Its state holds no parameter value (as a plug-in
// whose state lags its parameters), so the saved values alone bring them back.
struct VersionedParameterSpec
{
    juce::String id;
    bool selectsProgram = false;
};

std::vector<VersionedParameterSpec>& currentVersion()
{
    static std::vector<VersionedParameterSpec> parameters;
    return parameters;
}

class VersionedParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    VersionedParameter (juce::String parameterId, std::function<void (float)> onSet)
        : id (std::move (parameterId)), whenSet (std::move (onSet)) {}

    float getValue() const override { return value; }

    void setValue (float newValue) override
    {
        value = newValue;

        if (whenSet)
            whenSet (newValue);
    }

    void setQuietly (float newValue) { value = newValue; }

    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int maximumLength) const override { return id.substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return id; }

private:
    const juce::String id;
    const std::function<void (float)> whenSet;
    std::atomic<float> value { 0.0f };
};

// With a program-change parameter it has three programs; setting that
// parameter loads a program (every other parameter takes the program's
// value), and the library selects a program by setting it. A state load
// shows program 0 again without loading it.
class VersionedPlugin : public testing_support::FakePlugin, public MarksProgramChangeParameter
{
public:
    static constexpr float programValues[] = { 0.0f, 0.9f, 0.6f };

    VersionedPlugin (const juce::PluginDescription& d, const std::vector<VersionedParameterSpec>& parameters)
        : FakePlugin (d, specFor (parameters), nullptr)
    {
        payload = "a state without parameter values";

        for (auto& spec : parameters)
        {
            std::function<void (float)> onSet;

            if (spec.selectsProgram)
                onSet = [this] (float value) { loadProgram (juce::roundToInt (value * 2.0f)); };

            auto parameter = std::make_unique<VersionedParameter> (spec.id, std::move (onSet));
            (spec.selectsProgram ? programParameter : nothing) = parameter.get();
            addHostedParameter (std::move (parameter));
        }
    }

    int getCurrentProgram() override
    {
        return programParameter != nullptr ? juce::roundToInt (programParameter->getValue() * 2.0f) : 0;
    }

    void setCurrentProgram (int index) override
    {
        if (programParameter != nullptr)
            programParameter->setValueNotifyingHost ((float) index / 2.0f);
    }

    void setStateInformation (const void* data, int size) override
    {
        FakePlugin::setStateInformation (data, size);

        if (programParameter != nullptr)
            programParameter->setQuietly (0.0f);
    }

    const juce::AudioProcessorParameter* getProgramChangeParameter() const override { return programParameter; }

    VersionedParameter* programParameter = nullptr;

private:
    static testing_support::FakePluginSpec specFor (const std::vector<VersionedParameterSpec>& parameters)
    {
        auto spec = testing_support::FakePluginSpec::named ("Versioned");
        spec.hasBypassParameter = false;
        spec.numPrograms = std::any_of (parameters.begin(), parameters.end(), [] (auto& p) { return p.selectsProgram; }) ? 3 : 1;
        spec.initialProgram = 0;
        return spec;
    }

    void loadProgram (int index)
    {
        for (auto* parameter : getParameters())
            if (parameter != programParameter)
                static_cast<VersionedParameter*> (parameter)->setQuietly (programValues[juce::jlimit (0, 2, index)]);
    }

    VersionedParameter* nothing = nullptr;
};

constexpr const char* versionedIdentifier = "versioned:Versioned";

// Makes VersionedPlugins under the VST 3 format's name.
class VersionedVst3Format : public juce::AudioPluginFormat
{
public:
    static juce::PluginDescription description()
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = "Versioned";
        d.pluginFormatName = juce::VST3PluginFormat::getFormatName();
        d.fileOrIdentifier = versionedIdentifier;
        d.manufacturerName = "Tests";
        d.category = "Effect";
        d.version = "1.0";
        d.uniqueId = d.deprecatedUid = 0x7e57;
        return d;
    }

    juce::String getName() const override { return juce::VST3PluginFormat::getFormatName(); }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String& file) override { return file == versionedIdentifier; }
    juce::String getNameOfPluginFromIdentifier (const juce::String&) override { return "Versioned"; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        if (d.fileOrIdentifier != versionedIdentifier)
            callback (nullptr, "No such plug-in");
        else
            callback (std::make_unique<VersionedPlugin> (d, currentVersion()), {});
    }
};

std::unique_ptr<QuillarborFilter> processorWithVersionedFormat()
{
    auto processor = makeProcessor();
    processor->getFormatManager().addFormat (new VersionedVst3Format());
    return processor;
}

//==============================================================================
juce::XmlElement* filterOf (juce::XmlElement& graph, const juce::String& pluginName)
{
    for (auto* filter : graph.getChildWithTagNameIterator ("FILTER"))
        if (auto* plugin = filter->getChildByName ("PLUGIN"); plugin != nullptr && plugin->getStringAttribute ("name") == pluginName)
            return filter;

    return nullptr;
}

juce::XmlElement* parametersOf (juce::XmlElement& graph, const juce::String& pluginName)
{
    auto* filter = filterOf (graph, pluginName);
    return filter != nullptr ? filter->getChildByName ("PARAMETERS") : nullptr;
}

void setText (juce::XmlElement& element, const juce::String& text)
{
    element.deleteAllChildElements();
    element.addTextElement (text);
}

// Replaces the value of one parameter's entry (found by its id, or in a list
// by position by its place) with the given text, or appends an entry.
juce::String withEntry (const juce::String& list, const juce::String& id, int index, const juce::String& value)
{
    auto entries = juce::StringArray::fromTokens (list, " ", "");
    const bool byId = entries[0].containsChar (':');

    for (int i = 0; i < entries.size(); ++i)
        if (byId ? entries[i].upToFirstOccurrenceOf (":", false, false) == id : i == index)
            entries.set (i, byId ? id + ":" + value : value);

    if (index < 0)
        entries.add (byId ? id + ":" + value : value);

    return entries.joinIntoString (" ");
}

AudioProcessorGraph::Node* nodeOfPlugin (QuillarborFilter& p, const juce::String& name)
{
    for (auto* node : p.getNodes())
        if (node->getProcessor()->getName() == name)
            return node;

    return nullptr;
}

// Each parameter's value by its id (the hosted parameter's), or by its name.
std::map<juce::String, float> valuesOf (juce::AudioProcessor& plugin, bool byName = false)
{
    std::map<juce::String, float> values;

    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            values[byName ? parameter->getName (64) : hosted->getParameterID()] = parameter->getValue();

    return values;
}

juce::String valuesText (const std::map<juce::String, float>& values)
{
    juce::String text;

    for (auto& [id, value] : values)
        text << id << "=" << value << " ";

    return text;
}

struct Loaded
{
    std::map<juce::String, float> values;
    juce::StringArray log;
};

// The graph loaded into a new processor; the values of the named plug-in's
// parameters, and the log lines that name it.
Loaded loadInNewProcessor (const juce::XmlElement& graph, const juce::String& pluginName, bool byName = false)
{
    auto target = processorWithVersionedFormat();
    testing_support::ScopedLogCapture log;
    target->getFilterGraph().importGraphXml (graph);

    Loaded loaded;

    for (auto& line : log.lines())
        if (line.contains ("(" + pluginName + ")"))
            loaded.log.add (line);

    if (auto* node = nodeOfPlugin (*target, pluginName))
        loaded.values = valuesOf (*node->getProcessor(), byName);
    else
        ADD_FAILURE() << pluginName << " was not loaded";

    return loaded;
}

// The lines for a failure's message, each cut short.
juce::String shownLines (const juce::StringArray& lines)
{
    juce::StringArray shown;

    for (auto& line : lines)
        shown.add (line.length() > 300 ? line.substring (0, 300) + "... (" + juce::String (line.length()) + " characters)" : line);

    return shown.joinIntoString ("\n");
}

bool anyLineContains (const juce::StringArray& lines, const juce::String& text)
{
    for (auto& line : lines)
        if (line.contains (text))
            return true;

    return false;
}
} // namespace

//==============================================================================
// The plug-in is saved in one version and loaded in the one a row names.
TEST (SavedParameterValues, FollowThePluginsParameterIds)
{
    struct Row
    {
        const char* what;
        std::vector<VersionedParameterSpec> saved, loaded;
        // After the save: the chosen program, then values set as the plug-in's window sets them.
        int program;
        std::map<juce::String, float> set;
        // The saved list as it is changed before the load (none: as written).
        std::function<juce::String (const juce::String&)> edit;
        std::map<juce::String, float> expected;
        const char* logged;   // a log line holds this; none: no line names the plug-in
    };

    const std::vector<VersionedParameterSpec> gainToneMix { { "10" }, { "20" }, { "30" } };
    const std::map<juce::String, float> values { { "10", 0.125f }, { "20", 0.25f }, { "30", 0.375f } };

    const Row rows[] = {
        { "as saved", gainToneMix, gainToneMix, -1, values, {}, values, nullptr },
        { "reordered ids, same count", gainToneMix, { { "30" }, { "10" }, { "20" } }, -1, values, {}, values, nullptr },
        { "an id no longer there, another new, same count", gainToneMix, { { "10" }, { "30" }, { "40" } }, -1, values, {},
          { { "10", 0.125f }, { "30", 0.375f }, { "40", 0.0f } }, "no longer has" },
        { "a NaN", gainToneMix, gainToneMix, -1, values,
          [] (const juce::String& list) { return withEntry (list, "20", 1, "nan"); },
          { { "10", 0.125f }, { "20", 0.0f }, { "30", 0.375f } }, "\"nan\"" },
        { "a value above 1", gainToneMix, gainToneMix, -1, values,
          [] (const juce::String& list) { return withEntry (list, "30", 2, "1.5"); },
          { { "10", 0.125f }, { "20", 0.25f }, { "30", 0.0f } }, "\"1.5\"" },
        // Program 1 chosen, then the gain moved: the load selects program 1
        // before the state, which shows program 0 again; setting the
        // program-change parameter after it would load program 1 over the gain.
        { "a program-change parameter", { { "10" }, { "20" }, { "2", true } }, { { "10" }, { "20" }, { "2", true } }, 1,
          { { "10", 0.125f } }, {}, { { "10", 0.125f }, { "20", 0.9f }, { "2", 0.0f } }, nullptr },
        { "a crafted list of 100000 bad entries", gainToneMix, gainToneMix, -1, values,
          [] (const juce::String&) { return juce::String::repeatedString ("20:nan ", 100000); },
          { { "10", 0.0f }, { "20", 0.0f }, { "30", 0.0f } }, "99992 more saved parameter values could not be read" },
        // A log line quotes a short prefix of outside text, with its length.
        { "a value of 1 MB that is no number", gainToneMix, gainToneMix, -1, values,
          [] (const juce::String& list) { return withEntry (list, "20", 1, juce::String::repeatedString ("x", 1 << 20)); },
          { { "10", 0.125f }, { "20", 0.0f }, { "30", 0.375f } }, "xxxxxxxx...\" (1048576 bytes) of parameter 20" },
        { "an entry of 1 MB without a colon", gainToneMix, gainToneMix, -1, values,
          [] (const juce::String& list) { return list + " " + juce::String::repeatedString ("y", 1 << 20); },
          values, "yyyyyyyy...\" (1048576 bytes) names no parameter" },
        { "a list by position (an older version's)", gainToneMix, gainToneMix, -1, {},
          [] (const juce::String&) { return juce::String ("0.125 0.25 0.375"); }, values, nullptr },
        { "a list by position with a NaN", gainToneMix, gainToneMix, -1, {},
          [] (const juce::String&) { return juce::String ("0.125 nan 0.375"); },
          { { "10", 0.125f }, { "20", 0.0f }, { "30", 0.375f } }, "\"nan\"" },
        { "a list by position with a value of 1 MB", gainToneMix, gainToneMix, -1, {},
          [] (const juce::String&) { return "0.125 " + juce::String::repeatedString ("9", 1 << 20) + " 0.375"; },
          { { "10", 0.125f }, { "20", 0.0f }, { "30", 0.375f } }, "99999999...\" (1048576 bytes) of parameter at position 2" },
        { "a list by position of another length", gainToneMix, gainToneMix, -1, {},
          [] (const juce::String&) { return juce::String ("0.125 0.25"); },
          { { "10", 0.0f }, { "20", 0.0f }, { "30", 0.0f } }, "for 2 parameters" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        currentVersion() = row.saved;
        auto source = processorWithVersionedFormat();
        auto node = source->getFilterGraph().addFilterSync (VersionedVst3Format::description(), { 0.5, 0.5 });
        ASSERT_NE (node, nullptr);
        auto& plugin = *node->getProcessor();

        if (row.program >= 0)
            plugin.setCurrentProgram (row.program);

        // The fixture's parameters are named by their ids.
        for (auto* parameter : plugin.getParameters())
            if (auto found = row.set.find (parameter->getName (64)); found != row.set.end())
                parameter->setValueNotifyingHost (found->second);

        const auto graph = source->getFilterGraph().exportGraphXml();
        auto* list = parametersOf (*graph, "Versioned");
        ASSERT_NE (list, nullptr);

        if (row.edit)
            setText (*list, row.edit (list->getAllSubText()));

        // What the product writes, the gate reads back equal.
        const auto text = graph->toString();
        const auto reread = safe_xml::parse (text.toRawUTF8(), text.getNumBytesAsUTF8());
        ASSERT_NE (reread, nullptr);
        EXPECT_TRUE (reread->isEquivalentTo (graph.get(), false));

        currentVersion() = row.loaded;
        const auto loaded = loadInNewProcessor (*reread, "Versioned");
        EXPECT_EQ (loaded.values, row.expected) << valuesText (loaded.values) << "\nsaved: " << list->getAllSubText();

        if (row.logged != nullptr)
            EXPECT_TRUE (anyLineContains (loaded.log, row.logged)) << shownLines (loaded.log);
        else
            EXPECT_TRUE (loaded.log.isEmpty()) << shownLines (loaded.log);

        // However many entries are bad, and however long, a few short lines tell it.
        EXPECT_LE (loaded.log.size(), 9);

        for (auto& line : loaded.log)
            EXPECT_LE (line.getNumBytesAsUTF8(), 300u) << shownLines ({ line });
    }
}

//==============================================================================
// ZamComp.vst3: a parameter moved without a processing call is in the saved
// values only (its state still holds the old value).
TEST (SavedParameterValues, RealVst3)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile (found, "/usr/lib/vst3/ZamComp.vst3");
    ASSERT_FALSE (found.isEmpty()) << "/usr/lib/vst3/ZamComp.vst3";
    const auto zamComp = *found[0];

    struct Row
    {
        const char* what;
        int program;   // chosen before the parameters move (-1: none)
        std::function<juce::String (const juce::String& list, const std::map<juce::String, int>& indexOfId)> edit;
        std::map<juce::String, float> expected;   // by name; "moved" below when left out
        const char* logged;
    };

    constexpr float release = 0.7f, attack = 0.6f;
    const std::map<juce::String, float> moved { { "Release", release }, { "Attack", attack } };

    const Row rows[] = {
        { "as saved", -1, {}, moved, nullptr },
        { "an id the plug-in no longer has", -1,
          [] (const juce::String& list, auto&) { return withEntry (list, "9999", -1, "0.5"); }, moved, "no longer has" },
        { "a NaN", -1,
          [] (const juce::String& list, auto& index) { return withEntry (list, "3", index.at ("3"), "nan"); },
          { { "Release", release } }, "\"nan\"" },
        { "a list by position", -1,
          [] (const juce::String& list, auto&)
          {
              juce::StringArray values;
              for (auto& entry : juce::StringArray::fromTokens (list, " ", ""))
                  values.add (entry.fromLastOccurrenceOf (":", false, false));
              return values.joinIntoString (" ");
          },
          moved, nullptr },
        { "a program chosen first", 1, {}, moved, nullptr },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto source = makeProcessor();
        auto node = source->getFilterGraph().addFilterSync (zamComp, { 0.5, 0.5 });
        ASSERT_NE (node, nullptr);
        auto& plugin = *node->getProcessor();
        EXPECT_TRUE (testing_support::deliverPendingMessages());

        if (row.program >= 0)
        {
            plugin.setCurrentProgram (row.program);
            EXPECT_TRUE (testing_support::deliverPendingMessages());
        }

        std::map<juce::String, int> indexOfId;

        for (auto* parameter : plugin.getParameters())
        {
            indexOfId[dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID()] = parameter->getParameterIndex();

            if (auto value = moved.find (parameter->getName (64)); value != moved.end())
                parameter->setValueNotifyingHost (value->second);
        }

        ASSERT_EQ (indexOfId.count ("3"), 1u);
        ASSERT_EQ (plugin.getParameters()[indexOfId.at ("3")]->getName (64), "Attack");

        const auto graph = source->getFilterGraph().exportGraphXml();
        auto* list = parametersOf (*graph, zamComp.name);
        ASSERT_NE (list, nullptr);

        if (row.edit)
            setText (*list, row.edit (list->getAllSubText(), indexOfId));

        const auto loaded = loadInNewProcessor (*graph, zamComp.name, true);

        for (auto& [name, value] : row.expected)
            EXPECT_EQ (loaded.values.count (name) != 0 ? loaded.values.at (name) : -1.0f, value)
                << name << "\n" << valuesText (loaded.values) << "\nsaved: " << list->getAllSubText();

        if (row.logged != nullptr)
            EXPECT_TRUE (anyLineContains (loaded.log, row.logged)) << shownLines (loaded.log);
        else
            EXPECT_TRUE (loaded.log.isEmpty()) << shownLines (loaded.log);
    }
}

// Blocks and messages in turn: a VST 3's processing takes its parameter
// changes (a program selected loads there) and reports what it changed back
// through the messages.
namespace
{
void runProcessingRounds (QuillarborFilter& processor)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 256);
    juce::MidiBuffer midi;

    for (int round = 0; round < 4; ++round)
    {
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        testing_support::pumpMessages (30);
        buffer.clear();
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.processBlock (buffer, midi);
    }

    EXPECT_TRUE (testing_support::deliverPendingMessages());
}

// The values of the named plug-in's parameters by id once a prepared processor
// has loaded the state and run a few blocks.
std::map<juce::String, float> loadedValues (const juce::XmlElement& state, const juce::String& pluginName)
{
    auto target = makeProcessor();
    target->prepareToPlay (44100.0, 256);
    const auto chunk = binaryOf (state);
    target->setStateInformation (chunk.getData(), (int) chunk.getSize());
    runProcessingRounds (*target);
    auto* loaded = nodeOfPlugin (*target, pluginName);
    EXPECT_NE (loaded, nullptr) << pluginName;
    return loaded != nullptr ? valuesOf (*loaded->getProcessor()) : std::map<juce::String, float>();
}
} // namespace

//==============================================================================
// ZamComp.vst3 marks parameter 2 as its program change (three programs). A
// saved list that holds it never selects a program over the saved values,
// whatever program the FILTER names: one it has, one it has not, none.
TEST (SavedParameterValues, NeverSelectAProgramOverTheSavedValues)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile (found, "/usr/lib/vst3/ZamComp.vst3");
    ASSERT_FALSE (found.isEmpty()) << "/usr/lib/vst3/ZamComp.vst3";
    const auto zamComp = *found[0];

    const juce::String programChangeId = "2";
    // Values no program of ZamComp's holds, for ids 4-8.
    const std::map<juce::String, float> saved { { "4", 0.3125f }, { "5", 0.4375f }, { "6", 0.5625f },
                                                { "7", 0.6875f }, { "8", 0.1875f } };

    struct Row
    {
        const char* what;
        const char* program;           // the FILTER's "program" attribute; null: none
        const char* programChangeValue;   // the saved list's entry for the program change
    };

    const Row rows[] = {
        { "a program it has", "1", "1" },
        { "a program it has, another in the list", "0", "0.5" },
        { "a program out of range", "5", "1" },
        { "no program (-1)", "-1", "1" },
        { "no program attribute", nullptr, "1" },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto source = makeProcessor();
        source->prepareToPlay (44100.0, 256);
        auto node = source->getFilterGraph().addFilterSync (zamComp, { 0.5, 0.5 });
        ASSERT_NE (node, nullptr);
        auto& plugin = *node->getProcessor();
        EXPECT_TRUE (testing_support::deliverPendingMessages());
        ASSERT_EQ (plugin.getNumPrograms(), 3);

        for (auto* parameter : plugin.getParameters())
            if (auto value = saved.find (dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID());
                value != saved.end())
                parameter->setValueNotifyingHost (value->second);

        // Processed, so that its state holds them as well as the saved list.
        runProcessingRounds (*source);
        auto state = stateXmlOf (*source);
        ASSERT_NE (state, nullptr);
        ASSERT_NE (state->getChildElement (0), nullptr);
        auto* filter = filterOf (*state->getChildElement (0), zamComp.name);
        ASSERT_NE (filter, nullptr);
        auto* list = filter->getChildByName ("PARAMETERS");
        ASSERT_NE (list, nullptr);

        if (row.program != nullptr)
            filter->setAttribute ("program", row.program);
        else
            filter->removeAttribute ("program");

        // The same chunk without the program change in its list: what the
        // plug-in's state alone gives that parameter.
        juce::StringArray others;

        for (auto& entry : juce::StringArray::fromTokens (list->getAllSubText(), " ", ""))
            if (! entry.startsWith (programChangeId + ":"))
                others.add (entry);

        setText (*list, others.joinIntoString (" "));
        const auto stateAlone = loadedValues (*state, zamComp.name);
        setText (*list, withEntry (list->getAllSubText(), programChangeId, -1, row.programChangeValue));
        const auto values = loadedValues (*state, zamComp.name);

        for (auto& [id, value] : saved)
            EXPECT_EQ (values.count (id) != 0 ? values.at (id) : -1.0f, value)
                << "id " << id << "\n" << valuesText (values) << "\nsaved: " << list->getAllSubText();

        EXPECT_EQ (values.count (programChangeId) != 0 ? values.at (programChangeId) : -1.0f,
                   stateAlone.count (programChangeId) != 0 ? stateAlone.at (programChangeId) : -2.0f)
            << "the saved list set the program change\nsaved: " << list->getAllSubText();
    }
}
