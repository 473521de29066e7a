// The web server in a private network of the benchmark's own, over keep-alive connections on 127.0.0.1:
// requests/s of a 1 KB file and MB/s of a 50 MB file against a plain server that answers the same GET
// with one sendfile() call (in the same program and run), and requests/s of a web extension (the test
// extension QXGEchoTest, loaded and unloaded for every request, with a head of its own) against the 1 KB
// file.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/ratio_reporter.h"
#include "platform/net/stream_socket.h"
#include "platform/panel/panel_root.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "remote/server/vexil_server.h"

namespace {

// Must agree with the text "8080" that main() stores as WebServerPort.
constexpr uint16_t kWebPort = 8080;
constexpr uint16_t kPlainPort = 47101;
constexpr size_t kSmallBytes = 1024;
constexpr size_t kBigBytes = 50u << 20;

// Read by the plain server's threads without a lock: main() sets it before it starts them and does
// not change it afterwards.
std::filesystem::path webRoot;

// Reads a head up to its empty line; false when the peer closed.
bool ReadHead(int fd, std::string* head) {
  head->clear();
  char c = 0;
  // Also false when 8192 bytes bring no empty line. Reading byte by byte leaves whatever follows
  // the head in the socket for the next call, at the price of a read per byte: 40 for the GET of
  // /small.htm.
  while (head->size() < 8192) {
    if (!bench::readAll(fd, &c, 1)) return false;
    head->push_back(c);
    if (head->size() >= 4 && head->compare(head->size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

// A plain keep-alive server: each GET answered with its file's length and one sendfile().
void PlainServer(int listener) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::thread([fd] {
      bench::noDelay(fd);
      std::string head;
      while (ReadHead(fd, &head)) {
        // For "GET /small.htm HTTP/1.1" the spaces are at 3 and 14, so start is 4 and the path is
        // the 10 characters "/small.htm".
        const size_t start = head.find(' ') + 1;
        const std::string path = head.substr(start, head.find(' ', start) - start);
        // The leading slash has to go: appending an absolute path with operator/ would replace
        // webRoot instead of extending it.
        const int file = ::open((webRoot / path.substr(1)).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (file < 0 || ::fstat(file, &st) != 0) break;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) + "\r\n\r\n";
        bool ok = bench::writeAll(fd, reply.data(), reply.size());
        // sendfile() advances offset by what it sent, which may be less than asked, so the loop
        // goes on from there up to the file's size. A return of 0 or -1 ends it and, with it, the
        // connection.
        off_t offset = 0;
        while (ok && offset < st.st_size) ok = ::sendfile(fd, file, &offset, size_t(st.st_size - offset)) > 0;
        ::close(file);
        if (!ok) break;
      }
      ::close(fd);
    }).detach();
  }
}

// A keep-alive client that reads what comes in large pieces.
struct Client {
  int fd;
  std::vector<char> buffer = std::vector<char>(256 * 1024);
  // The bytes from at up to have are received but not yet consumed; they carry over from one Get()
  // to the next.
  size_t have = 0, at = 0;

  explicit Client(uint16_t port) : fd(bench::connectLoopback(port)) { bench::noDelay(fd); }
  ~Client() { ::close(fd); }

  // Appends one recv() to the buffer. When all is consumed it first rewinds, so the whole buffer
  // is free again. The caller must make sure that have is below the buffer's size: with no room
  // recv() is asked for 0 bytes and returns 0, which looks like a closed connection.
  bool Fill() {
    if (at == have) at = have = 0;
    const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
    if (n <= 0) return false;
    have += size_t(n);
    return true;
  }

  // One GET; the body's length, or -1.
  int64_t Get(const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: panel\r\n\r\n";
    if (!bench::writeAll(fd, request.data(), request.size())) return -1;
    size_t end;
    // The search starts at the first unconsumed byte, so end is relative to at. The string_view is
    // rebuilt each time because Fill() changes both indices.
    while ((end = std::string_view(buffer.data() + at, have - at).find("\r\n\r\n")) == std::string_view::npos) {
      // Only when the buffer is full to its end is the unread part moved to the front, to make
      // room for the rest of the head.
      if (have == buffer.size() && at > 0) {
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
        at = 0;
      }
      if (!Fill()) return -1;
    }
    const std::string head(buffer.data() + at, end + 4);
    at += end + 4;
    const size_t field = head.find("Content-Length: ");
    // The status code follows the 9 characters of "HTTP/1.1 ". Likewise the 16 below is the length
    // of "Content-Length: ", and stoll() stops at the carriage return after the number.
    if (field == std::string::npos || head.compare(9, 3, "200") != 0) return -1;
    const int64_t length = std::stoll(head.substr(field + 16));
    // The body is counted and dropped, not copied. Part of it may have come with the head; Fill()
    // is called only when nothing is left. The 50 MB file takes at least 201 receives of up to 256
    // KiB. Taking no more than left keeps the next reply's bytes in the buffer.
    for (int64_t left = length; left > 0;) {
      if (at == have && !Fill()) return -1;
      const size_t take = size_t(std::min<int64_t>(left, int64_t(have - at)));
      at += take;
      left -= int64_t(take);
    }
    return length;
  }
};

void Requests(benchmark::State& state, uint16_t port, const std::string& path, size_t expected) {
  Client client(port);
  for (auto _ : state) {
    // Only the length of the body is compared, not its content. After a failure the connection may
    // stand in the middle of a reply, so the loop ends there.
    if (client.Get(path) != int64_t(expected)) {
      state.SkipWithError("the GET failed");
      break;
    }
  }
  state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Throughput(benchmark::State& state, uint16_t port) {
  Client client(port);
  for (auto _ : state) {
    if (client.Get("/big.bin") != int64_t(kBigBytes)) {
      state.SkipWithError("the GET failed");
      break;
    }
  }
  // 50 MiB are 52.4288 MB of 10^6 bytes, the amount an iteration adds.
  state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * kBigBytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_VexilWebSmallFile(benchmark::State& state) { Requests(state, kWebPort, "/small.htm", kSmallBytes); }
void BM_PlainSendfileSmallFile(benchmark::State& state) { Requests(state, kPlainPort, "/small.htm", kSmallBytes); }
void BM_VexilWebBigFile(benchmark::State& state) { Throughput(state, kWebPort); }
void BM_PlainSendfileBigFile(benchmark::State& state) { Throughput(state, kPlainPort); }
// The extension's text: "method=GET query=head requests=1 body=".
void BM_VexilWebExtension(benchmark::State& state) {
  // The text has 38 characters. As only the length counts, a request number of two digits would
  // already fail the check.
  Requests(state, kWebPort, "/qxg/QXGEchoTest.dll?head", std::strlen("method=GET query=head requests=1 body="));
}

// The "/real_time" that UseRealTime() adds to the name is what the pair lambda in main() appends
// to find the results.
BENCHMARK(BM_VexilWebSmallFile)->UseRealTime();
BENCHMARK(BM_PlainSendfileSmallFile)->UseRealTime();
BENCHMARK(BM_VexilWebBigFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSendfileBigFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VexilWebExtension)->UseRealTime();

void WriteFile(const std::filesystem::path& file, size_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> chunk(std::min<size_t>(bytes, 1 << 20));
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char('a' + i % 26);
  // The last write is cut to what remains: 2.5 MiB would go out as 1, 1 and 0.5 MiB. With 0 bytes
  // the loop does not run and the file is empty.
  for (size_t done = 0; done < bytes; done += chunk.size()) out.write(chunk.data(), std::min(chunk.size(), bytes - done));
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!qztest::enterPrivateNetwork(&why)) {
    std::fprintf(stderr, "vexil_web_bench: no private network: %s\n", why.c_str());
    return 1;
  }
  const auto root = std::filesystem::temp_directory_path() / ("vexil_web_bench_" + std::to_string(::getpid()));
  webRoot = root / "Web";
  std::filesystem::create_directories(webRoot);
  std::filesystem::create_directories(root / "Windows" / "QXG");
  platform::setPanelRoot(root);
  WriteFile(webRoot / "small.htm", kSmallBytes);
  WriteFile(webRoot / "big.bin", kBigBytes);
  const auto extension = std::filesystem::path(QZ_BENCH_LIBRARY_DIR) / "QXGEchoTest.so";
  std::error_code copied;
  // The error_code overload reports a missing library through copied instead of throwing, so the
  // message can name the path. The benchmark requests the extension as /qxg/QXGEchoTest.dll, while
  // the file placed here ends in .so.
  std::filesystem::copy_file(extension, root / "Windows" / "QXG" / "QXGEchoTest.so", copied);
  if (copied) {
    std::fprintf(stderr, "vexil_web_bench: no test extension at %s\n", extension.c_str());
    return 1;
  }
  platform::RegKey key;
  // The settings are stored before the server is created and refreshed, and the wait below needs
  // the web port to be open.
  key.create(platform::RegKey(platform::RegRoot::LocalMachine), remote::kVexilSettingsKey);
  key.setString(u"WebServerEnabled", u"true");
  key.setString(u"WebServerPort", u"8080");
  key.setString(u"FullPathToWebServerRoot", u"\\Web");
  const int plain = platform::listenTcp(htonl(INADDR_LOOPBACK), kPlainPort, 16);
  if (plain < 0) {
    std::fprintf(stderr, "vexil_web_bench: the plain server did not start\n");
    return 1;
  }
  std::thread(PlainServer, plain).detach();
  auto* server = new remote::VexilServer;
  server->Refresh();
  if (!bench::waitListening(kWebPort)) {
    std::fprintf(stderr, "vexil_web_bench: the web server does not listen\n");
    return 1;
  }
  bench::InitializeRepeated(argc, argv, "0.5", 3);
  // One figure: the first benchmark's counter over the second's, both run here.
  const auto pair = [](const char* counter, const std::string& a, const std::string& b, const char* text) {
    bench::RatioFigure figure;
    // Naming the counter as the unit too prints both rates after the ratio. A ratio above 1 means
    // the first benchmark is faster.
    figure.counter = figure.unit = counter;
    bench::PairRatioReporter reporter({{"BM_" + a + "/real_time", "BM_" + b + "/real_time", text}},
                                      bench::PairRatioReporter::Clock::kReal, figure);
    // For the first pair the pattern is "BM_(VexilWebSmallFile|PlainSendfileSmallFile)". It
    // matches parts of names, so a new benchmark whose name begins with one of these would run
    // along.
    benchmark::RunSpecifiedBenchmarks(&reporter, "BM_(" + a + "|" + b + ")");
  };
  pair("requests/s", "VexilWebSmallFile", "PlainSendfileSmallFile", "(1 KB file requests over a plain sendfile server's)");
  pair("MB/s", "VexilWebBigFile", "PlainSendfileBigFile", "(a 50 MB file over a plain sendfile server's)");
  // The small file is measured again here, as each call has its own reporter and compares only
  // results of its own run.
  pair("requests/s", "VexilWebExtension", "VexilWebSmallFile", "(extension requests over 1 KB file requests)");
  benchmark::Shutdown();
  server->CloseAll();
  std::filesystem::remove_all(root);
  return 0;
}
