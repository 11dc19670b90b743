#include "processor/ProgramChangeParameter.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <optional>

namespace
{
// A plug-in's objects are its own (DPF's are C structures with tables of
// functions) and carry no type information the undefined-behaviour checker of
// dynamic types can read: calls into them are left out of that check.
#if defined (__clang__)
 #define CALLS_INTO_PLUGIN_OBJECTS __attribute__ ((no_sanitize ("vptr")))
#else
 #define CALLS_INTO_PLUGIN_OBJECTS
#endif

// The component of a hosted VST 3, or null for any other plug-in.
struct Vst3Component final : public juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

    Steinberg::Vst::IComponent* component = nullptr;
};

CALLS_INTO_PLUGIN_OBJECTS std::optional<Steinberg::Vst::ParamID> flaggedProgramChange (Steinberg::Vst::IEditController& controller)
{
    for (Steinberg::int32 i = 0, n = controller.getParameterCount(); i < n; ++i)
    {
        Steinberg::Vst::ParameterInfo info {};

        if (controller.getParameterInfo (i, info) == Steinberg::kResultOk
            && (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
            return info.id;
    }

    return std::nullopt;
}

// The id of the parameter the controller flags as its program change, when
// the component answers as its own controller (a controller that is an object
// of its own is the library's alone).
CALLS_INTO_PLUGIN_OBJECTS std::optional<Steinberg::Vst::ParamID> programChangeIdOf (Steinberg::Vst::IComponent& component)
{
    void* asked = nullptr;

    if (component.queryInterface (Steinberg::Vst::IEditController_iid, &asked) != Steinberg::kResultOk || asked == nullptr)
        return std::nullopt;

    auto* controller = static_cast<Steinberg::Vst::IEditController*> (asked);
    const auto found = flaggedProgramChange (*controller);
    controller->release();
    return found;
}
} // namespace

const juce::AudioProcessorParameter* programChangeParameterOf (juce::AudioPluginInstance& plugin)
{
    if (auto* marked = dynamic_cast<const MarksProgramChangeParameter*> (&plugin))
        return marked->getProgramChangeParameter();

    Vst3Component visitor;
    plugin.getExtensions (visitor);

    if (visitor.component == nullptr)
        return nullptr;

    const auto id = programChangeIdOf (*visitor.component);

    if (! id.has_value())
        return nullptr;

    // The library names its VST 3 parameters by their ids as numbers.
    const auto idText = juce::String (*id);

    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == idText)
                return parameter;

    return nullptr;
}
