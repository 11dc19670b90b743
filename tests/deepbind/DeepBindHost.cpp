// A VST 2 host that loads the plug-in the way some hosts do: dlopen with
// RTLD_DEEPBIND, from an executable that writes to std::cerr and std::cout
// itself. Such an executable holds its own copies of those streams; inside a
// deep-bound plug-in the names bind to the C++ library's storage instead,
// which nothing has constructed.
//
//   deepbind_host <plugin.so> <case> [<hosted plug-in description, XML file>]
//
// cases:
//   default    resume, run blocks, read the chunk and set it again
//   hosted     set a chunk whose graph holds the described plug-in wired in,
//              run blocks until the effect's output carries the input
//   editor     open the editor in a window of ours and add the described
//              plug-in through the graph panel's menu (right-click, then keys)
//   worker     with the editor open, set a chunk hosting the described plug-in
//              from a worker thread while this (the GUI) thread waits for it
//              without idling: the restore has happened when the call returns
//   assertion  ask a test build of the plug-in to raise an assertion
//   streams    ask a test build of the plug-in to write through the library's
//              own ways to std::cerr and std::cout
//
// Exits 0 when the case saw what it expects, 1 when not (the reason on
// std::cerr); a crash ends it with its signal.
#include "tests/rawhost/RawEffect.h"
#include "support/XAtoms.h"


#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr float sampleRate = 48000.0f;

// The test build's vendor-specific requests.
constexpr int raiseAssertionRequest = 0x51624173;   // 'QbAs'
constexpr int writeStreamsRequest = 0x51625374;     // 'QbSt'

t_fstPtrInt hostCallback (AEffect*, int opcode, int, t_fstPtrInt, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:        return 2400;
        case audioMasterGetSampleRate:  return (t_fstPtrInt) sampleRate;
        case audioMasterGetBlockSize:   return blockSize;
        default:                        return 0;
    }
}

struct Effect : RawEffect
{
    // The names of the graph's nodes in the chunk read now.
    juce::StringArray nodeNames()
    {
        const auto chunk = getChunk();
        juce::StringArray names;

        if (auto state = juce::AudioProcessor::getXmlFromBinary (chunk.data(), (int) chunk.size()))
            if (auto* graph = state->getChildByName ("FILTERGRAPH"))
                for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
                    if (auto* plugin = filter->getChildByName ("PLUGIN"))
                        names.add (plugin->getStringAttribute ("name"));

        return names;
    }

    // One block of a 440 Hz sine at -6 dBFS on every input; returns the RMS of the first output.
    double processSine()
    {
        const auto numChannels = (size_t) std::max (1, std::max (effect->numInputs, effect->numOutputs));
        std::vector<std::vector<float>> ins (numChannels, std::vector<float> (blockSize)), outs = ins;
        std::vector<float*> inPointers, outPointers;

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            for (int i = 0; i < blockSize; ++i)
                ins[ch][(size_t) i] = 0.5f * std::sin (2.0f * 3.14159265f * 440.0f * (float) (position + i) / sampleRate);

            inPointers.push_back (ins[ch].data());
            outPointers.push_back (outs[ch].data());
        }

        effect->processReplacing (effect, inPointers.data(), outPointers.data(), blockSize);
        position += blockSize;

        double sum = 0;
        for (auto sample : outs[0])
            sum += (double) sample * sample;

        return std::sqrt (sum / blockSize);
    }

    long position = 0;
};

bool fail (const std::string& reason)
{
    std::cerr << "deepbind_host: " << reason << std::endl;
    return false;
}

// Calls step until it answers true, for at most the given time.
bool waitFor (const std::function<bool()>& step, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
    {
        if (step())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return step();
}

juce::PluginDescription readDescription (const char* path)
{
    juce::PluginDescription description;

    if (path != nullptr)
        if (auto xml = juce::parseXML (juce::File (path)))
            description.loadFromXml (*xml);

    return description;
}

bool runDefault (Effect& e)
{
    for (int i = 0; i < 20; ++i)
        e.processSine();

    auto chunk = e.getChunk();

    if (chunk.empty())
        return fail ("the plug-in handed out no chunk");

    e.setChunk (chunk);
    return e.nodeNames().contains ("Audio Output") || fail ("the default graph has no audio output");
}

// Whether the plug-in loaded a file into this process (a VST 3 bundle: the library inside it).
bool isLoaded (const juce::String& file)
{
    return juce::File ("/proc/self/maps").loadFileAsString().contains (file);
}

bool runHosted (Effect& e, const juce::PluginDescription& hosted)
{
    auto chunk = chunkHosting (e.getChunk(), hosted);

    if (chunk.empty())
        return fail ("no chunk with the hosted plug-in could be made");

    e.setChunk (chunk);

    if (! waitFor ([&] { return isLoaded (hosted.fileOrIdentifier); }, 30))
        return fail ("the plug-in did not load " + hosted.fileOrIdentifier.toStdString());

    // Read back as a host saving its project does. Not with a VST 3 inside:
    // the library asserts on reading its state off the message thread.
    if (hosted.pluginFormatName == "VST" && ! waitFor ([&] { return e.nodeNames().contains (hosted.name); }, 30))
        return fail ("the hosted plug-in is not in the graph read back");

    // The effect passes the input through the hosted plug-in once its graph runs.
    if (e.effect->numInputs > 0 && ! waitFor ([&] { return e.processSine() > 0.1; }, 30))
        return fail ("the effect's output stayed silent with the hosted plug-in wired in");

    return true;
}

//==============================================================================
// The editor in a window of ours on the test display.
class EditorWindow
{
public:
    EditorWindow (Display* d, Effect& effect) : display (d), e (effect)
    {
        const auto screen = DefaultScreen (display);
        window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, width, height, 0, 0, unpainted);
        XStoreName (display, window, "deepbind host");
        XMapWindow (display, window);
        XSync (display, False);
        e.dispatch (effEditOpen, 0, 0, (void*) window);
    }

    ~EditorWindow()
    {
        e.dispatch (effEditClose);
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    // Lets the plug-in handle its window's events, as a host's idle timer does.
    void idle() { e.dispatch (effEditIdle); }

    bool waitFor (const std::function<bool()>& condition, double seconds)
    {
        return ::waitFor ([&] { idle(); return condition(); }, seconds);
    }

    unsigned long pixel (int x, int y) const
    {
        auto* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);

        if (image == nullptr)
            return unpainted;

        const auto value = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return value;
    }

    std::vector<unsigned long> pixels (int x, int y, int width, int height) const
    {
        std::vector<unsigned long> result;

        if (auto* image = XGetImage (display, window, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
        {
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column)
                    result.push_back (XGetPixel (image, column, row));

            XDestroyImage (image);
        }

        return result;
    }

    void moveTo (int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
        XFlush (display);
    }

    void click (unsigned button)
    {
        XTestFakeButtonEvent (display, button, True, CurrentTime);
        XTestFakeButtonEvent (display, button, False, CurrentTime);
        XFlush (display);
    }

    void press (KeySym key)
    {
        const auto code = XKeysymToKeycode (display, key);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XFlush (display);
        idle();
    }

    Display* const display;
    Effect& e;
    Window window = 0;
    static constexpr unsigned long unpainted = 0xff00ff;
    // The editor's default size.
    static constexpr int width = 1100, height = 600;
};

// The graph panel fills the editor right of its 250-pixel tab column and below
// its two rows of controls; the spot lies between the default nodes (centred
// at the top and the bottom, MIDI nodes at the left edge) in both builds.
constexpr int panelSpotX = 250 + 300, panelSpotY = 55 + 270;

bool runEditor (Effect& e, const juce::PluginDescription& hosted)
{
    auto* display = internWindowManagerAtoms();

    if (display == nullptr)
        return fail ("no X display");

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;

    if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
        return fail ("the X server has no XTest");

    EditorWindow host (display, e);

    if (! host.waitFor ([&] { return host.pixel (panelSpotX, panelSpotY) != EditorWindow::unpainted; }, 30))
        return fail ("the editor did not paint its graph panel");

    // The panel menu opens inside the editor near the click, where it fits:
    // seen as a large area of the window that changed (not a tooltip or a highlight).
    const auto closed = host.pixels (0, 0, EditorWindow::width, EditorWindow::height);
    host.moveTo (panelSpotX, panelSpotY);
    host.click (Button3);

    const auto menuIsOpen = [&]
    {
        const auto now = host.pixels (0, 0, EditorWindow::width, EditorWindow::height);
        size_t changed = 0;
        for (size_t i = 0; i < now.size() && i < closed.size(); ++i)
            changed += now[i] != closed[i] ? 1 : 0;
        return changed > 40000;
    };

    if (! host.waitFor (menuIsOpen, 30))
        return fail ("the panel menu did not open");

    // Keys go to the window under the pointer (a bare server's focus follows the pointer): the editor's.
    // From the bottom: the four graph and window items, then the entry of
    // the listed plug-in (a manufacturer's submenu, opened to its first item).
    for (int i = 0; i < 5; ++i)
        host.press (XK_Up);

    host.press (XK_Right);
    host.press (XK_Return);

    if (! host.waitFor ([&] { return e.nodeNames().contains (hosted.name); }, 30))
        return fail ("choosing " + hosted.name.toStdString() + " from the panel menu added no node");

    return true;
}

// A host's worker thread sets the chunk while its GUI thread waits for the
// worker, idling no more: the call must not wait for an idle call to run the
// restore. Then the worker, still the thread that last restored, reads the
// chunk and sets it again; the GUI thread idles, and sets a chunk itself.
bool runWorker (Effect& e, const juce::PluginDescription& hosted)
{
    auto* display = internWindowManagerAtoms();

    if (display == nullptr)
        return fail ("no X display");

    EditorWindow host (display, e);

    if (! host.waitFor ([&] { return host.pixel (panelSpotX, panelSpotY) != EditorWindow::unpainted; }, 30))
        return fail ("the editor did not paint its graph panel");

    auto chunk = chunkHosting (e.getChunk(), hosted);

    if (chunk.empty())
        return fail ("no chunk with the hosted plug-in could be made");

    bool loadedOnReturn = false, carriesInput = true, readBack = false;
    double seconds = 0;

    std::thread worker ([&]
    {
        const auto start = std::chrono::steady_clock::now();
        e.setChunk (chunk);
        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        loadedOnReturn = isLoaded (hosted.fileOrIdentifier);

        if (e.effect->numInputs > 0)
            carriesInput = e.processSine() > 0.1;

        auto again = e.getChunk();
        readBack = ! again.empty();
        e.setChunk (again);
    });

    worker.join();
    std::cout << "deepbind_host: the worker's chunk call took " << seconds << " s" << std::endl;

    if (! loadedOnReturn)
        return fail ("the chunk call returned before its restore had loaded " + hosted.fileOrIdentifier.toStdString());

    if (! carriesInput)
        return fail ("the block after the chunk call did not run through the restored graph");

    if (! readBack)
        return fail ("the worker read back no chunk");

    // The GUI thread idles again, and restores a chunk itself.
    for (int i = 0; i < 10; ++i)
        host.idle();

    auto fromGui = e.getChunk();
    e.setChunk (fromGui);

    if (e.effect->numInputs > 0 && ! host.waitFor ([&] { return e.processSine() > 0.1; }, 30))
        return fail ("the effect's output stayed silent after the GUI thread's chunk");

    return true;
}

bool runTestRequest (Effect& e, int request)
{
    return e.dispatch (effVendorSpecific, request) == 1
        || fail ("the plug-in did not take the test request (not a test build?)");
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: " << argv[0] << " <plugin.so> <default|hosted|editor|worker|assertion|streams> [description.xml]" << std::endl;
        return 1;
    }

    const std::string which = argv[2];
    std::cout << "deepbind_host: " << which << " with " << argv[1] << std::endl;

    // Before the plug-in's library reads them: a bare X server lacks the
    // window-manager atoms until a client interns them.
    if (std::getenv ("DISPLAY") != nullptr)
        internWindowManagerAtoms();

    void* library = ::dlopen (argv[1], RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    auto entry = library != nullptr ? reinterpret_cast<PluginEntry> (::dlsym (library, "VSTPluginMain")) : nullptr;

    if (entry == nullptr)
    {
        fail (std::string ("cannot load the plug-in: ") + (library == nullptr ? ::dlerror() : "no entry"));
        return 1;
    }

    Effect e;
    e.effect = entry (&hostCallback);

    if (e.effect == nullptr)
        return fail ("the entry made no effect"), 1;

    e.dispatch (effOpen);
    e.dispatch (effSetSampleRate, 0, 0, nullptr, sampleRate);
    e.dispatch (effSetBlockSize, 0, blockSize);
    e.dispatch (effMainsChanged, 0, 1);

    const auto hosted = readDescription (argc > 3 ? argv[3] : nullptr);
    bool passed = false;

    if (which == "default")
        passed = runDefault (e);
    else if (which == "hosted")
        passed = runHosted (e, hosted);
    else if (which == "editor")
        passed = runEditor (e, hosted);
    else if (which == "worker")
        passed = runWorker (e, hosted);
    else if (which == "assertion")
        passed = runTestRequest (e, raiseAssertionRequest);
    else if (which == "streams")
        passed = runTestRequest (e, writeStreamsRequest);
    else
        fail ("unknown case " + which);

    e.dispatch (effMainsChanged, 0, 0);
    e.dispatch (effClose);
    std::cout << "deepbind_host: " << which << (passed ? " passed" : " failed") << std::endl;
    // The library stays loaded: its message thread may still be winding down.
    return passed ? 0 : 1;
}
