// The creation hook of the plug-ins' test build: the shipped processor and
// logger, and two vendor-specific requests more: 'QbAs' raises an assertion
// on the calling thread, as a fault in the library would; 'QbSt' takes the
// library's own ways to the standard streams (its alert sound to std::cout;
// its debug output, which bypasses the logger, to std::cerr).
#include "processor/PluginEntry.h"

namespace
{
class HookedFilter : public QuillarborFilter,
                     public juce::VSTCallbackHandler
{
public:
    static constexpr juce::int32 raiseAssertion = 0x51624173;     // 'QbAs'
    static constexpr juce::int32 writeStandardStreams = 0x51625374;   // 'QbSt'

    juce::pointer_sized_int handleVstManufacturerSpecific (juce::int32 index, juce::pointer_sized_int, void*, float) override
    {
        if (index == raiseAssertion)
        {
            jassertfalse;
            return 1;
        }

        if (index == writeStandardStreams)
        {
            juce::LookAndFeel::getDefaultLookAndFeel().playAlertSound();
            juce::Logger::outputDebugString ("written by the library to std::cerr");
            return 1;
        }

        return 0;
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return makePluginInstance<HookedFilter>();
}
