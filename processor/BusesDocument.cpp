/*
 * Builds the plug-in's bus layout from an XML document stored in the settings file under
 * settingsKey. The document holds one element per build variant, each with INPUTBUSES and
 * OUTPUTBUSES lists of BUS entries. When no document is found, the default document is written
 * back and the hard-coded defaults are returned. Otherwise the current build's element is parsed,
 * and the defaults are used only when that element is missing.
 */
#include "processor/BusesDocument.h"
#include "processor/ProcessStores.h"
#include "processor/variant/BuildVariant.h"

namespace
{
const juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const juce::String& tag)
{
    // Tags are matched without regard to case, and only the first matching child counts.
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

template <typename BusesProperties>
void addBusesFromDocument (BusesProperties& buses, const juce::XmlElement* busList, bool isInput)
{
    if (busList == nullptr)
        return;

    for (auto* bus : busList->getChildIterator())
    {
        if (! bus->getTagName().equalsIgnoreCase ("BUS"))
            continue;

        const auto layout = bus->getStringAttribute ("layout");
        juce::AudioChannelSet channels;

        // Only mono, stereo and discrete are understood; a BUS with any other layout, or with
        // none, is skipped rather than failing the whole list.
        if (layout == "mono")
            channels = juce::AudioChannelSet::mono();
        else if (layout == "stereo")
            channels = juce::AudioChannelSet::stereo();
        else if (layout == "discrete")
            channels = juce::AudioChannelSet::namedChannelSet (bus->getIntAttribute ("numChans"));
        else
            continue;

        // Every parsed bus is enabled by default, and buses keep the document's order within the
        // inputs and within the outputs.
        buses.addBus (isInput, bus->getStringAttribute ("name"), channels, true);
    }
}

juce::XmlElement* addBusElement (juce::XmlElement& parent, const juce::String& name, const juce::String& layout)
{
    auto* bus = parent.createNewChildElement ("BUS");
    bus->setAttribute ("name", name);
    bus->setAttribute ("layout", layout);
    return bus;
}
}

//==============================================================================
QuillarborFilter::BusesProperties QuillarborFilter::BusesDocument::defaultBusesProperties()
{
    BusesProperties buses;

    // Synth builds get 16 stereo outputs named OutputBus1 to OutputBus16 and no inputs; other
    // builds get 7.1 in and out plus a stereo sidechain input.
    if (BuildVariant::current().isSynth)
    {
        for (int i = 1; i <= 16; ++i)
            buses.addBus (false, "OutputBus" + juce::String (i), juce::AudioChannelSet::stereo(), true);
    }
    else
    {
        buses.addBus (true, "Input", juce::AudioChannelSet::create7point1(), true);
        buses.addBus (false, "Output", juce::AudioChannelSet::create7point1(), true);
        buses.addBus (true, "Sidechain", juce::AudioChannelSet::stereo(), true);
    }

    return buses;
}

std::unique_ptr<juce::XmlElement> QuillarborFilter::BusesDocument::createDefaultBusesDocument()
{
    auto document = std::make_unique<juce::XmlElement> ("BusesProperties");

    auto* effect = document->createNewChildElement (BuildVariant::effect().busesElementName);
    auto* effectInputs = effect->createNewChildElement ("INPUTBUSES");
    // The document describes the effect's main input and output as 8 discrete channels each, which
    // busesFromDocument later passes to namedChannelSet.
    addBusElement (*effectInputs, "Input", "discrete")->setAttribute ("numChans", 8);
    addBusElement (*effectInputs, "Sidechain", "stereo");
    auto* effectOutputs = effect->createNewChildElement ("OUTPUTBUSES");
    addBusElement (*effectOutputs, "Output", "discrete")->setAttribute ("numChans", 8);

    auto* instrument = document->createNewChildElement (BuildVariant::instrument().busesElementName);
    auto* instrumentOutputs = instrument->createNewChildElement ("OUTPUTBUSES");

    for (int i = 1; i <= 16; ++i)
        addBusElement (*instrumentOutputs, "OutputBus" + juce::String (i), "stereo");

    return document;
}

QuillarborFilter::BusesProperties QuillarborFilter::BusesDocument::busesFromDocument (const juce::XmlElement& buildElement)
{
    BusesProperties buses;
    // Inputs are added before outputs; an element with neither list yields no buses at all.
    addBusesFromDocument (buses, firstChildNamed (buildElement, "INPUTBUSES"), true);
    addBusesFromDocument (buses, firstChildNamed (buildElement, "OUTPUTBUSES"), false);
    return buses;
}

QuillarborFilter::BusesProperties QuillarborFilter::BusesDocument::createBusesProperties (juce::PropertiesFile& settings)
{
    if (auto document = readXmlValue (settings, settingsKey))
    {
        if (auto* buildElement = firstChildNamed (*document, BuildVariant::current().busesElementName))
            return busesFromDocument (*buildElement);

        // A document without this build's element: the build's own default buses.
        return defaultBusesProperties();
    }

    // Reached only when readXmlValue returns nothing; the buses returned here come from
    // defaultBusesProperties, not from parsing the document just stored.
    auto document = createDefaultBusesDocument();
    settings.setValue (settingsKey, document.get());
    return defaultBusesProperties();
}
