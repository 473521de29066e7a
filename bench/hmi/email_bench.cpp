// E-mail: the base64 encoding of a 10 MB attachment in 72-character lines against coreutils' base64 of the
// same file (a program run each time), and a 10 MB attachment sent by the full client to aiosmtpd on
// 127.0.0.1 against swaks --attach of the same file to the same server.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench/ratio_reporter.h"
#include "hmi/email/smtp_session.h"
#include "hmi/email/smtp_text.h"

// main prepares what the benchmarks share, then runs them. It writes the attachment into a scratch
// folder, starts the mail server as a child process and takes the port from a file that appears in
// the server's output folder. The benchmarks find both through g_dir and g_port, so these must be
// set before the run starts. Afterwards the server is stopped and reaped before the folder is
// deleted.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kAttachment = 10'000'000;
fs::path g_dir;
std::string g_bytes;
uint16_t g_port = 0;

// True only when the shell ran and the command exited with 0; a failed start gives -1 and so also
// counts as failure.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

void BM_Base64Coreutils(benchmark::State& state) {
  const std::string command = "base64 -w 72 '" + (g_dir / "attachment.bin").string() + "' > /dev/null";
  for (auto _ : state) {
    if (!Run(command)) state.SkipWithError("base64 failed");
  }
  // Counts input bytes, not the longer base64 text, as the other encoder does, so the two rates
  // compare.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAttachment));
}

void BM_Base64Ours(benchmark::State& state) {
  for (auto _ : state) {
    // The file is read inside the timed loop because base64 also reads it on each run.
    std::ifstream in(g_dir / "attachment.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    size_t column = 0;
    hmi::email::Base64EncodeLines(bytes, 72, &column, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAttachment));
}

void BM_SendSwaks(benchmark::State& state) {
  // The shell joins @ and the quoted path into one argument.
  const std::string command = "swaks --silent 2 --server 127.0.0.1:" + std::to_string(g_port) +
                              " --from panel@plant.example --to ops@plant.example --attach @'" +
                              (g_dir / "attachment.bin").string() + "' > /dev/null";
  for (auto _ : state) {
    if (!Run(command)) state.SkipWithError("swaks failed");
  }
}

void BM_SendOurs(benchmark::State& state) {
  hmi::email::EmailSettings settings;
  hmi::email::SetEmailLog([](const std::string&) {});
  for (auto _ : state) {
    hmi::email::CSmtpSession s(settings);
    s.SetServer("127.0.0.1", g_port, false);
    s.SetMessage("bench", "", "", "", "panel@plant.example", "ops@plant.example");
    s.AddAttachment(g_dir / "attachment.bin", "attachment.bin");
    s.AddBodyText("body");
    if (!s.Send()) state.SkipWithError("the full client failed");
  }
}

// MinTime and UseRealTime become part of the reported name, as in "/min_time:1.000/real_time", so
// a change here needs the same change in main's pairs. CPU time would miss the work done in child
// processes.
BENCHMARK(BM_Base64Coreutils)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Base64Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendSwaks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SendOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  g_dir = fs::temp_directory_path() / ("qz-email-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_dir);
  {
    // The fixed seed gives the same attachment on every run.
    std::mt19937 g(5);
    std::string bytes(kAttachment, '\0');
    for (char& c : bytes) c = static_cast<char>(g());
    std::ofstream(g_dir / "attachment.bin", std::ios::binary) << bytes;
  }
  // The mail server, counting only.
  const std::string script = (fs::path(QZ_SOURCE_DIR) / "hmi/email/smtp_test_server.py").string();
  const std::string out = (g_dir / "server").string();
  // posix_spawn does not search PATH, hence the full path. The array holds only pointers, so
  // script and out must outlive the call.
  const char* args[] = {"/usr/bin/python3", script.c_str(), "--out", out.c_str(), "--discard", "--seconds", "900",
                        nullptr};
  pid_t server = -1;
  if (posix_spawn(&server, args[0], nullptr, nullptr, const_cast<char**>(args), environ) != 0) return 1;
  // Waits at most 200 x 50 ms = 10 s.
  for (int i = 0; i < 200 && !fs::exists(g_dir / "server" / "port"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Without the file the read fails and g_port stays 0, so the benchmarks are skipped and code
  // stays 1.
  std::ifstream(g_dir / "server" / "port") >> g_port;
  int code = 1;
  if (g_port != 0) {
    bench::PairRatioReporter reporter(
        {{"BM_Base64Ours/min_time:1.000/real_time", "BM_Base64Coreutils/min_time:1.000/real_time",
          "(encoding in memory / coreutils base64 of the file, process included)"},
         {"BM_SendOurs/min_time:2.000/real_time", "BM_SendSwaks/min_time:2.000/real_time",
          "(full client / swaks --attach, 10 MB to aiosmtpd on loopback)"}},
        bench::PairRatioReporter::Clock::kReal);
    code = bench::RunWithRatios(argc, argv, reporter);
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  // With an error code, a failed delete does not throw and the exit code is kept.
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return code;
}
