// Cost of the outside-XML gate (graph/SafeXml) on the largest texts it accepts
// and on texts it refuses: time per text, and the heap the element tree holds
// afterwards over the text's size (counter "heap_x"). Targets: a refusal within
// 1 s, an accepted text read within 2 s into about 20 times its size.
// For peak memory, run one case alone under /usr/bin/time -v.
#include "graph/SafeXml.h"
#include "tests/graph/HostileXmlTexts.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <string>

namespace
{
using hostile_xml::repeated;

size_t heapInUse()
{
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

// A state chunk's text as large as the product writes one, bigger: the root's
// 512 mapping attributes, 200 hosted plug-ins with 64 KB states each.
std::string largeProductText()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUILLARBOR_STATE version=\"3\"";

    for (int slot = 0; slot < 256; ++slot)
        text += " mappedNode" + std::to_string (slot) + "=\"-1\" mappedParam" + std::to_string (slot) + "=\"-1\"";

    text += "><FILTERGRAPH>";
    const std::string state = repeated ("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", 64 * 1024 / 36);

    for (int node = 0; node < 200; ++node)
    {
        const auto id = std::to_string (node + 1);
        text += "<FILTER uid=\"" + id + "\" x=\"0.5\" y=\"0.5\" row=\"-1\" column=\"-1\" uiLastX=\"0.0\" uiLastY=\"0.0\" sendAmount=\"1.0\" bypass=\"0\" program=\"0\">"
                "<PLUGIN name=\"Plug-in " + id + "\" format=\"VST3\" category=\"Fx\" manufacturer=\"Maker\" version=\"1.0\" file=\"/usr/lib/vst3/p.vst3\" uniqueId=\"1234\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"1234\"/>"
                "<STATE>" + state + "</STATE><LAYOUT><INPUTS><BUS index=\"0\" layout=\"L R\"/></INPUTS><OUTPUTS><BUS index=\"0\" layout=\"L R\"/></OUTPUTS></LAYOUT></FILTER>";

        if (node > 0)
            text += "<CONNECTION srcFilter=\"" + std::to_string (node) + "\" srcChannel=\"0\" dstFilter=\"" + id + "\" dstChannel=\"0\"/>";
    }

    return text + "</FILTERGRAPH></QUILLARBOR_STATE>\n";
}

// Elements of perElement attributes each until the attributes or the work
// their elements take are spent.
std::string mostAttributes (int perElement)
{
    std::string element = "<a";

    for (int i = 0; i < perElement; ++i)
        element += " n" + std::to_string (i) + "=\"\"";

    element += "/>";
    const auto count = std::min ((int64_t) safe_xml::maxAttributes / perElement,
                                 safe_xml::maxAttributeWork / ((int64_t) perElement * perElement));
    return "<r>" + repeated (element, (int) count) + "</r>";
}

void run (benchmark::State& state, const std::function<std::string()>& make, bool accepted)
{
    const auto text = make();
    size_t treeBytes = 0;

    for (auto _ : state)
    {
        const auto before = heapInUse();
        auto xml = safe_xml::parse (text.data(), text.size());

        if ((xml != nullptr) != accepted)
        {
            state.SkipWithError ("the gate decided otherwise");
            return;
        }

        treeBytes = heapInUse() - before;
        benchmark::DoNotOptimize (xml);
    }

    state.counters["MB"] = (double) text.size() / 1.0e6;
    state.counters["heap_x"] = (double) treeBytes / (double) text.size();
}

const struct Case { const char* name; std::function<std::string()> make; bool accepted; } cases[] = {
    { "accepted/large_product_state", largeProductText, true },
    { "accepted/most_elements", [] { return hostile_xml::elements (safe_xml::maxElements); }, true },
    { "accepted/most_elements_with_text", [] { return "<r>" + repeated ("<a/>xxxxx", safe_xml::maxElements - 1) + "</r>"; }, true },
    { "accepted/most_attributes", [] { return mostAttributes (32); }, true },
    { "accepted/most_attribute_work", [] { return mostAttributes (safe_xml::maxAttributesPerElement); }, true },
    { "accepted/most_distinct_names", [] { return hostile_xml::distinctAttributeNames (safe_xml::maxDistinctNames - 2); }, true },
    { "accepted/largest_value", [] { return "<r v=\"" + std::string (safe_xml::maxTextBytes - 16, 'x') + "\"/>"; }, true },
    { "refused/nesting_behind_open_comment", [] { return hostile_xml::nestingBehindCommentForm ("<!-->"); }, false },
    { "refused/nesting_behind_dash_comment", [] { return hostile_xml::nestingBehindCommentForm ("<!--->"); }, false },
    { "refused/100000_distinct_names", [] { return hostile_xml::distinctAttributeNames (100000); }, false },
    { "refused/80MB_of_empty_elements", [] { return "<r>" + repeated ("<a/>", 20000000) + "</r>"; }, false },
    { "refused/most_attributes_then_damaged", [] { return mostAttributes (32) + "<"; }, false },
    { "refused/largest_value_then_damaged", [] { return "<r v=\"" + std::string (safe_xml::maxTextBytes - 16, 'x') + "\"/><"; }, false },
    { "refused/too_large", [] { return "<r>" + std::string (safe_xml::maxTextBytes, ' ') + "</r>"; }, false },
};

const bool registered = []
{
    for (auto& c : cases)
        benchmark::RegisterBenchmark (c.name, [&c] (benchmark::State& s) { run (s, c.make, c.accepted); })
            ->Unit (benchmark::kMillisecond)->Iterations (3);
    return true;
}();
} // namespace

BENCHMARK_MAIN();
