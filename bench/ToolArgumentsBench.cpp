// What a tools/call pays before it reaches the broker: strict argument
// parsing (grapheme counting included), and the tools/list answer.
#include <benchmark/benchmark.h>

#include "MCPServer/ToolArguments.hpp"
#include "MCPServer/ToolCatalogue.hpp"

using namespace vantora::helper;
using namespace vantora::helper::MCPServerFactory;

namespace {

ToolArguments captureStepArguments(std::size_t notes) {
    Json arguments{{"session_id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                   {"window_id", 4242},
                   {"feature", "Export a document as PDF"},
                   {"verification", "conditional"},
                   {"navigation_summary", {"File", "Export…", "PDF", "Options"}},
                   {"ocr", true}};
    // Long, multi-byte notes are the worst case for length checks.
    std::string note;
    for (int i = 0; i < 250; ++i) note += "\xC3\xA9\xF0\x9F\x91\x8D";
    arguments["notes"] = std::vector<std::string>(notes, note);
    return arguments.get<ToolArguments>();
}

void BM_ParseCaptureStep(benchmark::State& state) {
    const ToolArguments arguments = captureStepArguments(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto parsed = parseDocumentationSessionCaptureStepArguments(arguments);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseCaptureStep)->Arg(0)->Arg(10);

void BM_ParseCaptureWindow(benchmark::State& state) {
    const ToolArguments arguments =
        Json{{"window_id", 77}, {"expected_bundle_id", "com.example.editor"}, {"redaction_style", "blur"},
             {"preview_max_edge", 1024}, {"deadline_ms", 5000}}
            .get<ToolArguments>();
    for (auto _ : state) {
        auto parsed = parseCaptureWindowArguments(arguments);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseCaptureWindow);

void BM_ListToolsAnswer(benchmark::State& state) {
    for (auto _ : state) {
        Json list = Json::array();
        for (const Tool& tool : tools()) list.push_back(tool.toJson());
        std::string line = Json{{"tools", std::move(list)}}.dump();
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_ListToolsAnswer);

}  // namespace

BENCHMARK_MAIN();
