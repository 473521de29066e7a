// Compiling a generated line script of 10,000 lines (tools/projgen scripts-large: declarations, comments,
// labels, assignments, IF/ELSE/ENDIF blocks, script-function calls and SLEEPs) over its project's tags.
// The baseline, measured in the same run, scans the same characters for their line ends. Both report
// lines per second; the ratio "compile / scan" is printed after the table.
//
// The files are made at build time in <build>/projgen/scripts-10k (target hmi_script_compile_bench_files).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_compiler.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/tool_tag_file.h"
#include "hmi/tags/tag_database.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

const std::string kDir = QZ_SCRIPT_BENCH_DIR;

class FileFunctionList : public hmi::IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override { return lines; }
  std::vector<std::u16string> lines;
};

std::u16string g_body;
int64_t g_lines = 0;
FileFunctionList g_functions;
std::unique_ptr<hmi::CTagDatabase> g_tags;

void BM_ScanLineEnds(benchmark::State& state) {
  int64_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const char16_t c : g_body) lines += c == u'\n';
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CompileScript(benchmark::State& state) {
  hmi::LineScriptContext context;
  context.tags = g_tags.get();
  context.kind = 1;
  context.functions = &g_functions;
  for (auto _ : state) {
    hmi::CompiledLineScript out;
    hmi::CompileLineScript(g_body, context, &out);
    if (out.errorCode != 0) {
      state.SkipWithError(("compile error " + std::to_string(out.errorCode) + " line " +
                           std::to_string(out.errorLine)).c_str());
      return;
    }
    benchmark::DoNotOptimize(out.statements.data());
  }
  state.counters["lines/s"] = benchmark::Counter(double(g_lines), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ScanLineEnds)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CompileScript)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  hmi::CStringTable::Load();
  g_tags = std::make_unique<hmi::CTagDatabase>();
  std::string why;
  if (!hmi::LoadToolTagFile(kDir + "/Tags.txt", false, std::nullopt, *g_tags, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  std::ifstream in(kDir + "/functions.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) g_functions.lines.push_back(platform::fromUtf8(line));
  hmi::CScriptDefinition* first = hmi::LoadScriptFile(u"\\APPSCR.TXT");  // below the tag file's folder
  if (!first) {
    std::fprintf(stderr, "%s/APPSCR.TXT has no script\n", kDir.c_str());
    return 1;
  }
  g_body.assign(first->GetBody());
  hmi::DeleteScriptDefinitions(first);
  for (const char16_t c : g_body) g_lines += c == u'\n';
  std::printf("%s/APPSCR.TXT: %lld lines, %zu characters\n", kDir.c_str(), static_cast<long long>(g_lines),
              g_body.size());
  bench::PairRatioReporter::Figure figure;
  figure.counter = "lines/s";
  figure.ratioDigits = 4;
  bench::PairRatioReporter reporter(
      {{"BM_CompileScript/min_time:2.000/real_time", "BM_ScanLineEnds/min_time:1.000/real_time",
        "(compile / scan for line ends of the same text, lines per second)"}},
      bench::PairRatioReporter::Clock::kReal, figure);
  return bench::RunWithRatios(argc, argv, reporter);
}
