// Case "automation" of raw_host_threads, with the effect's editor open: the
// host's GUI thread does not idle for the whole run (it waits for its other
// threads, as hosts do during long work), ZamComp.vst3 is in the graph with
// host parameter 0 mapped onto its Release, the audio thread moves parameter 0
// one step up a ramp before every 256-sample block, and a saver thread reads
// the chunk every 100 ms.
//
// Every save must hold a Release at least as new as the last step made before
// the save began, and the chunk read after the run the last step itself, all
// without an idle call. What a save holds is read back as a host gets it: the
// chunk set on a second instance, whose parameter 0 then reads the loaded
// Release. Counts, not times: the run lasts the seconds asked for and at least
// 20 saves (or a minute, on a machine too busy for that: the saves made are
// judged). Exit 4 when a save is stale (or holds a value no step made) or
// none was made, 2 on a hang.
#include "tests/rawhost/RawHostAutomation.h"
#include "tests/rawhost/RawEffect.h"
#include "tests/rawhost/RawHostEditorCases.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int automationBlockSize = 256;
constexpr int minimumSaves = 20;
constexpr auto saveInterval = std::chrono::milliseconds (100);

// Step k sets k / rampSteps: exact in a float, written and read back exactly.
constexpr long rampSteps = 1L << 24;

float rampValue (long step) { return (float) step / (float) rampSteps; }
long stepOf (float value)   { return std::lround ((double) value * (double) rampSteps); }

t_fstPtrInt automationHost (AEffect*, int opcode, int, t_fstPtrInt, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:       return 2400;
        case audioMasterGetSampleRate: return 44100;
        case audioMasterGetBlockSize:  return automationBlockSize;
        default:                       return 0;
    }
}

std::unique_ptr<juce::XmlElement> stateOf (const std::vector<char>& chunk)
{
    return juce::AudioProcessor::getXmlFromBinary (chunk.data(), (int) chunk.size());
}

// Waits for thread to end, the GUI thread idling not once; a hang past 30 s.
void joinWithoutIdling (std::thread& thread, const char* what)
{
    std::atomic<bool> joined { false };
    std::thread joiner ([&] { thread.join(); joined = true; });

    for (const auto start = Clock::now(); ! joined; std::this_thread::sleep_for (std::chrono::milliseconds (10)))
    {
        if (Clock::now() - start > std::chrono::seconds (30))
        {
            std::fprintf (stderr, "hang: %s did not end within 30 s\n", what);
            endHung();
        }
    }

    joiner.join();
}

struct Save
{
    long stepBefore = 0;   // the last step made before the save began
    long stepAfter = 0;    // the last step begun when it had returned
    std::vector<char> chunk;
};
} // namespace

int hostedPosition (const std::vector<char>& chunk)
{
    auto state = stateOf (chunk);
    auto* graph = state != nullptr ? state->getChildByName ("FILTERGRAPH") : nullptr;
    int count = 0;

    if (graph != nullptr)
        for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
            count += filter != nullptr ? 1 : 0;

    return count;
}

std::vector<char> withMappings (const std::vector<char>& chunk, const std::vector<std::tuple<int, int, int>>& mappings)
{
    auto state = stateOf (chunk);

    if (state == nullptr)
        return {};

    for (auto [slot, position, number] : mappings)
    {
        state->setAttribute ("mappednode" + juce::String (slot), position);
        state->setAttribute ("mappedparam" + juce::String (slot), number);
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*state, block);
    return std::vector<char> ((const char*) block.getData(), (const char*) block.getData() + block.getSize());
}

juce::String parameterName (RawEffect& e, int index)
{
    char text[64] = {};
    e.dispatch (effGetParamName, index, 0, text);
    return juce::String::fromUTF8 (text);
}

bool nameComesTo (RawEffect& e, int slot, const juce::String& prefix, bool isPrefix)
{
    for (const auto start = Clock::now(); Clock::now() - start < std::chrono::seconds (30);
         std::this_thread::sleep_for (std::chrono::milliseconds (10)))
        if (parameterName (e, slot).startsWith (prefix) == isPrefix)
            return true;

    return false;
}

juce::StringArray hostedParameterNames (RawEffect& e, const std::vector<char>& hosting)
{
    // Parameter 0 unmapped first, so that the probe is seen to have landed
    // whatever e held before.
    auto unmapped = withMappings (hosting, { { 0, 0, 0 } });
    e.setChunk (unmapped);

    if (! nameComesTo (e, 0, "param1"))
        return {};

    const int position = hostedPosition (hosting);
    std::vector<std::tuple<int, int, int>> probe;

    for (int slot = 0; slot < 64; ++slot)
        probe.emplace_back (slot, position, slot + 1);

    auto probeChunk = withMappings (hosting, probe);
    e.setChunk (probeChunk);
    juce::StringArray names;

    if (nameComesTo (e, 0, "param1", false))
        for (int slot = 0; slot < 64; ++slot)
            names.add (parameterName (e, slot));

    return names;
}

int hostedParameterNumber (const juce::StringArray& names, const juce::String& prefix)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].startsWith (prefix))
            return i + 1;

    return 0;
}

bool isAutomationCase (const juce::String& which)
{
    return which == "automation";
}

int runAutomationCase (const char* pluginPath, double seconds)
{
    // Read before any instance: the test's own reading of the VST 3 file after
    // the plug-in has loaded and unloaded the same module crashes in it.
    const auto zamComp = firstTypeIn ("/usr/lib/vst3/ZamComp.vst3");
    void* library = ::dlopen (pluginPath, RTLD_NOW | RTLD_LOCAL);
    auto entry = library != nullptr ? reinterpret_cast<PluginEntry> (::dlsym (library, "VSTPluginMain")) : nullptr;

    if (entry == nullptr || zamComp.name.isEmpty())
    {
        std::fprintf (stderr, "cannot load %s or ZamComp.vst3\n", pluginPath);
        return 1;
    }

    const auto open = [entry]
    {
        RawEffect e { entry (&automationHost) };

        if (e.effect != nullptr)
        {
            e.dispatch (effOpen);
            e.dispatch (effSetSampleRate, 0, 0, nullptr, 44100.0f);
            e.dispatch (effSetBlockSize, 0, automationBlockSize);
            e.dispatch (effMainsChanged, 0, 1);
        }

        return e;
    };

    auto e = open();

    if (e.effect == nullptr)
        return 1;

    // Release's number: host parameter k mapped onto hosted parameter k + 1,
    // the names read back; then host parameter 0 alone, onto Release.
    auto defaultChunk = e.getChunk();
    const auto hosting = chunkHosting (defaultChunk, zamComp);
    const int position = hostedPosition (hosting);
    const auto names = hostedParameterNames (e, hosting);

    if (names.isEmpty())
    {
        std::fprintf (stderr, "the chunk mapping every host parameter onto ZamComp was not applied\n");
        return 1;
    }

    const int release = hostedParameterNumber (names, "Release");
    auto mapped = withMappings (hosting, { { 0, position, release } });

    if (release == 0 || mapped.empty())
    {
        std::fprintf (stderr, "no host parameter could be mapped onto ZamComp's Release\n");
        return 1;
    }

    e.setChunk (mapped);

    if (! nameComesTo (e, 0, "Release") || ! nameComesTo (e, 1, "param2"))
    {
        std::fprintf (stderr, "host parameter 0 is not mapped onto Release: %s\n", parameterName (e, 0).toRawUTF8());
        return 1;
    }

    auto window = std::make_unique<EditorWindow> (e);

    if (! window->opened)
        return 1;

    // The editor's first messages; from here on the GUI thread does not idle.
    for (int i = 0; i < 3; ++i)
    {
        e.dispatch (effEditIdle);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // Step 0, before any save.
    e.effect->setParameter (e.effect, 0, rampValue (0));

    std::atomic<bool> stop { false };
    std::atomic<long> lastStep { 0 }, stepBegun { 0 };
    std::atomic<long> numSaves { 0 };
    std::vector<Save> saves;   // the saver's, read after the join

    std::thread audio ([&]
    {
        // A quiet sine in, the same every block, as a host's input; the output apart.
        std::vector<std::vector<float>> inputs ((size_t) e.effect->numInputs, std::vector<float> (automationBlockSize));
        std::vector<std::vector<float>> outputs ((size_t) e.effect->numOutputs, std::vector<float> (automationBlockSize));
        std::vector<float*> inputPointers, outputPointers;

        for (auto& channel : inputs)
        {
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = 0.25f * std::sin (juce::MathConstants<float>::twoPi * (float) i / 64.0f);

            inputPointers.push_back (channel.data());
        }

        for (auto& channel : outputs)
            outputPointers.push_back (channel.data());

        for (long step = 1; ! stop && step < rampSteps; ++step)
        {
            stepBegun = step;
            e.effect->setParameter (e.effect, 0, rampValue (step));
            lastStep = step;
            e.effect->processReplacing (e.effect, inputPointers.data(), outputPointers.data(), automationBlockSize);
        }
    });

    std::thread saver ([&]
    {
        while (! stop)
        {
            Save save;
            save.stepBefore = lastStep.load();
            save.chunk = e.getChunk();
            save.stepAfter = stepBegun.load();
            saves.push_back (std::move (save));
            ++numSaves;
            std::this_thread::sleep_for (saveInterval);
        }
    });

    // The GUI thread meanwhile waits for the others, with no idle call.
    long lastSaves = -1, lastSteps = -1;
    auto lastProgress = Clock::now();

    for (const auto start = Clock::now();
         Clock::now() - start < std::chrono::minutes (1) && lastStep < rampSteps - 1
             && (Clock::now() - start < std::chrono::duration<double> (seconds) || numSaves < minimumSaves);
         std::this_thread::sleep_for (std::chrono::milliseconds (50)))
    {
        if (numSaves != lastSaves && lastStep != lastSteps)
        {
            lastSaves = numSaves;
            lastSteps = lastStep;
            lastProgress = Clock::now();
        }
        else if (Clock::now() - lastProgress > std::chrono::seconds (30))
        {
            std::fprintf (stderr, "hang: %ld saves, %ld steps, and no progress for 30 s\n", lastSaves, lastSteps);
            endHung();
        }
    }

    stop = true;
    joinWithoutIdling (audio, "the audio thread");
    joinWithoutIdling (saver, "the saver thread");

    // Still without an idle call: the chunk a host thread reads now.
    std::vector<char> lastChunk;
    std::thread lastSave ([&] { lastChunk = e.getChunk(); });
    joinWithoutIdling (lastSave, "the last save");

    e.dispatch (effEditClose);
    window.reset();

    // What each save holds, as a host gets it back: the value host parameter 0 reads once the chunk is set.
    auto checker = open();

    if (checker.effect == nullptr)
        return 1;

    // The default graph in between, so that each chunk is seen to have landed.
    const auto loadedStep = [&checker, &defaultChunk] (std::vector<char>& chunk, bool& mapsRelease)
    {
        checker.setChunk (defaultChunk);
        mapsRelease = nameComesTo (checker, 0, "param1");
        checker.setChunk (chunk);
        mapsRelease = mapsRelease && nameComesTo (checker, 0, "Release");
        const float value = checker.effect->getParameter (checker.effect, 0);
        const long step = stepOf (value);
        return rampValue (step) == value ? step : -1;
    };

    long stale = 0, unknown = 0, mostBehind = 0;

    for (auto& save : saves)
    {
        bool mapsRelease = false;
        const long step = loadedStep (save.chunk, mapsRelease);

        if (! mapsRelease || step < 0 || step > save.stepAfter)
        {
            if (unknown++ == 0)
                std::fprintf (stderr, "a save made between steps %ld and %ld loads as %s = %.9g (step %ld)\n",
                              save.stepBefore, save.stepAfter, parameterName (checker, 0).toRawUTF8(),
                              (double) checker.effect->getParameter (checker.effect, 0), step);
        }
        else if (step < save.stepBefore)
        {
            ++stale;
            mostBehind = std::max (mostBehind, save.stepBefore - step);
        }
    }

    bool lastMapsRelease = false;
    const long lastSaved = loadedStep (lastChunk, lastMapsRelease);
    const bool lastHeld = lastMapsRelease && lastSaved == lastStep;

    checker.dispatch (effMainsChanged, 0, 0);
    checker.dispatch (effClose);
    e.dispatch (effMainsChanged, 0, 0);
    e.dispatch (effClose);

    std::printf ("automation: %zu saves while %ld steps were made without an idle call; %ld stale (at most %ld steps behind), "
                 "%ld holding no step's value; the chunk after the run holds step %ld of %ld\n",
                 saves.size(), lastStep.load(), stale, mostBehind, unknown, lastSaved, lastStep.load());

    if (stale > 0 || unknown > 0 || ! lastHeld)
    {
        std::fprintf (stderr, "%ld of %zu saves stale, %ld holding no step's value, the last step %sin the chunk after the run\n",
                      stale, saves.size(), unknown, lastHeld ? "" : "not ");
        return 4;
    }

    return saves.empty() ? 4 : 0;
}
