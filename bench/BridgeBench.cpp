// The bridge's costs, each beside its in-process or bare-socket baseline:
// - one small request's round trip against the stand-in bridge application,
//   beside a bare loopback ping-pong of the same frame sizes;
// - one automation step of a bridged parameter (the value sent, then read
//   back as a host does), which never waits for the bridge, with the heap
//   allocations per step;
// - one stereo 512-sample block at 48 kHz through a bridged pass-through node,
//   beside the same graph with the node in process, with the share of the
//   block's real-time budget and the heap allocations per block.
// Per-iteration median and 99th percentile are reported as counters; run with
// --benchmark_repetitions for medians over repetitions.

#include "graph/AudioProcessorGraph.h"
#include "hosting/BridgeMessage.h"
#include "hosting/BridgePluginInstance.h"
#include "tests/graph/HeapCounter.h"
#include "tests/support/StubProcessor.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
constexpr int blockSize = 512;
// 512 samples at 48 kHz give a real-time budget of 1e6 * 512 / 48000 ≈ 10666.7 µs per block, which
// runGraphBlocks divides the median by.
constexpr double sampleRate = 48000.0;

// Binds port 0 on the loopback address so the kernel picks an unused port, reads that port back
// with getsockname, closes the socket and returns the port in host byte order.
int freePort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    socklen_t n = sizeof (a);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &n);
    ::close (fd);
    return ntohs (a.sin_port);
}

// One stand-in bridge for the whole run, and one bridged fake plug-in on it.
struct Bridge
{
    // Runs on the first call to bridge(), inside a benchmark and so after main has pointed HOME at
    // the run's fresh directory; the script file therefore lands under that directory.
    Bridge()
    {
        endpoint.port = freePort();
        endpoint.application = juce::File (QUILLARBOR_BRIDGE_STANDIN);
        // The process id in the pipe prefix keeps the pipe names of runs on the same machine
        // apart.
        endpoint.pipeNamePrefix = "qbbench-" + juce::String (::getpid()) + "-";
        auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("bridge-standin-" + juce::String (endpoint.port));
        folder.createDirectory();
        folder.getChildFile ("script").replaceWithText ("pipePrefix " + endpoint.pipeNamePrefix + "\nidleExitMs 2000\nnoEcho\n");
    }

    // Each call creates a new bridged instance on the shared endpoint; a null return, when
    // creation failed, makes each benchmark skip with an error.
    std::unique_ptr<BridgePluginInstance> make()
    {
        juce::PluginDescription description;
        auto instance = std::make_unique<BridgePluginInstance> (description, "standin:fake-plugin", endpoint);
        return instance->creationSucceeded ? std::move (instance) : nullptr;
    }

    BridgeEndpoint endpoint;
};

Bridge& bridge()
{
    // A function-local static, so one endpoint and one script serve every bridged benchmark of the
    // run.
    static Bridge b;
    return b;
}

// Sorts in place, then reads two elements: index size/2 as the median and floor(size * 0.99),
// clamped to the last index, as the 99th percentile. With 2000 samples these are indices 1000 and
// 1980. An empty vector leaves both counters unset.
void reportPercentiles (benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort (micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min (micros.size() - 1, (size_t) ((double) micros.size() * 0.99))];
}

double nowMicros()
{
    // steady_clock is monotonic, so differences of these readings are not disturbed by changes to
    // the wall clock.
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

//==============================================================================
void BM_BridgeRequestRoundTrip (benchmark::State& state)
{
    auto instance = bridge().make();
    if (instance == nullptr)
    {
        state.SkipWithError ("the stand-in bridge did not answer");
        return;
    }

    std::vector<double> micros;
    for (auto _ : state)
    {
        const auto start = nowMicros();
        // One getCurrentProgram call on the bridged instance is the small request whose round trip
        // each iteration times.
        benchmark::DoNotOptimize (instance->getCurrentProgram());
        micros.push_back (nowMicros() - start);
    }
    reportPercentiles (state, micros);
}

void BM_BridgedParameterAutomation (benchmark::State& state)
{
    auto instance = bridge().make();
    if (instance == nullptr || instance->getParameters().isEmpty())
    {
        state.SkipWithError ("the stand-in bridge did not answer");
        return;
    }

    auto* parameter = instance->getParameters()[0];
    std::vector<double> micros;
    // Reserving for every iteration keeps the vector's growth out of the timed loop.
    micros.reserve ((size_t) state.max_iterations);
    int step = 0;
    int allocations = 0;

    for (auto _ : state)
    {
        const auto start = nowMicros();
        allocations += heap_counter::allocationsDuring ([&]
        {
            // The value cycles 0.01, 0.02, … 0.99, 0.00 as step rises, so each step sends a value
            // that differs from the one before.
            parameter->setValue ((float) (++step % 100) / 100.0f);
            benchmark::DoNotOptimize (parameter->getValue());
        });
        micros.push_back (nowMicros() - start);
    }
    reportPercentiles (state, micros);
    // Divides by at least 1 so a run with no iterations reports 0 rather than dividing by zero.
    state.counters["allocs_per_step"] = (double) allocations / (double) std::max<size_t> (1, micros.size());
}

// A bare loopback TCP ping-pong with the frame sizes of the request above.
void BM_LoopbackPingPongSameSize (benchmark::State& state)
{
    juce::XmlElement request ("getCurrentProgram");
    request.setAttribute ("messageID", 1234567890);
    juce::XmlElement reply ("getCurrentProgramReply");
    reply.setAttribute ("messageID", 1234567890);
    reply.setAttribute ("currentProgram", 0);
    // Only the sizes of these encoded messages, plus 8, are used; the frames sent below are
    // zero-filled buffers of those sizes.
    const auto requestBytes = bridge_message::encode (request).getSize() + 8;
    const auto replyBytes = bridge_message::encode (reply).getSize() + 8;

    // The listener binds port 0 like freePort; getsockname then fills a with the chosen port, and
    // the client connects to that same a.
    const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (listener, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    socklen_t n = sizeof (a);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&a), &n);
    ::listen (listener, 1);

    // Loops on recv until size bytes have arrived; returns false when the peer closes (0) or recv
    // fails, which ends the echo loop.
    auto readAll = [] (int fd, char* p, size_t size)
    {
        while (size > 0)
        {
            auto r = ::recv (fd, p, size, 0);
            if (r <= 0) return false;
            p += r; size -= (size_t) r;
        }
        return true;
    };

    // Serves one connection: TCP_NODELAY sends each small reply at once instead of holding it back
    // for coalescing, and every full request-sized read is answered with one reply-sized frame.
    std::thread echo ([&]
    {
        const int fd = ::accept (listener, nullptr, nullptr);
        int one = 1;
        ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
        std::vector<char> in (requestBytes), out (replyBytes);
        while (readAll (fd, in.data(), in.size()))
            ::send (fd, out.data(), out.size(), MSG_NOSIGNAL);
        ::close (fd);
    });

    const int client = ::socket (AF_INET, SOCK_STREAM, 0);
    ::connect (client, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    int one = 1;
    ::setsockopt (client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
    std::vector<char> out (requestBytes), in (replyBytes);
    std::vector<double> micros;

    for (auto _ : state)
    {
        const auto start = nowMicros();
        ::send (client, out.data(), out.size(), MSG_NOSIGNAL);
        // The iteration ends only when the whole reply has arrived, so each sample covers a full
        // request and reply.
        readAll (client, in.data(), in.size());
        micros.push_back (nowMicros() - start);
    }

    ::shutdown (client, SHUT_RDWR);
    ::close (client);
    // The shutdown above makes the echo thread's recv return 0, so its loop ends and join returns.
    echo.join();
    ::close (listener);
    reportPercentiles (state, micros);
}

//==============================================================================
// The in-process baseline: a stereo pass-through.
struct PassThrough : public testing_support::StubProcessor<>
{
    PassThrough()
        : StubProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Out", juce::AudioChannelSet::stereo(), true)) {}
    const juce::String getName() const override { return "PassThrough"; }
    // Leaves the buffer untouched, so the input passes straight to the output in place.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

void runGraphBlocks (benchmark::State& state, std::unique_ptr<juce::AudioProcessor> node)
{
    using IO = AudioProcessorGraph::AudioGraphIOProcessor;
    AudioProcessorGraph graph;
    auto in = graph.addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
    auto out = graph.addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;
    // Taken before the move below empties node; null for the in-process node, which skips the pipe
    // check.
    auto* bridged = dynamic_cast<BridgePluginInstance*> (node.get());
    auto id = graph.addNode (std::move (node))->nodeID;
    for (int ch = 0; ch < 2; ++ch)
    {
        graph.addConnection ({ { in, ch }, { id, ch } });
        graph.addConnection ({ { id, ch }, { out, ch } });
    }
    graph.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Sixteen blocks before timing keep the first blocks' costs out of the figures.
    for (int i = 0; i < 16; ++i) // warm up
        graph.processBlock (buffer, midi);

    std::vector<double> micros;
    int allocations = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, blockSize);
        const auto start = nowMicros();
        allocations += heap_counter::allocationsDuring ([&] { graph.processBlock (buffer, midi); });
        micros.push_back (nowMicros() - start);
    }

    // Checked once after the loop, so a pipe lost mid-run marks the whole run as an error.
    if (bridged != nullptr && bridged->isAudioPipeLost())
        state.SkipWithError ("the audio pipe was lost");

    reportPercentiles (state, micros);
    const double budgetMicros = 1.0e6 * blockSize / sampleRate;
    // Reads the median counter set just above; e.g. a 533 µs median gives 533 / 10666.7 ≈ 0.05 of
    // the budget.
    state.counters["budget_share_median"] = state.counters["median_us"] / budgetMicros;
    state.counters["allocs_per_block"] = (double) allocations / (double) std::max<size_t> (1, micros.size());
}

void BM_BridgedPassThroughBlock (benchmark::State& state)
{
    auto instance = bridge().make();
    if (instance == nullptr)
    {
        state.SkipWithError ("the stand-in bridge did not answer");
        return;
    }
    runGraphBlocks (state, std::move (instance));
}

void BM_InProcessPassThroughBlock (benchmark::State& state)
{
    runGraphBlocks (state, std::make_unique<PassThrough>());
}
} // namespace

// Each benchmark runs a fixed 2000 iterations, reported in microseconds.
BENCHMARK (BM_BridgeRequestRoundTrip)->Unit (benchmark::kMicrosecond)->Iterations (2000);
BENCHMARK (BM_BridgedParameterAutomation)->Unit (benchmark::kMicrosecond)->Iterations (2000);
BENCHMARK (BM_LoopbackPingPongSameSize)->Unit (benchmark::kMicrosecond)->Iterations (2000);
BENCHMARK (BM_BridgedPassThroughBlock)->Unit (benchmark::kMicrosecond)->Iterations (2000);
BENCHMARK (BM_InProcessPassThroughBlock)->Unit (benchmark::kMicrosecond)->Iterations (2000);

int main (int argc, char** argv)
{
    // The stand-in keeps its files under HOME: a fresh one for this run.
    char pattern[] = "/tmp/quillarbor-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX and creates the directory; only on success does HOME change.
    if (char* dir = ::mkdtemp (pattern))
        ::setenv ("HOME", dir, 1);

    benchmark::Initialize (&argc, argv);
    int result = 0;
    {
        // The JUCE initialiser lives only around the runs, so it is torn down before HOME's
        // directory is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    juce::File (::getenv ("HOME")).deleteRecursively();
    return result;
}
