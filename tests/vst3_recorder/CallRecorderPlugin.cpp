// A minimal VST 3 plug-in of our own (a stereo gain with three programs) that
// records, for every call into its factory, component and edit controller,
// the function and whether it came on the thread a test named as the UI
// thread; calls from elsewhere keep a short backtrace of each path they came
// by. One object is component, audio processor, edit controller and unit
// info, as single-component plug-ins are. Processing and its parameter
// changes may come from any thread, as may reference counting: those calls
// are counted but never judged.
//
// Tests load the same file and use the qbVst3Recorder* functions below; the
// fixture can also report edits and a changed state from a thread of its own.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Exported with C linkage and default visibility, so a test that loads this file can find each
// function below by its plain name.
#define QB_EXPORT extern "C" __attribute__ ((visibility ("default")))

using namespace Steinberg;


// Whether a program selected on the UI thread asks the host to read every
// parameter again at once, from inside setParamNormalized.
#ifndef QB_PROGRAM_CHANGE_RESTARTS
 #define QB_PROGRAM_CHANGE_RESTARTS 1
#endif

namespace
{
//==============================================================================
// The record.
enum class Kind { judged, anyThread };

using Frames = std::vector<void*>;

// What is kept for one function name: counters plus the backtrace text of each distinct off-thread
// path, filled in by record().
struct FunctionRecord
{
    // Every call, on any thread, whether or not it is judged.
    int calls = 0;
    // Judged calls that came while a UI thread was known and not on it. Answers on the plug-in's
    // own thread to its own report are left out.
    int offThreadCalls = 0;
    // Judged calls made on a thread listed in ownThreads once a UI thread is known, including the
    // answers that are not counted as off-thread.
    int callsFromOwnThread = 0;
    // Keyed by thread name and frame addresses, so the same path from two differently named
    // threads is kept twice. The value is filled in after the lock is released.
    std::map<std::pair<std::string, Frames>, std::string> firstOffThread;   // by thread name and path: the path's text
};

// Limits the distinct keys in firstOffThread, not the counting: calls by a thirteenth new path
// still add to offThreadCalls.
constexpr size_t maxPathsKept = 12;   // backtraces kept per function

// Not held while a backtrace is turned into text, since backtrace_symbols allocates and may be
// slow.
std::mutex recordLock;   // held only to update or copy the record
// Keyed by function name; std::map makes the report list names in sorted order.
std::map<std::string, FunctionRecord> judgedCalls, anyThreadCalls;
// Meaningful only once uiThreadKnown is true; qbVst3RecorderUseThisThreadAsUiThread stores it
// before setting the flag.
std::atomic<pthread_t> uiThread {};
// Until it is set, no call counts as off-thread or as coming from the plug-in's own thread; calls
// are only counted.
std::atomic<bool> uiThreadKnown { false };

// Guards ownThreads, which reportEdits writes on its own thread while record() reads it on others.
std::mutex ownThreadsLock;
// Entries are added by reportEdits and never removed, not even by qbVst3RecorderClear.
std::set<pthread_t> ownThreads;   // threads this plug-in made

// True when the calling thread registered itself in reportEdits.
bool onOwnThread()
{
    const std::lock_guard<std::mutex> lock (ownThreadsLock);
    return ownThreads.count (pthread_self()) != 0;
}

// The name is cut to the 32-byte buffer; it labels off-thread paths in the report.
std::string threadName()
{
    char name[32] = {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return name;
}

// Drops the two innermost frames, this function's and record's, and keeps at most 22 of the 24
// captured.
Frames callersFrames()
{
    void* frames[24];
    const int count = ::backtrace (frames, 24);
    return count > 2 ? Frames (frames + 2, frames + count) : Frames();   // from the recorded function's caller
}

// One line per frame, each indented by four spaces. When backtrace_symbols returns null the text
// is empty.
std::string backtraceText (const Frames& frames)
{
    std::string text;

    if (char** symbols = ::backtrace_symbols (frames.data(), (int) frames.size()))
    {
        for (size_t i = 0; i < frames.size(); ++i)
            text += std::string ("    ") + symbols[i] + "\n";

        std::free (symbols);
    }

    return text;
}

// Calls the library's component handler makes on the plug-in's own thread in
// answer to an edit reported there: the plug-in's choice of thread, not the host's.
bool answersOwnReport (const char* function)
{
    // Only these two names are excused, and only when record() also finds the call on an own
    // thread.
    return std::strcmp (function, "getParamNormalized") == 0 || std::strcmp (function, "setParamNormalized") == 0;
}

// Counts the call under its kind. For a judged call off the UI thread it also captures the path
// and, the first time that thread and path are seen, stores the path's text.
void record (const char* function, Kind kind = Kind::judged)
{
    // Loaded once, so all three flags below agree even if the UI thread is set meanwhile.
    const bool known = uiThreadKnown.load();
    const bool own = kind == Kind::judged && known && onOwnThread();
    // Example: setParamNormalized on the plugin-reports thread is own but not off-thread, while
    // getState there is off-thread and labelled "plugin-reports (the plug-in's own)".
    const bool offThread = kind == Kind::judged && known && ! pthread_equal (pthread_self(), uiThread.load())
                           && ! (own && answersOwnReport (function));
    const auto thread = offThread ? threadName() + (own ? " (the plug-in's own)" : "") : std::string();
    // The backtrace is taken only for off-thread calls, so calls on the UI thread stay cheap.
    const auto path = offThread ? std::make_pair (thread, callersFrames()) : std::pair<std::string, Frames>();

    {
        const std::lock_guard<std::mutex> lock (recordLock);
        // operator[] creates a zeroed entry on a name's first call.
        auto& entry = (kind == Kind::judged ? judgedCalls : anyThreadCalls)[function];
        ++entry.calls;
        entry.callsFromOwnThread += own ? 1 : 0;

        // Calls on the UI thread, unjudged calls and excused answers stop here, counted.
        if (! offThread)
            return;

        ++entry.offThreadCalls;

        // A known path or a full list needs no new text.
        if (entry.firstOffThread.count (path) != 0 || entry.firstOffThread.size() >= maxPathsKept)
            return;
    }

    // The first off-thread call by this path: its text (built outside the lock).
    auto text = backtraceText (path.second);
    // Locked again because the text was built unlocked. Only judged calls get here, hence
    // judgedCalls. emplace keeps an entry another thread stored for the same path meanwhile.
    const std::lock_guard<std::mutex> lock (recordLock);
    judgedCalls[function].firstOffThread.emplace (path, std::move (text));
}

//==============================================================================
void copyString (Vst::String128 target, const char* text)
{
    // Copies at most 127 characters and puts the terminator at index 127 or before, so the text
    // always fits a String128. Each byte is widened as it stands.
    size_t i = 0;
    for (; text[i] != 0 && i < 127; ++i)
        target[i] = (Vst::TChar) text[i];
    target[i] = 0;
}

// Keeps the low byte of each TChar and stops at the terminator or after 128 characters. Null text
// gives an empty string.
std::string narrow (const Vst::TChar* text)
{
    std::string result;
    for (size_t i = 0; text != nullptr && text[i] != 0 && i < 128; ++i)
        result += (char) text[i];
    return result;
}

// Compares two 16-byte interface or class ids.
bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

// The class the factory makes.
const TUID recorderClassId = INLINE_UID (0x51624331, 0x52656344, 0x616C6C73, 0x00000001);

// Each id is also the index into values and the index getParameterInfo is asked for.
enum ParameterId : Vst::ParamID { gainId = 0, depthId = 1, programId = 2 };
constexpr int numParameters = 3;

// ParamID is unsigned, so any id from 3 up is rejected, including ones that would be negative as
// ints.
bool isParameter (Vst::ParamID id) { return id < (Vst::ParamID) numParameters; }
// The list the root unit reports in getUnitInfo and the only one getProgramName accepts.
constexpr Vst::ProgramListID programListId = 1;
constexpr int numPrograms = 3;
const char* const programNames[numPrograms] = { "Unity", "Quiet", "Loud" };
// Gain and depth of each program.
const double programValues[numPrograms][2] = { { 0.5, 0.5 }, { 0.25, 0.75 }, { 0.75, 0.1 } };

// Counts Recorders constructed and not yet destroyed; qbVst3RecorderLiveComponents returns it.
std::atomic<int> liveComponents { 0 };

class Recorder;

// The components alive, for the reporting thread: each kept by a reference while it reports.
std::mutex componentsLock;
// Ordered by address, which decides which component reportEdits picks for each edit.
std::set<Recorder*> components;

//==============================================================================
class Recorder : public Vst::IComponent,
                 public Vst::IAudioProcessor,
                 public Vst::IEditController,
                 public Vst::IUnitInfo
{
public:
    // Registers itself under componentsLock. The reference count starts at 1, owned by whoever
    // called new.
    Recorder()
    {
        const std::lock_guard<std::mutex> lock (componentsLock);
        components.insert (this);
        ++liveComponents;
    }

    // Only counts down; release() already took the object out of components.
    virtual ~Recorder() { --liveComponents; }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Unjudged because interface queries may come on any thread.
        record ("component queryInterface", Kind::anyThread);

        // One object serves every interface, so each branch hands out this same object through a
        // different base pointer.
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IComponent_iid) || sameIid (iid, IPluginBase_iid))
            *obj = static_cast<Vst::IComponent*> (this);
        else if (sameIid (iid, Vst::IAudioProcessor_iid))
            *obj = static_cast<Vst::IAudioProcessor*> (this);
        else if (sameIid (iid, Vst::IEditController_iid))
            *obj = static_cast<Vst::IEditController*> (this);
        else if (sameIid (iid, Vst::IUnitInfo_iid))
            *obj = static_cast<Vst::IUnitInfo*> (this);
        else
        {
            *obj = nullptr;
            // obj is nulled so a caller never reads a stale pointer on failure.
            return kNoInterface;
        }

        // Each successful query adds a reference the caller must release.
        addRef();
        return kResultOk;
    }

    // Not recorded, unlike release: counting references is never judged.
    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }

    // Out of the list before its last reference goes, so the reporter never revives it.
    uint32 PLUGIN_API release() override
    {
        // The count and the removal happen under componentsLock, the lock reportEdits takes to
        // pick a component and add a reference. A pointer it finds there therefore always has a
        // reference left.
        int left = 0;

        {
            const std::lock_guard<std::mutex> lock (componentsLock);
            left = --references;

            if (left == 0)
                components.erase (this);
        }

        if (left == 0)
            delete this;

        return (uint32) left;
    }

    //==============================================================================
    // IPluginBase: one for the component and the controller.
    tresult PLUGIN_API initialize (FUnknown*) override { record ("initialize"); return kResultOk; }
    // Nothing is released here; the object lives until its last reference goes.
    tresult PLUGIN_API terminate() override { record ("terminate"); return kResultOk; }

    //==============================================================================
    // IComponent
    tresult PLUGIN_API getControllerClassId (TUID classId) override
    {
        // There is no separate controller class; the edit controller is reached by querying this
        // same object for IEditController.
        record ("getControllerClassId");
        std::memset (classId, 0, sizeof (TUID));
        return kNotImplemented;
    }

    // The mode is ignored.
    tresult PLUGIN_API setIoMode (Vst::IoMode) override { record ("setIoMode"); return kResultOk; }

    // One audio bus in each direction and no event buses.
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override
    {
        record ("getBusCount");
        return type == Vst::kAudio ? 1 : 0;
    }

    // Only audio bus 0 in either direction exists: stereo, main and active by default.
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection direction, int32 index, Vst::BusInfo& bus) override
    {
        record ("getBusInfo");

        if (type != Vst::kAudio || index != 0)
            return kInvalidArgument;

        bus.mediaType = Vst::kAudio;
        bus.direction = direction;
        bus.channelCount = 2;
        copyString (bus.name, direction == Vst::kInput ? "Input" : "Output");
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }

    // No routing information is given.
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override
    {
        record ("getRoutingInfo");
        return kNotImplemented;
    }

    // Activating or deactivating the one audio bus succeeds; any other bus is rejected.
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection, int32 index, TBool) override
    {
        record ("activateBus");
        return type == Vst::kAudio && index == 0 ? kResultOk : kInvalidArgument;
    }

    // Activation changes nothing here.
    tresult PLUGIN_API setActive (TBool) override { record ("setActive"); return kResultOk; }

    // Also the controller's: the values of all parameters, as doubles.
    tresult PLUGIN_API setState (IBStream* state) override
    {
        // Reads exactly three doubles (24 bytes) in id order. A short or failed read returns
        // kResultFalse and leaves every value unchanged.
        record ("setState");
        double read[numParameters] = {};
        int32 bytes = 0;

        if (state == nullptr || state->read (read, (int32) sizeof (read), &bytes) != kResultOk || bytes != (int32) sizeof (read))
            return kResultFalse;

        // Each value is clamped to 0..1, so a stored 1.5 becomes 1.0. The program value is stored
        // directly, not through setValue, so gain and depth come from the stream, not from the
        // program.
        for (int i = 0; i < numParameters; ++i)
            values[i] = std::clamp (read[i], 0.0, 1.0);

        return kResultOk;
    }

    // Writes the same 24-byte layout setState reads, one atomic load per value.
    tresult PLUGIN_API getState (IBStream* state) override
    {
        record ("getState");
        double written[numParameters];

        for (int i = 0; i < numParameters; ++i)
            written[i] = values[i];

        int32 bytes = 0;
        return state != nullptr && state->write (written, (int32) sizeof (written), &bytes) == kResultOk ? kResultOk : kResultFalse;
    }

    //==============================================================================
    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        // Only one stereo input with one stereo output is accepted; a mono request gets
        // kResultFalse.
        record ("setBusArrangements");
        const bool stereo = numIns == 1 && numOuts == 1 && inputs[0] == Vst::SpeakerArr::kStereo
                            && outputs[0] == Vst::SpeakerArr::kStereo;
        return stereo ? kResultTrue : kResultFalse;
    }

    // Bus 0 is always stereo, whatever the direction.
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        record ("getBusArrangement");

        if (index != 0)
            return kInvalidArgument;

        arrangement = Vst::SpeakerArr::kStereo;
        return kResultOk;
    }

    // Only 32-bit float processing; 64-bit is refused.
    tresult PLUGIN_API canProcessSampleSize (int32 size) override
    {
        record ("canProcessSampleSize");
        return size == Vst::kSample32 ? kResultTrue : kResultFalse;
    }

    // No latency and no tail. These, like setup and processing state, are unjudged calls.
    uint32 PLUGIN_API getLatencySamples() override { record ("getLatencySamples", Kind::anyThread); return 0; }
    uint32 PLUGIN_API getTailSamples() override { record ("getTailSamples", Kind::anyThread); return 0; }

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup&) override
    {
        record ("setupProcessing", Kind::anyThread);
        return kResultOk;
    }

    tresult PLUGIN_API setProcessing (TBool) override { record ("setProcessing", Kind::anyThread); return kResultOk; }

    // Output = input * 2 * gain: the input itself at the first program's gain.
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        // Applies this block's parameter changes first, then scales the audio.
        record ("process", Kind::anyThread);

        if (auto* changes = data.inputParameterChanges)
        {
            for (int32 i = 0; i < changes->getParameterCount(); ++i)
            {
                auto* queue = changes->getParameterData (i);
                Vst::ParamValue value = 0;
                int32 offset = 0;

                // Only each queue's last point is applied, to the whole block, and its offset is
                // ignored. With points 0.2 at 0 and 0.8 at 256, gain is 0.8 throughout. A program
                // point also loads that program.
                if (queue != nullptr && queue->getPointCount() > 0
                    && queue->getPoint (queue->getPointCount() - 1, offset, value) == kResultOk)
                    setValue (queue->getParameterId(), value);
            }
        }

        // An empty block or one without buses still took its parameter changes above.
        if (data.numSamples <= 0 || data.numInputs < 1 || data.numOutputs < 1)
            return kResultOk;

        // Gain 0.5 (Unity) gives a factor of 1.0, Quiet 0.25 gives 0.5, and Loud 0.75 gives 1.5.
        const float gain = (float) (2.0 * values[gainId].load());
        auto& in = data.inputs[0];
        auto& out = data.outputs[0];

        // Channels beyond the smaller bus are left untouched, and nothing is written if either bus
        // lacks 32-bit buffers.
        for (int32 ch = 0; ch < std::min (in.numChannels, out.numChannels); ++ch)
            if (in.channelBuffers32 != nullptr && out.channelBuffers32 != nullptr)
                for (int32 s = 0; s < data.numSamples; ++s)
                    out.channelBuffers32[ch][s] = in.channelBuffers32[ch][s] * gain;

        return kResultOk;
    }

    //==============================================================================
    // IEditController
    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        // Nothing to copy: component and controller are one object, so setState already set the
        // values.
        record ("setComponentState");
        return state != nullptr ? kResultOk : kInvalidArgument;   // one object: the state is already set
    }

    // Gain, depth and program.
    int32 PLUGIN_API getParameterCount() override { record ("getParameterCount"); return numParameters; }

    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        record ("getParameterInfo");

        // Only 0 to 2. The id handed out equals the index, matching ParameterId.
        if (index < 0 || index >= numParameters)
            return kInvalidArgument;

        static const char* const titles[numParameters] = { "Gain", "Depth", "Program" };
        static const char* const units[numParameters] = { "x", "%", "" };
        info = {};
        info.id = (Vst::ParamID) index;
        copyString (info.title, titles[index]);
        copyString (info.shortTitle, titles[index]);
        copyString (info.units, units[index]);
        info.unitId = Vst::kRootUnitId;

        // The program parameter is a list with stepCount 2, so its normalized values 0, 0.5 and 1
        // pick the three programs.
        if (index == programId)
        {
            info.stepCount = numPrograms - 1;
            info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsList | Vst::ParameterInfo::kCanAutomate;
        }
        else
        {
            // Gain and depth default to Unity's values; the program parameter's default stays 0
            // from info = {}.
            info.defaultNormalizedValue = programValues[0][index];
            info.flags = Vst::ParameterInfo::kCanAutomate;
        }

        return kResultOk;
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        record ("getParamStringByValue");

        if (! isParameter (id))
            return kInvalidArgument;

        char buffer[64];

        // The program shows the name programOf picks, so 0.5 gives "Quiet". The others show the
        // raw normalized value, so 0.25 gives "0.25".
        if (id == programId)
            std::snprintf (buffer, sizeof (buffer), "%s", programNames[programOf (value)]);
        else
            std::snprintf (buffer, sizeof (buffer), "%.2f", value);

        copyString (text, buffer);
        return kResultOk;
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        record ("getParamValueByString");

        if (! isParameter (id) || text == nullptr)
            return kInvalidArgument;

        // Parsed as a normalized number and clamped; text that is not a number gives 0.
        value = std::clamp (std::atof (narrow (text).c_str()), 0.0, 1.0);
        return kResultOk;
    }

    // Plain and normalized values are the same for every parameter.
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID, Vst::ParamValue value) override
    {
        record ("normalizedParamToPlain");
        return value;
    }

    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID, Vst::ParamValue value) override
    {
        record ("plainParamToNormalized");
        return value;
    }

    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override
    {
        record ("getParamNormalized");
        // Unknown ids read as 0.
        return isParameter (id) ? values[id].load() : 0.0;
    }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        record ("setParamNormalized");

        // Unknown ids are rejected before any restart is considered.
        if (! setValue (id, value))
            return kInvalidArgument;

        // A program loaded: the host reads the other values again. Told on
        // the UI thread only, where this call belongs, and not again from
        // within the host's answer (which may set the program once more).
        static thread_local bool restarting = false;

        // Four conditions: the build enables it, this is the program parameter, no restart is
        // under way on this thread, and the call is on the named UI thread.
        if (QB_PROGRAM_CHANGE_RESTARTS && id == programId && ! restarting && uiThreadKnown.load()
            && pthread_equal (pthread_self(), uiThread.load()))
        {
            Vst::IComponentHandler* host = nullptr;

            {
                // The handler is taken with a reference under handlerLock, so a concurrent
                // setComponentHandler cannot release it while restartComponent runs.
                const std::lock_guard<std::mutex> lock (handlerLock);

                if ((host = handler) != nullptr)
                    host->addRef();
            }

            if (host != nullptr)
            {
                // restarting is thread_local, so the host setting the program again from within
                // restartComponent on this thread asks for no second restart.
                restarting = true;
                host->restartComponent (Vst::kParamValuesChanged);
                restarting = false;
                host->release();
            }
        }

        return kResultOk;
    }

    // Waits for edits being reported to the old handler: the host lets go of
    // its instance once this returns.
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* newHandler) override
    {
        // Swaps the handler under handlerLock, adding a reference to the new one and releasing the
        // old.
        record ("setComponentHandler");
        std::unique_lock<std::mutex> lock (handlerLock);

        if (newHandler != nullptr)
            newHandler->addRef();

        if (handler != nullptr)
            handler->release();

        handler = newHandler;
        // Waits while handlerLock is released. A report that took the old handler before the swap
        // holds its own reference and decrements reportsInFlight under this lock when done, which
        // ends the wait.
        reportsDone.wait (lock, [this] { return reportsInFlight == 0; });
        return kResultOk;
    }

    // No editor view is ever offered.
    IPlugView* PLUGIN_API createView (FIDString) override { record ("createView"); return nullptr; }

    //==============================================================================
    // IUnitInfo: the root unit with one program list.
    int32 PLUGIN_API getUnitCount() override { record ("getUnitCount"); return 1; }

    // Only unit 0, the root, which has no parent and uses the one program list.
    tresult PLUGIN_API getUnitInfo (int32 index, Vst::UnitInfo& info) override
    {
        record ("getUnitInfo");

        if (index != 0)
            return kInvalidArgument;

        info.id = Vst::kRootUnitId;
        info.parentUnitId = Vst::kNoParentUnitId;
        copyString (info.name, "Root");
        info.programListId = programListId;
        return kResultOk;
    }

    // One program list, with three programs.
    int32 PLUGIN_API getProgramListCount() override { record ("getProgramListCount"); return 1; }

    tresult PLUGIN_API getProgramListInfo (int32 index, Vst::ProgramListInfo& info) override
    {
        record ("getProgramListInfo");

        if (index != 0)
            return kInvalidArgument;

        info.id = programListId;
        copyString (info.name, "Programs");
        info.programCount = numPrograms;
        return kResultOk;
    }

    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 index, Vst::String128 name) override
    {
        record ("getProgramName");

        // Rejects any other list and any index outside 0 to 2.
        if (listId != programListId || index < 0 || index >= numPrograms)
            return kInvalidArgument;

        copyString (name, programNames[index]);
        return kResultOk;
    }

    // The program-related calls below answer that nothing more is available.
    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID, int32, Vst::CString, Vst::String128) override
    {
        record ("getProgramInfo");
        return kNotImplemented;
    }

    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID, int32) override
    {
        record ("hasProgramPitchNames");
        return kResultFalse;
    }

    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID, int32, int16, Vst::String128) override
    {
        record ("getProgramPitchName");
        return kNotImplemented;
    }

    // The root unit is always the selected one, and selecting any unit succeeds.
    Vst::UnitID PLUGIN_API getSelectedUnit() override { record ("getSelectedUnit"); return Vst::kRootUnitId; }
    tresult PLUGIN_API selectUnit (Vst::UnitID) override { record ("selectUnit"); return kResultOk; }

    // Every bus belongs to the root unit.
    tresult PLUGIN_API getUnitByBus (Vst::MediaType, Vst::BusDirection, int32, int32, Vst::UnitID& unit) override
    {
        record ("getUnitByBus");
        unit = Vst::kRootUnitId;
        return kResultOk;
    }

    tresult PLUGIN_API setUnitProgramData (int32, int32, IBStream*) override
    {
        record ("setUnitProgramData");
        return kNotImplemented;
    }

    //==============================================================================
    // An edit of the depth, and a changed state, as a plug-in's own thread
    // reports them. False once the host took its handler away.
    bool reportEdit (double value)
    {
        // Both the handler and the in-flight count are taken under handlerLock, so a
        // setComponentHandler called after this point waits until the report ends.
        Vst::IComponentHandler* host = nullptr;

        {
            const std::lock_guard<std::mutex> lock (handlerLock);

            // With no handler nothing is reported and reportsInFlight is untouched.
            if ((host = handler) == nullptr)
                return false;

            host->addRef();
            ++reportsInFlight;
        }

        // The value is set before performEdit, so a getParamNormalized the handler makes while
        // answering already reads it.
        host->beginEdit (depthId);
        setValue (depthId, value);
        host->performEdit (depthId, value);
        host->endEdit (depthId);

        Vst::IComponentHandler2* host2 = nullptr;

        // IComponentHandler2 is optional; the state is marked dirty only when the host provides
        // it.
        if (host->queryInterface (Vst::IComponentHandler2_iid, reinterpret_cast<void**> (&host2)) == kResultOk && host2 != nullptr)
        {
            host2->setDirty (true);
            host2->release();
        }

        // The reference is dropped before the count goes down, so setComponentHandler returns only
        // after this report is finished with the handler.
        host->release();
        const std::lock_guard<std::mutex> lock (handlerLock);
        --reportsInFlight;
        reportsDone.notify_all();
        return true;
    }

private:
    // lround(value * 2), clamped to 0..2. So 0.24 gives 0 (Unity), 0.25 rounds half away from zero
    // to 1 (Quiet), and 0.75 gives 2 (Loud).
    static int programOf (Vst::ParamValue value)
    {
        return std::clamp ((int) std::lround (value * (numPrograms - 1)), 0, numPrograms - 1);
    }

    // The program-change parameter loads its program into the others.
    bool setValue (Vst::ParamID id, Vst::ParamValue value)
    {
        if (! isParameter (id))
            return false;

        // The program value itself is stored clamped.
        values[id] = std::clamp (value, 0.0, 1.0);

        // Loading a program overwrites gain and depth from the table, discarding edits made to
        // them. A value of 1.0 gives program 2: gain 0.75, depth 0.1.
        if (id == programId)
        {
            const int program = programOf (value);
            values[gainId] = programValues[program][0];
            values[depthId] = programValues[program][1];
        }

        return true;
    }

    // Starts at 1 for the creator; createInstance hands that reference over to the caller.
    std::atomic<int> references { 1 };
    // Atomic because processing threads and the UI or reporting thread read and write them. They
    // start at Unity with program 0.
    std::atomic<double> values[numParameters] { { programValues[0][0] }, { programValues[0][1] }, { 0.0 } };
    // Held only briefly, while the handler or count is read or changed; reportEdit calls into the
    // host with it released.
    std::mutex handlerLock;   // held only to read or change the two below
    Vst::IComponentHandler* handler = nullptr;
    int reportsInFlight = 0;
    std::condition_variable reportsDone;
};

//==============================================================================
class Factory : public IPluginFactory3
{
public:
    // Unlike the component's, this query is judged against the UI thread.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        record ("factory queryInterface");

        if (sameIid (iid, FUnknown_iid) || sameIid (iid, IPluginFactory_iid) || sameIid (iid, IPluginFactory2_iid)
            || sameIid (iid, IPluginFactory3_iid))
        {
            *obj = static_cast<IPluginFactory3*> (this);
            addRef();
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // One factory for the module's lifetime.
    uint32 PLUGIN_API addRef() override { record ("factory addRef", Kind::anyThread); return 1; }
    // The factory is a static object, so the count is not tracked and it is never deleted.
    uint32 PLUGIN_API release() override { record ("factory release", Kind::anyThread); return 1; }

    // Only the vendor is filled in; the other fields are empty and strings are Unicode.
    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        record ("getFactoryInfo");
        *info = PFactoryInfo ("QuillarborTests", "", "", PFactoryInfo::kUnicode);
        return kResultOk;
    }

    // One class: the recorder.
    int32 PLUGIN_API countClasses() override { record ("countClasses"); return 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        record ("getClassInfo");

        // Index 0 is the only class.
        if (index != 0)
            return kInvalidArgument;

        *info = PClassInfo (recorderClassId, PClassInfo::kManyInstances, kVstAudioEffectClass, "QbCallRecorder");
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        record ("getClassInfo2");

        if (index != 0)
            return kInvalidArgument;

        *info = PClassInfo2 (recorderClassId, PClassInfo::kManyInstances, kVstAudioEffectClass, "QbCallRecorder",
                             0, "Fx", "QuillarborTests", "1.0.0", kVstVersionString);
        return kResultOk;
    }

    // Category and subcategories are narrow strings copied in; name, vendor and versions are
    // widened through copyString.
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        record ("getClassInfoUnicode");

        if (index != 0)
            return kInvalidArgument;

        *info = {};
        std::memcpy (info->cid, recorderClassId, sizeof (TUID));
        info->cardinality = PClassInfo::kManyInstances;
        std::strcpy (info->category, kVstAudioEffectClass);
        copyString (info->name, "QbCallRecorder");
        std::strcpy (info->subCategories, "Fx");
        copyString (info->vendor, "QuillarborTests");
        copyString (info->version, "1.0.0");
        copyString (info->sdkVersion, kVstVersionString);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString classId, FIDString iid, void** obj) override
    {
        record ("createInstance");

        // Any other class id gets kNoInterface without making an object.
        if (! sameIid (classId, recorderClassId))
            return kNoInterface;

        // Made with one reference. A successful query adds a second and the release drops back to
        // one, owned by the caller. On failure the release drops it to zero, deleting it, and obj
        // stays null.
        auto* recorder = new Recorder();
        const auto result = recorder->queryInterface (iid, obj);
        recorder->release();
        return result;
    }

    tresult PLUGIN_API setHostContext (FUnknown*) override { record ("setHostContext"); return kResultOk; }
};

// The one factory, alive as long as the module is loaded.
Factory factory;

//==============================================================================
// Reports edits from a thread of the plug-in's own, one component after the other.
std::thread reporter;

void reportEdits (int edits)
{
    // The name fits the 16-byte limit for thread names and labels this thread's paths in the
    // report.
    pthread_setname_np (pthread_self(), "plugin-reports");

    {
        // Registered before any report, so calls back from the host on this thread count as coming
        // from the plug-in's own thread.
        const std::lock_guard<std::mutex> lock (ownThreadsLock);
        ownThreads.insert (pthread_self());
    }

    for (int i = 0; i < edits; ++i)
    {
        Recorder* target = nullptr;

        {
            const std::lock_guard<std::mutex> lock (componentsLock);

            // Picks components in turn by index. With two alive and five edits, edits 0, 2 and 4
            // go to the lower address and 1 and 3 to the other.
            if (! components.empty())
            {
                auto it = components.begin();
                std::advance (it, i % (int) components.size());
                target = *it;
                // The reference is taken under componentsLock, so the component outlives its
                // report even if the host lets it go meanwhile.
                target->addRef();
            }
        }

        if (target != nullptr)
        {
            // Values cycle in tenths, so edit 13 reports 0.3.
            target->reportEdit ((i % 10) / 10.0);
            target->release();
        }

        // Lets other threads run between reports.
        std::this_thread::yield();
    }
}
} // namespace

//==============================================================================
QB_EXPORT bool ModuleEntry (void*) { return true; }
// Nothing to set up or tear down.
QB_EXPORT bool ModuleExit() { return true; }

QB_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // Counted as an unjudged factory addRef; the factory's count is not kept.
    factory.addRef();
    return &factory;
}

// Calls from now on are judged against the calling thread.
QB_EXPORT void qbVst3RecorderUseThisThreadAsUiThread()
{
    // The thread is stored before the flag, so a record() that sees the flag set also sees the
    // thread.
    uiThread = pthread_self();
    uiThreadKnown = true;
}

QB_EXPORT void qbVst3RecorderClear()
{
    // Counts and kept paths go; the UI thread and ownThreads stay.
    const std::lock_guard<std::mutex> lock (recordLock);
    judgedCalls.clear();
    anyThreadCalls.clear();
}

// The record as text, one function a line: "judged|any name calls offThread ownThread",
// each judged line with off-thread calls followed, for each thread and path
// that made them, by "  thread NAME" and that path's backtrace, indented. Returns the length the whole text needs.
QB_EXPORT int qbVst3RecorderReport (char* buffer, int size)
{
    std::string text;

    {
        const std::lock_guard<std::mutex> lock (recordLock);

        // Judged lines come first, then unjudged ones, each group sorted by name.
        for (const auto* calls : { &judgedCalls, &anyThreadCalls })
            for (const auto& [name, entry] : *calls)
            {
                text += (calls == &judgedCalls ? "judged " : "any ") + name + " " + std::to_string (entry.calls) + " "
                        + std::to_string (entry.offThreadCalls) + " " + std::to_string (entry.callsFromOwnThread) + "\n";

                for (const auto& [path, backtrace] : entry.firstOffThread)
                    text += "  thread " + path.first + "\n" + backtrace;
            }
    }

    // Copies at most size - 1 bytes plus a terminator. With 100 characters of text and size 50, 49
    // are copied and 101 is returned.
    if (buffer != nullptr && size > 0)
    {
        const size_t n = std::min (text.size(), (size_t) size - 1);
        std::memcpy (buffer, text.data(), n);
        buffer[n] = 0;
    }

    // Includes the terminator, so a call with a null buffer gives the size to allocate.
    return (int) text.size() + 1;
}

// Constructed minus destroyed Recorders.
QB_EXPORT int qbVst3RecorderLiveComponents() { return liveComponents.load(); }

// Starts a thread of the plug-in's own that reports the given number of edits
// (each also a changed state) from its components alive at the time.
QB_EXPORT void qbVst3RecorderStartReporting (int edits)
{
    // Must be joined through qbVst3RecorderJoinReporting before it is started again: assigning
    // over a joinable std::thread calls std::terminate.
    reporter = std::thread (reportEdits, edits);
}

QB_EXPORT void qbVst3RecorderJoinReporting()
{
    // Safe to call when no reporting thread is running or it was already joined.
    if (reporter.joinable())
        reporter.join();
}
