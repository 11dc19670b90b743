// Cost of the outside-XML gate (graph/SafeXml), in two tables.
//
// Growth: one kind of text per row (character references of each kind the
// gate reads through stand-ins, many elements, nesting, long texts, values and
// CDATA, one start tag of many attributes or long names, and a valid state
// chunk for comparison), each from 1 MB to 64 MB.
// Every run reports its time and the most memory the process gained while the
// gate read the text (its result included), then a summary per kind: the
// verdict, the median time and peak memory at each size, and the growth from
// 1 MB to 64 MB.
// Targets: every 64 MB text accepted or refused within 1 s on one idle core
// (pin the run: taskset -c N), time and heap growing no faster than the text.
//
// Limits: the largest texts the limits accept and refusals just past them.
//
// Five repetitions by default (--benchmark_repetitions=N overrides).
#include "graph/SafeXml.h"
#include "tests/graph/HeapCounter.h"
#include "tests/graph/HostileXmlTexts.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
using hostile_xml::repeated;

constexpr size_t megabyte = 1024 * 1024;

// prefix + unit repeated + suffix, about the given size in all.
std::string filled (const std::string& prefix, const std::string& unit, const std::string& suffix, size_t bytes)
{
    const auto fixed = prefix.size() + suffix.size();
    const auto times = bytes > fixed ? (bytes - fixed) / unit.size() : 0;
    return prefix + repeated (unit, (int) times) + suffix;
}

// Half the references in a value, half in text.
std::string references (const std::string& unit, size_t bytes)
{
    return filled ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AllData><PLUGIN name=\"", unit, "\"/>", bytes / 2)
         + filled ("<STATE>", unit, "</STATE></AllData>\n", bytes - bytes / 2);
}

std::string nesting (const std::string& open, const std::string& close, size_t bytes)
{
    const auto times = (int) (bytes / (open.size() + close.size()));
    return repeated (open, times) + repeated (close, times);
}

// A state chunk as the product writes one: the root's 512 mapping attributes,
// then hosted plug-ins with 64 KB states each, as many as the size takes.
std::string validChunk (size_t bytes)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUILLARBOR_STATE version=\"3\"";

    for (int slot = 0; slot < 256; ++slot)
        text += " mappedNode" + std::to_string (slot) + "=\"-1\" mappedParam" + std::to_string (slot) + "=\"-1\"";

    text += "><FILTERGRAPH>";
    const std::string state = repeated ("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", 64 * 1024 / 36);
    const std::string closing = "</FILTERGRAPH></QUILLARBOR_STATE>\n";

    for (int node = 0; text.size() + state.size() + 1024 + closing.size() < bytes; ++node)
    {
        const auto id = std::to_string (node + 1);
        text += "<FILTER uid=\"" + id + "\" x=\"0.5\" y=\"0.5\" row=\"-1\" column=\"-1\" uiLastX=\"0.0\" uiLastY=\"0.0\" sendAmount=\"1.0\" bypass=\"0\" program=\"0\">"
                "<PLUGIN name=\"Plug-in " + id + "\" format=\"VST3\" category=\"Fx\" manufacturer=\"Maker\" version=\"1.0\" file=\"/usr/lib/vst3/p.vst3\" uniqueId=\"1234\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"1234\"/>"
                "<STATE>" + state + "</STATE><LAYOUT><INPUTS><BUS index=\"0\" layout=\"L R\"/></INPUTS><OUTPUTS><BUS index=\"0\" layout=\"L R\"/></OUTPUTS></LAYOUT></FILTER>";

        if (node > 0)
            text += "<CONNECTION srcFilter=\"" + std::to_string (node) + "\" srcChannel=\"0\" dstFilter=\"" + id + "\" dstChannel=\"0\"/>";
    }

    return text + closing;
}

const std::string base64Unit = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";

// One start tag holding attributes of distinct names, about the given size.
std::string distinctAttributes (size_t bytes)
{
    std::string text = "<AllData><a";
    text.reserve (bytes + 32);

    for (int i = 0; text.size() + 32 < bytes; ++i)
        text += " a" + std::to_string (i) + "=\"x\"";

    return text + "/></AllData>";
}

const std::string longNameUnit (64, 'n');

const struct Kind { const char* name; std::function<std::string (size_t)> make; } kinds[] = {
    { "surrogate_refs", [] (size_t n) { return references ("&#xD800;&#xDBFF;&#56320;&#xDFFF;", n); } },
    { "fffe_ffff_refs", [] (size_t n) { return references ("&#xFFFE;&#xFFFF;&#65534;", n); } },
    { "above_10ffff_refs", [] (size_t n) { return references ("&#x110000;&#x3FFFFF;&#1114112;", n); } },
    { "control_refs", [] (size_t n) { return references ("&#1;&#x1F;&#8;", n); } },
    { "elements_2_attributes", [] (size_t n) { return filled ("<AllData>", "<a b=\"1\" c=\"2\"/>", "</AllData>", n); } },
    { "small_elements", [] (size_t n) { return filled ("<AllData>", "<abcde/>", "</AllData>", n); } },
    { "deep_nesting", [] (size_t n) { return nesting ("<a>", "</a>", n); } },
    { "nested_64_deep_repeated", [] (size_t n)
      { return filled ("<AllData>", repeated ("<ab>", 63) + repeated ("</ab>", 63), "</AllData>", n); } },
    { "long_text", [] (size_t n) { return filled ("<AllData><STATE>", base64Unit, "</STATE></AllData>", n); } },
    { "long_attribute", [] (size_t n) { return filled ("<AllData><PLUGIN name=\"", base64Unit, "\"/></AllData>", n); } },
    { "cdata_sections", [] (size_t n) { return filled ("<AllData>", "<![CDATA[x]]>", "</AllData>", n); } },
    { "long_cdata", [] (size_t n) { return filled ("<AllData><![CDATA[", base64Unit, "]]></AllData>", n); } },
    { "comments", [] (size_t n) { return filled ("<AllData>", "<!--x-->", "</AllData>", n); } },
    { "one_tag_many_attributes", distinctAttributes },
    { "one_tag_one_name_repeated", [] (size_t n) { return filled ("<AllData><a", " b=\"x\"", "/></AllData>", n); } },
    { "long_element_name", [] (size_t n) { return filled ("<AllData><", longNameUnit, "/></AllData>", n); } },
    { "long_attribute_name", [] (size_t n) { return filled ("<AllData><a ", longNameUnit, "=\"x\"/></AllData>", n); } },
    { "valid_chunk", validChunk },
};

const int sizesInMegabytes[] = { 1, 2, 4, 8, 16, 32, 64 };

// Elements of perElement attributes each until the attributes or the work
// their elements take are spent.
std::string mostAttributes (int perElement)
{
    const auto element = hostile_xml::attributes (perElement);
    const auto count = std::min ((int64_t) safe_xml::maxAttributes / perElement,
                                 safe_xml::maxAttributeWork / ((int64_t) perElement * perElement));
    return "<r>" + repeated (element, (int) count) + "</r>";
}

const struct Limit { const char* name; std::function<std::string()> make; bool accepted; } limits[] = {
    { "accepted/most_elements", [] { return hostile_xml::elements (safe_xml::maxElements); }, true },
    { "accepted/most_elements_with_text", [] { return "<r>" + repeated ("<a/>xxxxx", safe_xml::maxElements - 1) + "</r>"; }, true },
    { "accepted/most_elements_2_attributes", [] { return "<r>" + repeated ("<abc d=\"" + std::string (24, 'x') + "\" e=\"" + std::string (26, 'y') + "\"/>", safe_xml::maxElements - 1) + "</r>"; }, true },
    { "accepted/most_attributes", [] { return mostAttributes (32); }, true },
    { "accepted/most_attribute_work", [] { return mostAttributes (safe_xml::maxAttributesPerElement); }, true },
    { "accepted/most_attributes_on_one_tag_longest_names", []
      {
          const auto name = [] (int i) { const auto digits = std::to_string (i); return std::string (safe_xml::maxNameBytes - digits.size(), 'n') + digits; };
          std::string text = "<" + name (0);

          for (int i = 0; i < safe_xml::maxAttributesPerElement; ++i)
              text += " " + name (i) + "=\"x\"";

          return text + "></" + name (0) + ">";
      }, true },
    { "accepted/most_distinct_names", [] { return hostile_xml::distinctAttributeNames (safe_xml::maxDistinctNames - 2); }, true },
    { "accepted/largest_value", [] { return "<r v=\"" + std::string (safe_xml::maxTextBytes - 16, 'x') + "\"/>"; }, true },
    { "refused/nesting_behind_open_comment", [] { return hostile_xml::nestingBehindCommentForm ("<!-->"); }, false },
    { "refused/nesting_behind_dash_comment", [] { return hostile_xml::nestingBehindCommentForm ("<!--->"); }, false },
    { "refused/100000_distinct_names", [] { return hostile_xml::distinctAttributeNames (100000); }, false },
    { "refused/most_elements_then_one_more", [] { return hostile_xml::elements (safe_xml::maxElements + 1); }, false },
    { "refused/most_attributes_then_damaged", [] { return mostAttributes (32) + "<"; }, false },
    { "refused/largest_value_then_damaged", [] { return "<r v=\"" + std::string (safe_xml::maxTextBytes - 16, 'x') + "\"/><"; }, false },
    { "refused/one_attribute_past_the_tag_limit", [] { return hostile_xml::attributes (safe_xml::maxAttributesPerElement + 1); }, false },
    { "refused/name_one_byte_past_the_limit", [] { return "<" + std::string (safe_xml::maxNameBytes + 1, 'n') + "/>"; }, false },
    { "refused/too_large", [] { return "<r>" + std::string (safe_xml::maxTextBytes, ' ') + "</r>"; }, false },
};

std::string rowName (const char* kind, int megabytes)
{
    return std::string (kind) + "/" + std::to_string (megabytes) + "MB";
}

// Resident memory of the process in megabytes, from /proc/self/status:
// "VmRSS:" now, "VmHWM:" its peak since resetResidentPeak.
double residentMegabytes (const char* field)
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::atof (line.c_str() + std::strlen (field)) / 1024.0;

    return std::nan ("");
}

void resetResidentPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

// One parse per iteration, timed without freeing its result; counters: the
// text's size, the verdict, the most resident memory the process gained
// during the parse, and the most heap the gate held at once (by the
// allocator's block sizes, reserved room included).
void run (benchmark::State& state, const std::string& text, int expected)
{
    heap_counter::Usage usage;
    double resident = 0.0;
    bool accepted = false;

    for (auto _ : state)
    {
        state.PauseTiming();
        malloc_trim (0);   // freed memory back to the system: the parse gets fresh pages, as a host's would
        resetResidentPeak();
        const auto residentBefore = residentMegabytes ("VmRSS:");
        std::unique_ptr<juce::XmlElement> xml;
        state.ResumeTiming();

        heap_counter::startCounting();
        xml = safe_xml::parse (text.data(), text.size());
        usage = heap_counter::stopCountingUsage();

        state.PauseTiming();
        resident = residentMegabytes ("VmHWM:") - residentBefore;
        accepted = xml != nullptr;
        xml.reset();
        state.ResumeTiming();

        if (expected >= 0 && accepted != (expected != 0))
        {
            state.SkipWithError ("the gate decided otherwise");
            return;
        }
    }

    state.counters["MB"] = (double) text.size() / (double) megabyte;
    state.counters["peak_MB"] = resident;
    state.counters["heap_MB"] = (double) usage.peakBytes / (double) megabyte;
    state.counters["accepted"] = accepted ? 1.0 : 0.0;
}

// The console table (aggregates only when there are repetitions), then the
// growth rows by kind: medians of the repetitions at each size.
class GrowthReporter : public benchmark::ConsoleReporter
{
public:
    GrowthReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;

        for (auto& run : runs)
        {
            if (run.error_occurred || run.run_type == Run::RT_Aggregate || run.repetitions <= 1)
                shown.push_back (run);

            if (run.error_occurred || run.run_type == Run::RT_Aggregate)
                continue;

            auto& sample = samples[run.run_name.function_name];
            sample.ms.push_back (run.GetAdjustedRealTime());
            sample.cpuMs.push_back (run.GetAdjustedCPUTime());
            sample.peak.push_back (counter (run, "peak_MB"));
            sample.accepted = counter (run, "accepted") > 0.5;
        }

        if (! shown.empty())
            ConsoleReporter::ReportRuns (shown);
    }

    void printGrowth() const
    {
        auto reference = samples.find ("reference/touch_64MB_of_fresh_memory");

        if (reference != samples.end())
            std::printf ("\nTouching 64 MB of fresh memory took %.1f ms (median) in this run\n", median (reference->second.ms));

        std::printf ("\nMedian real time (ms) by text size; A accepted, R refused\n%-28s", "kind");

        for (int mb : sizesInMegabytes)
            std::printf (" %9dMB", mb);

        std::printf ("  64MB/1MB\n");
        printTable ([] (const Sample& s) { return median (s.ms); }, true);

        std::printf ("\nMedian CPU time (ms)\n");
        printTable ([] (const Sample& s) { return median (s.cpuMs); }, false);

        std::printf ("\nPeak resident memory gained during the parse, result included (MB)\n");
        printTable ([] (const Sample& s) { return median (s.peak); }, false);
    }

private:
    struct Sample
    {
        std::vector<double> ms, cpuMs, peak;
        bool accepted = false;
    };

    static double counter (const Run& run, const char* name)
    {
        auto found = run.counters.find (name);
        return found != run.counters.end() ? found->second.value : 0.0;
    }

    static double median (std::vector<double> values)
    {
        if (values.empty())
            return std::nan ("");

        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    template <typename Figure>
    void printTable (Figure figure, bool withVerdict) const
    {
        for (auto& kind : kinds)
        {
            std::printf ("%-28s", kind.name);
            double first = std::nan (""), last = std::nan ("");

            for (int mb : sizesInMegabytes)
            {
                auto found = samples.find (rowName (kind.name, mb));

                if (found == samples.end())
                {
                    std::printf (" %11s", "-");
                    continue;
                }

                const auto value = figure (found->second);
                std::printf (" %9.1f %c", value, withVerdict ? (found->second.accepted ? 'A' : 'R') : ' ');
                first = std::isnan (first) ? value : first;
                last = value;
            }

            std::printf ("  %8.1f\n", last / first);
        }
    }

    std::map<std::string, Sample> samples;
};

// For comparison, what 64 MB of memory the process never used before cost
// the machine in the same run: allocated, written once, freed.
void touchFreshMemory (benchmark::State& state)
{
    const size_t size = 64 * megabyte;

    for (auto _ : state)
    {
        state.PauseTiming();
        malloc_trim (0);
        state.ResumeTiming();
        auto* block = static_cast<char*> (std::malloc (size));
        std::memset (block, 1, size);
        benchmark::DoNotOptimize (block);
        std::free (block);
    }
}

void registerAll()
{
    benchmark::RegisterBenchmark ("reference/touch_64MB_of_fresh_memory", touchFreshMemory)
        ->Unit (benchmark::kMillisecond)->Iterations (1);

    for (auto& kind : kinds)
        for (int mb : sizesInMegabytes)
            benchmark::RegisterBenchmark (rowName (kind.name, mb).c_str(), [&kind, mb] (benchmark::State& s)
                                          {
                                              const auto text = kind.make ((size_t) mb * megabyte);
                                              run (s, text, -1);
                                          })
                ->Unit (benchmark::kMillisecond)->Iterations (1);

    for (auto& limit : limits)
        benchmark::RegisterBenchmark ((std::string ("limits/") + limit.name).c_str(), [&limit] (benchmark::State& s)
                                      {
                                          const auto text = limit.make();
                                          run (s, text, limit.accepted ? 1 : 0);
                                      })
            ->Unit (benchmark::kMillisecond)->Iterations (1);
}
} // namespace

int main (int argc, char** argv)
{
    static char repetitions[] = "--benchmark_repetitions=5";
    std::vector<char*> args (argv, argv + argc);
    args.insert (args.begin() + (argc > 0 ? 1 : 0), repetitions);
    int numArgs = (int) args.size();
    args.push_back (nullptr);
    benchmark::Initialize (&numArgs, args.data());

    if (benchmark::ReportUnrecognizedArguments (numArgs, args.data()))
        return 1;

    registerAll();
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printGrowth();
    benchmark::Shutdown();
    return 0;
}
