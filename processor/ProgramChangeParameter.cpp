#include "processor/ProgramChangeParameter.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstring>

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

// A host context for a controller made only to be asked for its parameters.
class QuestionContext final : public Steinberg::Vst::IHostApplication
{
public:
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override
    {
        const char16_t text[] = u"Quillarbor";
        std::memcpy (name, text, sizeof (text));
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNotImplemented;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown_iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Vst::IHostApplication_iid))
        {
            addRef();
            *object = this;
            return Steinberg::kResultOk;
        }

        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives on the stack of the one question; counted only for the plug-in's sake.
    Steinberg::uint32 PLUGIN_API addRef() override  { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

private:
    std::atomic<Steinberg::uint32> references { 1 };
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

// The module of a VST 3 bundle the library has loaded already (never loaded here).
juce::File moduleOf (const juce::File& bundle)
{
    utsname names {};

    if (uname (&names) != 0)
        return {};

    return bundle.getChildFile ("Contents").getChildFile (juce::String (names.machine) + "-linux")
                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

// A controller that is an object of its own: one more is made through the
// plug-in's factory, asked and let go (the flags are the class's, not the instance's).
CALLS_INTO_PLUGIN_OBJECTS std::optional<Steinberg::Vst::ParamID> programChangeIdOfController (Steinberg::Vst::IComponent& component,
                                                                    const juce::PluginDescription& description)
{
    Steinberg::TUID controllerClass {};

    if (component.getControllerClassId (controllerClass) != Steinberg::kResultOk)
        return std::nullopt;

    const auto module = moduleOf (juce::File::createFileWithoutCheckingPath (description.fileOrIdentifier));
    auto* handle = module.existsAsFile() ? dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD) : nullptr;

    if (handle == nullptr)
        return std::nullopt;

    std::optional<Steinberg::Vst::ParamID> found;
    using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*) ();

    if (auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
    {
        if (auto* factory = getFactory())
        {
            void* made = nullptr;

            if (factory->createInstance (controllerClass, Steinberg::Vst::IEditController_iid, &made) == Steinberg::kResultOk
                && made != nullptr)
            {
                auto* controller = static_cast<Steinberg::Vst::IEditController*> (made);
                QuestionContext context;

                if (controller->initialize (&context) == Steinberg::kResultOk)
                {
                    found = flaggedProgramChange (*controller);
                    controller->terminate();
                }

                controller->release();
            }

            factory->release();
        }
    }

    dlclose (handle);
    return found;
}

// The id of the parameter the controller flags as its program change. A
// component that answers as its own controller is asked itself.
CALLS_INTO_PLUGIN_OBJECTS std::optional<Steinberg::Vst::ParamID> programChangeIdOf (Steinberg::Vst::IComponent& component,
                                                          const juce::PluginDescription& description)
{
    void* asked = nullptr;

    if (component.queryInterface (Steinberg::Vst::IEditController_iid, &asked) != Steinberg::kResultOk || asked == nullptr)
        return programChangeIdOfController (component, description);

    auto* controller = static_cast<Steinberg::Vst::IEditController*> (asked);
    const auto found = flaggedProgramChange (*controller);
    controller->release();
    return found;
}
} // namespace

const juce::AudioProcessorParameter* programChangeParameterOf (juce::AudioPluginInstance& plugin,
                                                               const juce::PluginDescription& description)
{
    if (auto* marked = dynamic_cast<const MarksProgramChangeParameter*> (&plugin))
        return marked->getProgramChangeParameter();

    Vst3Component visitor;
    plugin.getExtensions (visitor);

    if (visitor.component == nullptr)
        return nullptr;

    const auto id = programChangeIdOf (*visitor.component, description);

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
