// A minimal VST 2 plug-in (stereo pass-through with an X11 editor) that
// records every dispatcher call it receives: the instance (numbered from 1 in
// the order made), the opcode and the value. Tests read the record through
// qbRecordedOpcodes / qbRecordedCalls after loading the same file (and the
// instances made on their own thread through qbInstancesMadeOnThisThread),
// and may set a hook that effMainsChanged calls first. It asks its host for idle calls
// when resumed, and answers them until it has had one.
#include <pluginterfaces/vst2.x/aeffectx.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
struct Call
{
    int instance;
    int opcode;
    long long value;
};

constexpr int maxRecorded = 4096;
std::mutex recordLock;   // held only to add or copy entries
int recordedCount = 0;
Call recorded[maxRecorded];
std::atomic<int> instanceCount { 0 };
thread_local int instancesMadeOnThisThread = 0;

using MainsHook = void (*) (int instance, int on);
std::atomic<MainsHook> mainsHook { nullptr };

struct Recorder
{
    AEffect effect {};
    int instance = 0;
    audioMasterCallback host = nullptr;
    ERect editorRect { 0, 0, 120, 240 };
    Display* display = nullptr;
    Window editorWindow = 0;
    bool idled = false;
};

Recorder* recorderOf (AEffect* effect) { return reinterpret_cast<Recorder*> (effect->user); }

void openEditor (Recorder& r, void* parent)
{
    r.display = XOpenDisplay (nullptr);
    if (r.display == nullptr || parent == nullptr)
        return;
    r.editorWindow = XCreateSimpleWindow (r.display, (Window) parent, 0, 0, (unsigned) r.editorRect.right,
                                          (unsigned) r.editorRect.bottom, 0, 0, 0);
    XMapWindow (r.display, r.editorWindow);
    XSync (r.display, False);
}

void closeEditor (Recorder& r)
{
    if (r.display == nullptr)
        return;
    if (r.editorWindow != 0)
        XDestroyWindow (r.display, r.editorWindow);
    XCloseDisplay (r.display);
    r.display = nullptr;
    r.editorWindow = 0;
}

VstIntPtr dispatch (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float)
{
    auto& r = *recorderOf (effect);

    {
        const std::lock_guard<std::mutex> lock (recordLock);
        if (recordedCount < maxRecorded)
            recorded[recordedCount++] = { r.instance, opcode, (long long) value };
    }

    if (opcode == effMainsChanged)
        if (auto hook = mainsHook.load())
            hook (r.instance, value != 0 ? 1 : 0);

    if (opcode == effEditGetRect)
    {
        *static_cast<ERect**> (ptr) = &r.editorRect;
        return 1;
    }
    if (opcode == effEditOpen)
    {
        openEditor (r, ptr);
        return 1;
    }
    if (opcode == effEditClose)
    {
        closeEditor (r);
        return 1;
    }
    if (opcode == effMainsChanged && value != 0 && r.host != nullptr)
    {
        r.host (effect, audioMasterNeedIdle, 0, 0, nullptr, 0.0f);
        return 0;
    }
    if (opcode == effIdle)
    {
        const bool more = ! r.idled;
        r.idled = true;
        return more ? 1 : 0;
    }
    if (opcode == effGetTailSize)
        return 4800;
    if (opcode == effGetEffectName || opcode == effGetProductString)
    {
        std::strcpy (static_cast<char*> (ptr), "OpcodeRecorder");
        return 1;
    }
    if (opcode == effGetVendorString)
    {
        std::strcpy (static_cast<char*> (ptr), "QuillarborTests");
        return 1;
    }
    if (opcode == effCanDo && ptr != nullptr)
        return std::strcmp (static_cast<const char*> (ptr), "bypass") == 0 ? 1 : 0;
    if (opcode == effGetVstVersion)
        return 2400;
    if (opcode == effGetPlugCategory)
        return kPlugCategEffect;
    if (opcode == effClose)
    {
        closeEditor (r);
        delete &r;
        return 1;
    }
    (void) index;
    return 0;
}

void processReplacing (AEffect*, float** inputs, float** outputs, int frames)
{
    for (int channel = 0; channel < 2; ++channel)
        if (inputs[channel] != outputs[channel])
            std::memcpy (outputs[channel], inputs[channel], sizeof (float) * (size_t) frames);
}

void setParameter (AEffect*, int, float) {}
float getParameter (AEffect*, int) { return 0.0f; }
} // namespace

extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback host)
{
    auto* r = new Recorder();
    r->host = host;
    r->instance = ++instanceCount;
    ++instancesMadeOnThisThread;
    auto& e = r->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatch;
    e.process = processReplacing;
    e.processReplacing = processReplacing;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 1;
    e.numParams = 0;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsHasEditor;
    e.user = r;
    e.uniqueID = 0x51624f52;   // "QbOR"
    e.version = 1;
    return &e;
}

// The opcodes received so far, in order, into out (at most max); returns how many there were.
extern "C" __attribute__ ((visibility ("default"))) int qbRecordedOpcodes (int* out, int max)
{
    const std::lock_guard<std::mutex> lock (recordLock);
    for (int i = 0; i < recordedCount && i < max; ++i)
        out[i] = recorded[i].opcode;
    return recordedCount;
}

// The calls received so far as (instance, opcode, value) triples into out (at
// most max calls); returns how many there were.
extern "C" __attribute__ ((visibility ("default"))) int qbRecordedCalls (long long* out, int max)
{
    const std::lock_guard<std::mutex> lock (recordLock);
    for (int i = 0; i < recordedCount && i < max; ++i)
    {
        out[3 * i] = recorded[i].instance;
        out[3 * i + 1] = recorded[i].opcode;
        out[3 * i + 2] = recorded[i].value;
    }
    return recordedCount;
}

// The instances made so far on the calling thread.
extern "C" __attribute__ ((visibility ("default"))) int qbInstancesMadeOnThisThread()
{
    return instancesMadeOnThisThread;
}

// Forgets the calls recorded so far.
extern "C" __attribute__ ((visibility ("default"))) void qbClearRecord()
{
    const std::lock_guard<std::mutex> lock (recordLock);
    recordedCount = 0;
}

// A function effMainsChanged calls (on the caller's thread, before it
// returns) with the instance and 1 for on, 0 for off; null for none.
extern "C" __attribute__ ((visibility ("default"))) void qbSetMainsHook (MainsHook hook)
{
    mainsHook = hook;
}
