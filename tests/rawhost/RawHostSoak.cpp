// Case "vst3soak" of raw_host_threads, with no editor (the library runs its
// own message thread): host parameters 0-2 are mapped onto ZamComp's Attack,
// Release and Knee, and meanwhile
//
//   the audio thread   moves parameters 0-2 to new values before every
//                      256-sample block
//   the restoring thread sets a chunk every 10-50 ms, cycling through graphs
//                      with one ZamComp.vst3 node, with three (parameter k
//                      mapped onto node k), with ZamComp-vst.so (VST 2) and
//                      the default graph (no mapping)
//   the saving thread  reads the chunk (effGetChunk) every 20-60 ms
//   the reading thread reads parameters 0-2 (getParameter) every 2 ms and
//                      their texts (effGetParamDisplay) every 16 ms
//
// The intervals come from a generator whose seed is printed first (set
// QUILLARBOR_RAW_HOST_SEED to repeat one). The chunks are made from the
// plug-in's own default chunk, and the mapped parameters' numbers read back
// through the plug-in. Exit 0 when every thread ran to the end and the saves
// held the hosted plug-ins, 4 when no save held a ZamComp.vst3 node, 2 when a
// thread made no progress for 30 s; a sanitizer's report ends the process
// with its own status.
#include "tests/rawhost/RawHostAutomation.h"
#include "tests/rawhost/RawEffect.h"
#include "tests/rawhost/RawHostEditorCases.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int soakBlockSize = 256;
constexpr int numMappedSlots = 3;
const char* const mappedNames[numMappedSlots] { "Attack", "Release", "Knee" };

// Hosted plug-ins in a chunk's graph: { VST 3 nodes, VST 2 nodes }.
std::pair<int, int> hostedFormats (const std::vector<char>& chunk)
{
    std::pair<int, int> counts;
    auto state = juce::AudioProcessor::getXmlFromBinary (chunk.data(), (int) chunk.size());

    if (auto* graph = state != nullptr ? state->getChildByName ("FILTERGRAPH") : nullptr)
        for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
        {
            const auto format = filter->getChildByName ("PLUGIN") != nullptr
                                    ? filter->getChildByName ("PLUGIN")->getStringAttribute ("format") : juce::String();
            counts.first += format == "VST3" ? 1 : 0;
            counts.second += format == "VST" ? 1 : 0;
        }

    return counts;
}

// hosting (the chunk chunkHosting made) with slots 0-2 mapped onto the last
// numNodes nodes' Attack, Release and Knee (slot k onto node k, or all onto
// the one node); numbers are those parameters' numbers.
std::vector<char> mappedChunk (const std::vector<char>& hosting, int numNodes, const std::array<int, numMappedSlots>& numbers)
{
    const int last = hostedPosition (hosting);
    std::vector<std::tuple<int, int, int>> mappings;

    for (int slot = 0; slot < numMappedSlots; ++slot)
        mappings.emplace_back (slot, numNodes == 1 ? last : last - numNodes + 1 + slot, numbers[(size_t) slot]);

    return withMappings (hosting, mappings);
}

// The numbers of Attack, Release and Knee in the plug-in hosting names; false when one is missing.
bool mappedNumbers (RawEffect& e, const std::vector<char>& hosting, std::array<int, numMappedSlots>& numbers)
{
    const auto names = hostedParameterNames (e, hosting);

    for (int slot = 0; slot < numMappedSlots; ++slot)
        numbers[(size_t) slot] = hostedParameterNumber (names, mappedNames[slot]);

    return std::find (numbers.begin(), numbers.end(), 0) == numbers.end();
}

unsigned int seedToUse()
{
    if (const char* given = std::getenv ("QUILLARBOR_RAW_HOST_SEED"))
        return (unsigned int) std::strtoul (given, nullptr, 10);

    return std::random_device()();
}

// Sleeps a random number of milliseconds in [low, high].
void sleepBetween (std::mt19937& random, int low, int high)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (std::uniform_int_distribution<int> (low, high) (random)));
}
} // namespace

bool isSoakCase (const juce::String& which)
{
    return which == "vst3soak";
}

int runSoakCase (const char* pluginPath, double seconds)
{
    const auto seed = seedToUse();
    std::printf ("vst3soak: seed %u\n", seed);
    std::fflush (stdout);

    // Read before any instance: the test's own reading of the VST 3 file after
    // the plug-in has loaded and unloaded the same module crashes in it.
    const auto zamCompVst3 = firstTypeIn ("/usr/lib/vst3/ZamComp.vst3");
    const auto zamCompVst2 = firstTypeIn ("/usr/lib/vst/ZamComp-vst.so");
    void* library = ::dlopen (pluginPath, RTLD_NOW | RTLD_LOCAL);
    auto entry = library != nullptr ? reinterpret_cast<PluginEntry> (::dlsym (library, "VSTPluginMain")) : nullptr;

    if (entry == nullptr || zamCompVst3.name.isEmpty() || zamCompVst2.name.isEmpty())
    {
        std::fprintf (stderr, "cannot load %s, ZamComp.vst3 or ZamComp-vst.so\n", pluginPath);
        return 1;
    }

    RawEffect e { entry (&plainHost) };

    if (e.effect == nullptr)
        return 1;

    e.openAndResume();

    const auto defaultChunk = e.getChunk();
    const auto oneVst3 = chunkHosting (defaultChunk, zamCompVst3);
    const auto threeVst3 = chunkHosting (chunkHosting (oneVst3, zamCompVst3, 101), zamCompVst3, 102);
    const auto oneVst2 = chunkHosting (defaultChunk, zamCompVst2);
    std::array<int, numMappedSlots> vst3Numbers {}, vst2Numbers {};

    if (oneVst3.empty() || threeVst3.empty() || oneVst2.empty()
        || ! mappedNumbers (e, oneVst3, vst3Numbers) || ! mappedNumbers (e, oneVst2, vst2Numbers))
    {
        std::fprintf (stderr, "the hosted plug-ins' Attack, Release and Knee could not be mapped\n");
        return 1;
    }

    std::vector<std::vector<char>> graphs { mappedChunk (oneVst3, 1, vst3Numbers), mappedChunk (threeVst3, 3, vst3Numbers),
                                            mappedChunk (oneVst2, 1, vst2Numbers), defaultChunk };

    std::atomic<bool> stop { false };
    std::array<std::atomic<long>, 4> progress {};   // blocks, chunks set, saves, reads
    std::atomic<long> texts { 0 };
    std::map<std::pair<int, int>, long> savedGraphs;   // the saving thread's, read after the join

    std::vector<std::thread> threads;

    threads.emplace_back ([&, random = std::mt19937 (seed)]() mutable
    {
        std::vector<std::vector<float>> inputs ((size_t) e.effect->numInputs, std::vector<float> (soakBlockSize, 0.25f));
        std::vector<std::vector<float>> outputs ((size_t) e.effect->numOutputs, std::vector<float> (soakBlockSize));
        std::vector<float*> inputPointers, outputPointers;

        for (auto& channel : inputs)
            inputPointers.push_back (channel.data());

        for (auto& channel : outputs)
            outputPointers.push_back (channel.data());

        std::uniform_real_distribution<float> value (0.0f, 1.0f);

        for (; ! stop; ++progress[0])
        {
            for (int slot = 0; slot < numMappedSlots; ++slot)
                e.effect->setParameter (e.effect, slot, value (random));

            e.effect->processReplacing (e.effect, inputPointers.data(), outputPointers.data(), soakBlockSize);
        }
    });

    threads.emplace_back ([&, random = std::mt19937 (seed + 1)]() mutable
    {
        for (size_t i = 0; ! stop; ++i, ++progress[1])
        {
            e.setChunk (graphs[i % graphs.size()]);
            sleepBetween (random, 10, 50);
        }
    });

    threads.emplace_back ([&, random = std::mt19937 (seed + 2)]() mutable
    {
        for (; ! stop; ++progress[2])
        {
            ++savedGraphs[hostedFormats (e.getChunk())];
            sleepBetween (random, 20, 60);
        }
    });

    threads.emplace_back ([&]
    {
        for (long i = 0; ! stop; ++i, ++progress[3])
        {
            for (int slot = 0; slot < numMappedSlots; ++slot)
            {
                e.effect->getParameter (e.effect, slot);

                if (i % 8 == 0)
                {
                    char text[256] = {};
                    e.dispatch (effGetParamDisplay, slot, 0, text);
                    ++texts;
                }
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::array<long, 4> last { -1, -1, -1, -1 };
    std::array<Clock::time_point, 4> lastChange {};

    for (const auto start = Clock::now(); Clock::now() - start < std::chrono::duration<double> (seconds);
         std::this_thread::sleep_for (std::chrono::milliseconds (200)))
    {
        for (size_t t = 0; t < last.size(); ++t)
        {
            if (progress[t] != last[t])
            {
                last[t] = progress[t];
                lastChange[t] = Clock::now();
            }
            else if (Clock::now() - lastChange[t] > std::chrono::seconds (30))
            {
                std::fprintf (stderr, "hang: thread %zu made no progress for 30 s (%ld %ld %ld %ld)\n", t,
                              last[0], last[1], last[2], last[3]);
                endHung();
            }
        }
    }

    stop = true;
    std::atomic<bool> joined { false };
    std::thread joiner ([&] { for (auto& thread : threads) thread.join(); joined = true; });

    for (const auto start = Clock::now(); ! joined; std::this_thread::sleep_for (std::chrono::milliseconds (10)))
    {
        if (Clock::now() - start > std::chrono::seconds (30))
        {
            std::fprintf (stderr, "hang: a thread did not end within 30 s\n");
            endHung();
        }
    }

    joiner.join();
    e.dispatch (effMainsChanged, 0, 0);
    e.dispatch (effClose);

    const auto held = [&savedGraphs] (int vst3, int vst2)
    {
        const auto found = savedGraphs.find ({ vst3, vst2 });
        return found != savedGraphs.end() ? found->second : 0L;
    };

    std::printf ("vst3soak: %.0f s, %ld blocks, %ld chunks set, %ld saves (%ld with one ZamComp.vst3, %ld with three, "
                 "%ld with ZamComp-vst.so, %ld with none), %ld parameter reads, %ld texts; mapped numbers VST 3 %d %d %d, "
                 "VST 2 %d %d %d\n",
                 seconds, progress[0].load(), progress[1].load(), progress[2].load(), held (1, 0), held (3, 0), held (0, 1),
                 held (0, 0), progress[3].load(), texts.load(), vst3Numbers[0], vst3Numbers[1], vst3Numbers[2],
                 vst2Numbers[0], vst2Numbers[1], vst2Numbers[2]);

    if (held (1, 0) + held (3, 0) == 0)
    {
        std::fprintf (stderr, "no save held a ZamComp.vst3 node\n");
        return 4;
    }

    return 0;
}
