#pragma once

#include "processor/QuillarborFilter.h"
#include "processor/StoreKeys.h"

#include <memory>

// The buses of both builds as the settings store keeps them: a
// "BusesProperties" document with one element per build, each with its
// "INPUTBUSES" and "OUTPUTBUSES" of "BUS" elements (name, layout "mono",
// "stereo" or "discrete" with "numChans"). A first run writes the default
// document; the processor is built with the buses it describes. (A class of
// the processor's only because the library keeps BusesProperties protected.)
class QuillarborFilter::BusesDocument
{
public:
    using BusesProperties = QuillarborFilter::BusesProperties;

    static constexpr const char* settingsKey = store_keys::busesProperties;

    // This build's buses from the settings store; a store without the document
    // gets the default one.
    static BusesProperties createBusesProperties (juce::PropertiesFile& settings);

    // The stored "BusesProperties" document that a first run writes.
    static std::unique_ptr<juce::XmlElement> createDefaultBusesDocument();
    // The buses that one build element of a "BusesProperties" document describes.
    static BusesProperties busesFromDocument (const juce::XmlElement& buildElement);
    // The build's buses when nothing (usable) is stored.
    static BusesProperties defaultBusesProperties();
};
