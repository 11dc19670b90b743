/*
 * Gives every processor a vendor name: its VendorNameProvider answer when it derives from one,
 * otherwise the fixed default.
 */
#include "graph/VendorName.h"

juce::String defaultVendorName()
{
    return "VOLQ";
}

juce::String VendorNameProvider::getVendorName() const
{
    return defaultVendorName();
}

juce::String getVendorName (const juce::AudioProcessor& processor)
{
    if (auto* provider = dynamic_cast<const VendorNameProvider*> (&processor))
        return provider->getVendorName();

    return defaultVendorName();
}
