// The creation hook of the plug-ins' test build: the shipped processor and
// logger, and one vendor-specific request more ('QbAs') that raises an
// assertion on the calling thread, as a fault in the library would.
#include "processor/PluginEntry.h"

namespace
{
class HookedFilter : public QuillarborFilter,
                     public juce::VSTCallbackHandler
{
public:
    static constexpr juce::int32 raiseAssertion = 0x51624173;   // 'QbAs'

    juce::pointer_sized_int handleVstManufacturerSpecific (juce::int32 index, juce::pointer_sized_int, void*, float) override
    {
        if (index != raiseAssertion)
            return 0;

        jassertfalse;
        return 1;
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return makePluginInstance<HookedFilter>();
}
