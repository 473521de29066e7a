// Republishing a web document that has grown to 10 MB: PublishDocument continues the single document in
// place (the text between its tags copied unchanged in one pass, the value refreshed, one record appended
// at the block's zero-width place), against the program cp copying the same document to another file, in
// the same run. The document and its seek offsets are written as ten thousand publications would have left
// them; the host window answers every message with 0 (the value reads "[Variable Error]"). The ratio of the
// real time per iteration is printed after the table.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/hmi/quiet_host_window.h"
#include "bench/ratio_reporter.h"
#include "platform/testing/test_support.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/publishing.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/template_engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kDocumentBytes = 10u << 20;
constexpr char kBlock[] = "<WGVRECORD><tr><td><WGVVALUE variable=\"Count\"></td><td>row</td></tr>\r\n</WGVRECORD>";

struct World {
  World() {
    morvane::SetHostCalls(&scriptlib::HostWindowCalls());
    host = bench::MakeQuietHostWindow(u"PublishingBenchHost");
    folder = panel.root() / "Flash Storage" / "qzVantorRuntime" / "Project" / "WebRoot" / "Grown";
    fs::create_directories(folder);
    const std::string head = "<html><body><p><WGVVALUE variable=\"Count\"></p><table>\r\n";
    const std::string tail = "</table></body></html>\r\n";
    std::ofstream(folder / "Document.html", std::ios::binary) << head << kBlock << tail;
    // The grown document: the value where the head's tag was, rows of earlier publications, then the tail.
    const std::string value = "[Variable Error]";
    const std::string row = "<TR><TD>[Variable Error]</TD><TD>ROW</TD></TR>\r\n" + std::string(900, ' ') + "\r\n";
    std::string document = "<html><body><p>" + value + "</p><table>\r\n";
    while (document.size() + row.size() + tail.size() < kDocumentBytes) document += row;
    const int64_t insertion = static_cast<int64_t>(document.size());
    document += tail;
    std::ofstream(folder / "Document_qz.HTML", std::ios::binary) << document;
    std::string upperBlock(kBlock);
    for (char& c : upperBlock) c = morvane::UpperCodePage(c);
    std::string offsets = morvane::SeekOffsetHead(0);
    morvane::AppendSeekRecord(offsets, {15, 15 + static_cast<int64_t>(value.size()), "<WGVVALUE VARIABLE=\"COUNT\">"});
    morvane::AppendSeekRecord(offsets, {insertion, insertion, upperBlock});
    std::ofstream(folder / "SeekOffsetCurrent.txt", std::ios::binary) << offsets;
    std::string scan = morvane::SeekOffsetHead(0);
    morvane::AppendSeekRecord(scan, {15, 42, "<WGVVALUE VARIABLE=\"COUNT\">"});
    std::ofstream(folder / "SeekOffsetTemplate.txt", std::ios::binary) << scan;
    // The template older than its scan, so that the document is continued, not started afresh.
    fs::last_write_time(folder / "Document.html", fs::last_write_time(folder / "SeekOffsetTemplate.txt") - std::chrono::hours(1));
  }
  qztest::TempPanel panel;
  scriptlib::ScriptHostWindow host = 0;
  fs::path folder;
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_RepublishGrownDocument(benchmark::State& state) {
  World& w = TheWorld();
  scriptlib::ScriptArg args[4] = {};
  const char16_t* texts[3] = {u"Grown", u"", u""};
  for (int i = 0; i < 3; ++i) {
    args[i].type = scriptlib::kScriptArgText;
    args[i].value.text = texts[i];
  }
  args[3].type = scriptlib::kScriptArgNumber;
  args[3].value.number = 1;
  for (auto _ : state) {
    double result = 0;
    if (morvane::PublishDocument(w.host, 4, args, &result) != 1 || result != 1.0) {
      state.SkipWithError("the publication failed");
      return;
    }
  }
  const uintmax_t size = fs::file_size(w.folder / "Document_qz.HTML");
  if (size < kDocumentBytes - 4096) state.SkipWithError("the document did not keep its size");
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

void BM_CpSameDocument(benchmark::State& state) {
  World& w = TheWorld();
  const std::string from = (w.folder / "Document_qz.HTML").string();
  const std::string to = (w.folder / "copy.html").string();
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(from.c_str()), const_cast<char*>(to.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(to)) / 1e6;
}

BENCHMARK(BM_CpSameDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepublishGrownDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter(
      {{"BM_RepublishGrownDocument/real_time", "BM_CpSameDocument/real_time",
        "(republishing a 10 MB document in place, against cp of it)"}},
      bench::PairRatioReporter::Clock::kReal, figure);
  return bench::RunWithRatios(argc, argv, reporter);
}
