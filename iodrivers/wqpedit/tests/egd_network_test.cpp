// EGD across network namespaces: iodrv-harness runs the driver in one private network, the Python EGD peer
// (tools/egdpeer) or a second harness in another, joined by a veth pair. The peer produces by unicast,
// broadcast and multicast and reports what the driver produced; it injects faulty and forged datagrams.
// Each case runs as a child role, which enters the private network before it starts anything.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iodrivers/wqpedit/config_tree.h"
#include "iodrivers/wqpedit/egd_handler.h"
#include "iodrivers/wqpedit/egd_time_stamp.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"
#include "platform/net/net.h"
#include "platform/net/socket.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace egd_network_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int Fail(int code, const std::string& what) {
  std::fprintf(stderr, "egd_network_test: %s\n", what.c_str());
  return code;
}

std::string Harness() { return (qztest::binDir() / "iodrv-harness").string(); }
std::string Peer() { return (qztest::sourceDir() / "tools" / "egdpeer" / "egdpeer.py").string(); }
fs::path Projects() { return QZ_WQPEDIT_EGD_PROJECTS_DIR; }

uint32_t Ip(const char* text) {
  uint32_t a = 0;
  platform::ipv4FromText(text, &a);
  return a;
}

// The peer's control channel: one JSON command per datagram, one JSON reply.
class PeerControl {
 public:
  explicit PeerControl(const char* address) : to_{Ip(address), 18300} {
    socket_ = platform::openDatagramSocket();
  }
  ~PeerControl() { platform::closeSocket(socket_); }
  std::string Ask(const std::string& json, std::chrono::milliseconds timeout = 2s) {
    int error = 0;
    platform::sendDatagram(socket_, json.data(), json.size(), to_, &error);
    platform::SocketSet read;
    read.add(socket_);
    if (platform::selectSockets(&read, nullptr, static_cast<uint64_t>(timeout.count()) * 1000, &error) <= 0) return "";
    char buffer[65536];
    const platform::ReceivedDatagram r = platform::receiveDatagram(socket_, buffer, sizeof buffer);
    return r.bytes > 0 ? std::string(buffer, static_cast<size_t>(r.bytes)) : "";
  }
  bool Ok(const std::string& json) { return Ask(json).find("\"ok\": true") != std::string::npos; }
  bool WaitReady() {
    return qztest::waitUntil([&] { return Ok(R"({"cmd": "ping"})"); }, 10s);
  }

 private:
  platform::SocketHandle socket_;
  platform::Ipv4Endpoint to_;
};

// The numbers of a JSON array named `key` in `json` (the peer's reports are flat).
template <class T>
std::vector<T> Numbers(const std::string& json, const std::string& key) {
  std::vector<T> out;
  const size_t at = json.find("\"" + key + "\": [");
  if (at == std::string::npos) return out;
  const size_t open = json.find('[', at), close = json.find(']', at);
  std::istringstream in(json.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(static_cast<T>(std::stod(item)));
  return out;
}

// One scan line of the harness: "scan N A=1 B=2".
struct Scan {
  int number = 0;
  std::map<std::string, std::string> values;
  std::string status;  // the driver's status line of the scan
};
std::vector<Scan> Scans(const std::string& out) {
  std::vector<Scan> scans;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("scan ", 0) != 0) continue;
    std::istringstream words(line.substr(5));
    int n = 0;
    words >> n;
    std::string word;
    words >> word;
    if (word == "driver") {
      if (!scans.empty()) scans.back().status = line;
      continue;
    }
    Scan s;
    s.number = n;
    do {
      const size_t eq = word.find('=');
      if (eq == std::string::npos) continue;
      std::string value = word.substr(eq + 1);
      // A text value runs to its closing quote, blanks included.
      while (value.size() > 0 && value[0] == '"' && (value.size() == 1 || value.back() != '"')) {
        std::string more;
        if (!(words >> more)) break;
        value += " " + more;
      }
      s.values[word.substr(0, eq)] = value;
    } while (words >> word);
    scans.push_back(s);
  }
  return scans;
}

// Starts the peer in a namespace of its own (10.1.0.2, and 10.1.0.3 for forged datagrams).
bool StartPeer(qztest::Child* peer, std::string* error) {
  if (!qztest::enterPrivateNetwork(error)) return false;
  return qztest::startInPeerNamespace("eg", "10.1.0.1/24", "10.1.0.2/24", {"python3", "-B", Peer()}, peer, error,
                                      {"10.1.0.3/24"});
}

std::future<qztest::ProgramRun> RunHarness(const std::string& runFile, int scans,
                                           const std::vector<std::string>& more = {}) {
  return std::async(std::launch::async, [=] {
    std::vector<std::string> args = {"--run", (Projects() / runFile).string(), "--drivers", QZ_TEST_DRIVERS_FOLDER,
                                     "--scans", std::to_string(scans), "--period", "10", "--print", "In1", "--print",
                                     "WQPDeviceHealthy[1]", "--print", "WQPLastDeviceError[1]"};
    args.insert(args.end(), more.begin(), more.end());
    return qztest::runProgram(Harness(), args, 60s);
  });
}

// Request ids that rise by one, at a median gap of about the 20 ms period. "" or what is wrong. A datagram
// still in flight when the next is due is not sent and its id is used up: a stalled machine skips ids, and
// then the gap in time shows the stall (a jump of k ids after at least k - 1/2 periods). Of the other
// steps one in twenty may skip an id.
std::string CheckIds(const std::vector<long>& ids, std::vector<double> times) {
  if (ids.size() < 20) return "too few produced datagrams";
  constexpr double kPeriod = 0.020;
  size_t steps = 0;
  for (size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] <= ids[i - 1]) return "request ids not rising";
    const long jump = ids[i] - ids[i - 1];
    const bool stalled = i < times.size() && times[i] - times[i - 1] >= (static_cast<double>(jump) - 0.5) * kPeriod;
    if (jump == 1 || stalled) ++steps;
  }
  if (steps * 20 < (ids.size() - 1) * 19) return "request ids not consecutive";
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  const double median = gaps[gaps.size() / 2];
  if (median < 0.010 || median > 0.040) return "median period " + std::to_string(median) + " s";
  return "";
}

// The peer's report of the driver's produced exchange 2.
std::string ProducedReport(PeerControl& control) {
  return control.Ask(R"({"cmd": "received", "exchange": 2, "producer": "10.1.0.1"})");
}

// The number of the report's datagrams (0 without a report).
long ProducedCount(const std::string& report) {
  const size_t count = report.find("\"count\": ");
  return count != std::string::npos ? std::stol(report.substr(count + 9)) : 0;
}

// The driver's produced exchange 2 as the peer saw it: ids 1, 2, 3, ... at about the 20 ms period.
std::string CheckProduced(PeerControl& control) {
  const std::string report = ProducedReport(control);
  const std::vector<long> ids = Numbers<long>(report, "request_ids");
  if (!ids.empty() && ProducedCount(report) > 0 && ProducedCount(report) <= 200 && ids.front() != 1) {
    return "the first request id is not 1: " + report;
  }
  const std::string wrong = CheckIds(ids, Numbers<double>(report, "times"));
  return wrong.empty() ? "" : wrong + ": " + report;
}

// tshark's EGD dissector on the pair's end here: what the driver (10.1.0.1) sent, decoded. The peer produces
// before the capture starts: the capture takes its datagrams too, and it is live once the first of them is in
// the file (the file itself is made before the capture sees packets); decoding keeps to the driver's.
class Capture {
 public:
  Capture() : file_(fs::temp_directory_path() / ("egd-" + std::to_string(::getpid()) + ".pcapng")) {
    if (!fs::exists(qztest::findProgram("tshark"))) return;
    child_ = qztest::spawnProgram(qztest::findProgram("tshark").string(),
                                  {"-q", "-i", "ega", "-f", "udp port 18246", "-w", file_.string()});
    std::error_code error;
    qztest::waitUntil([&] { return fs::exists(file_); }, 10s);
    const uintmax_t empty = fs::file_size(file_, error);
    if (!qztest::waitUntil([&] { return fs::file_size(file_, error) > empty && !error; }, 10s)) {
      std::fprintf(stderr, "egd_network_test: the capture takes no packet\n");
    }
  }
  ~Capture() { fs::remove(file_); }
  bool available() const { return child_.pid() > 0; }
  // Ends the capture and decodes it: the fields of the packets that pass `filter`, one line each.
  std::string Decode(const std::string& filter, const std::vector<std::string>& fields) {
    if (child_.pid() > 0 && !stopped_) {
      child_.kill(SIGINT);
      child_.wait(10s);
      stopped_ = true;
    }
    std::vector<std::string> args = {"-r", file_.string(), "-Y", "ip.src == 10.1.0.1 && (" + filter + ")", "-T",
                                     "fields"};
    for (const std::string& f : fields) {
      args.push_back("-e");
      args.push_back(f);
    }
    const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("tshark").string(), args, 30s);
    return run.out;
  }
  // "" when tshark decodes request ids 1, 2, 3, ... of exchange 2 at about the period.
  std::string Check() {
    const std::string out = Decode("egd.exid == 2", {"egd.rid", "frame.time_relative"});
    std::vector<long> ids;
    std::vector<double> times;
    std::istringstream in(out);
    long id = 0;
    double at = 0;
    while (in >> id >> at) {
      ids.push_back(id);
      times.push_back(at);
    }
    if (ids.empty() || ids.front() != 1) return "tshark: the first request id is not 1:\n" + out;
    const std::string wrong = CheckIds(ids, times);
    return wrong.empty() ? "" : "tshark: " + wrong + ":\n" + out;
  }

 private:
  fs::path file_;
  qztest::Child child_;
  bool stopped_ = false;
};

QZ_CHILD_ROLE(egd_consume) {
  const std::string mode = args.at(0);
  std::string error;
  qztest::Child peer;
  if (!StartPeer(&peer, &error)) return Fail(10, error);
  PeerControl control("10.1.0.2");
  if (!control.WaitReady()) return Fail(11, "the peer does not answer");
  const bool multicast = mode == "multicast";
  const std::string to = mode == "unicast" ? "10.1.0.1" : mode == "broadcast" ? "10.1.0.255" : "224.0.7.5";
  if (multicast && !control.Ok(R"({"cmd": "join", "group": "224.0.7.6", "interface": "10.1.0.2"})")) {
    return Fail(12, "join");
  }
  if (!control.Ok(R"({"cmd": "produce", "name": "p", "to": ")" + to +
                  R"(", "exchange": 1, "producer": "10.1.0.2", "period_ms": 20, "data": "3412", "source": "10.1.0.2", "interface": "10.1.0.2"})")) {
    return Fail(13, "produce");
  }
  Capture capture;
  if (mode == "unicast" && !capture.available()) std::fprintf(stderr, "egd_network_test: no tshark, no capture\n");
  auto harness = RunHarness(multicast ? "egd-multicast.run" : "egd-unicast.run", 300);
  // The driver runs once the peer has its produced datagrams (a loaded machine starts the harness late).
  if (!qztest::waitUntil([&] { return ProducedCount(ProducedReport(control)) >= 20; }, 30s)) {
    harness.wait();
    return Fail(14, "the driver produced too few datagrams: " + ProducedReport(control));
  }
  // A datagram of the exchange from another address of the producer's host.
  for (int i = 0; i < 5; ++i) {
    control.Ok(R"({"cmd": "send", "to": "10.1.0.1", "exchange": 1, "producer": "10.1.0.2", "request": )" +
               std::to_string(30000 + i) + R"(, "data": "AD0B", "source": "10.1.0.3"})");
    std::this_thread::sleep_for(20ms);
  }
  std::string produced;
  if (mode == "unicast") {
    produced = CheckProduced(control);
    control.Ok(R"({"cmd": "stop", "name": "p"})");
    std::this_thread::sleep_for(60ms);  // the producer's last datagram is taken
    // 3 bytes short, 2 bytes long, version 2: each followed by a good datagram, which makes the node healthy
    // again while its error stays the last one (and keeps the time-out away).
    const char* faults[] = {R"("length": 31)", R"("length": 36)", R"("version": 2)"};
    int id = 50000;
    for (const char* fault : faults) {
      const std::string send = R"({"cmd": "send", "to": "10.1.0.1", "exchange": 1, "producer": "10.1.0.2", "data": "3412", "source": "10.1.0.2", "request": )";
      control.Ok(send + std::to_string(id++) + ", " + fault + "}");
      std::this_thread::sleep_for(50ms);
      control.Ok(send + std::to_string(id++) + "}");
      std::this_thread::sleep_for(100ms);
    }
    // Then silence: 852 after the update time-out.
  }
  const qztest::ProgramRun run = harness.get();
  if (mode != "unicast") produced = CheckProduced(control);
  control.Ok(R"({"cmd": "quit"})");
  peer.wait(5s);
  if (run.code != 0) return Fail(20, "harness: " + std::to_string(run.code) + "\n" + run.out + run.err);
  const std::vector<Scan> scans = Scans(run.out);
  if (scans.size() != 300) return Fail(21, "scans: " + run.out);
  bool followed = false;
  std::vector<std::string> errors;
  for (const Scan& s : scans) {
    if (s.values.at("In1") == "4660" && s.values.at("WQPDeviceHealthy[1]") == "1") followed = true;
    if (s.values.at("In1") == "2989") return Fail(22, "a forged datagram was taken:\n" + run.out);
    const std::string& e = s.values.at("WQPLastDeviceError[1]");
    if (errors.empty() || errors.back() != e) errors.push_back(e);
  }
  if (!followed) return Fail(23, "In1 never followed the peer:\n" + run.out);
  if (!produced.empty()) return Fail(24, produced);
  if (mode == "unicast" && capture.available()) {
    if (const std::string wrong = capture.Check(); !wrong.empty()) return Fail(29, wrong);
  }
  if (mode == "unicast") {
    std::vector<std::string> wanted = {"855", "856", "851", "852"};
    size_t w = 0;
    for (const std::string& e : errors) {
      if (w < wanted.size() && e == wanted[w]) ++w;
    }
    if (w != wanted.size()) {
      std::string seen;
      for (const std::string& e : errors) seen += e + " ";
      return Fail(25, "errors seen: " + seen + "\n" + run.out);
    }
    if (run.out.find("is 3 bytes too short.") == std::string::npos ||
        run.out.find("is 2 bytes too long.") == std::string::npos) {
      return Fail(26, "the details of 855 and 856:\n" + run.out);
    }
    if (errors.front() != "0") return Fail(27, "an error before the peer stopped:\n" + run.out);
  } else {
    // Errors of the consumed exchange (a stalled machine may overflow the produced one: 868).
    for (const std::string& e : errors) {
      if (e != "0" && e != "868") return Fail(28, "error " + e + " while the peer produced:\n" + run.out);
    }
  }
  return 0;
}

// Another host (10.1.0.3) sends the consumed exchange under the producer's id, with request ids far ahead
// of the producer's, at 50 a second and at 1 kHz, while the producer (10.1.0.2, every 20 ms) gets new data
// every 100 ms. The driver takes none of the forged data and still follows the producer: it shows most of
// the values the producer sent, and the node stays healthy.
QZ_CHILD_ROLE(egd_forged_flood) {
  std::string error;
  qztest::Child peer;
  if (!StartPeer(&peer, &error)) return Fail(10, error);
  PeerControl control("10.1.0.2");
  if (!control.WaitReady()) return Fail(11, "the peer does not answer");
  auto hex = [](int value) {  // In1's value as the exchange's two data bytes (little-endian)
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", value & 0xFF, (value >> 8) & 0xFF);
    return std::string(text);
  };
  for (const int periodMs : {20, 1}) {
    const std::string rate = std::to_string(1000 / periodMs) + " forged datagrams a second";
    if (!control.Ok(R"({"cmd": "produce", "name": "p", "to": "10.1.0.1", "exchange": 1, "producer": "10.1.0.2", "period_ms": 20, "data": ")" +
                    hex(1) + R"(", "source": "10.1.0.2"})") ||
        !control.Ok(R"({"cmd": "produce", "name": "f", "to": "10.1.0.1", "exchange": 1, "producer": "10.1.0.2", "period_ms": )" +
                    std::to_string(periodMs) + R"(, "request": 30000, "data": "AD0B", "source": "10.1.0.3"})")) {
      return Fail(12, "produce");
    }
    auto harness = RunHarness("egd-unicast.run", 300);
    // New data every 100 ms while the harness runs: 1, 2, 3, ...
    int value = 1;
    while (harness.wait_for(100ms) != std::future_status::ready) {
      if (value < 1000) control.Ok(R"({"cmd": "set", "name": "p", "data": ")" + hex(++value) + R"("})");
    }
    control.Ok(R"({"cmd": "stop", "name": "f"})");
    control.Ok(R"({"cmd": "stop", "name": "p"})");
    const qztest::ProgramRun run = harness.get();
    if (run.code != 0) return Fail(20, rate + ": harness: " + std::to_string(run.code) + "\n" + run.out + run.err);
    const std::vector<Scan> scans = Scans(run.out);
    if (scans.size() != 300) return Fail(21, rate + ": scans: " + run.out);
    // From the first scan that shows the producer's data on: the values shown, and the scans not healthy.
    std::vector<int> shown;
    size_t from = scans.size(), unhealthy = 0;
    for (size_t i = 0; i < scans.size(); ++i) {
      const Scan& s = scans[i];
      const int in1 = std::stoi(s.values.at("In1"));
      if (in1 == 2989) return Fail(22, rate + ": a forged datagram was taken:\n" + run.out);
      if (from == scans.size() && in1 != 0 && s.values.at("WQPDeviceHealthy[1]") == "1") from = i;
      if (from == scans.size()) continue;
      if (s.values.at("WQPDeviceHealthy[1]") != "1") ++unhealthy;
      if (shown.empty() || shown.back() != in1) shown.push_back(in1);
    }
    // The producer was sending before the harness started: its data is there within the first scans.
    if (from > 50 || shown.size() < 2) return Fail(23, rate + ": In1 did not follow the producer:\n" + run.out);
    // Every value lasts 100 ms, five datagrams of the producer and ten scans: each one is shown from the
    // first one on, but for the odd one a stalled machine skips (the last one set may come after the last
    // scan).
    const int sent = value - shown.front() + 1;
    std::string seen;
    for (int v : shown) seen += " " + std::to_string(v);
    if (static_cast<int>(shown.size()) * 10 < (sent - 1) * 8) {
      return Fail(24, rate + ": " + std::to_string(shown.size()) + " of " + std::to_string(sent) +
                          " values shown:" + seen + "\n" + run.out);
    }
    if (unhealthy * 20 > scans.size() - from) {
      return Fail(25, rate + ": " + std::to_string(unhealthy) + " of " + std::to_string(scans.size() - from) +
                          " scans not healthy\n" + run.out);
    }
    std::fprintf(stderr, "egd_network_test: %s: %zu of %d values shown, %zu scans not healthy\n", rate.c_str(),
                 shown.size(), sent, unhealthy);
  }
  control.Ok(R"({"cmd": "quit"})");
  peer.wait(5s);
  return 0;
}

// The control byte values in the order they went out, each run of equal values once.
std::vector<int> Runs(const std::vector<int>& bytes) {
  std::vector<int> runs;
  for (int b : bytes) {
    if (runs.empty() || runs.back() != b) runs.push_back(b);
  }
  return runs;
}

// "" when the control bytes show the handshake with a station that reports two faults and is then
// cleared: two acknowledgements (bit 0 on, then off again) before the clear (bit 7 alone), and bit 0
// never together with bit 7. The first datagram may already acknowledge the first fault.
std::string CheckHandshake(const std::vector<int>& bytes) {
  std::vector<int> runs = Runs(bytes);
  std::string seen;
  for (int b : runs) seen += std::to_string(b) + " ";
  if (!runs.empty() && runs.front() == 0) runs.erase(runs.begin());
  const std::vector<int> wanted = {1, 0, 1, 0, 128, 0};
  if (runs != wanted) return "control bytes " + seen;
  return "";
}

std::vector<int> FirstBytesOf(const std::string& report) {
  // "first_bytes": [[1, 0], [7, 1], ...]
  std::vector<int> out;
  const size_t at = report.find("\"first_bytes\": [");
  if (at == std::string::npos) return out;
  std::istringstream in(report.substr(at + 16, report.find("]]", at) - at - 16 + 1));
  char c = 0;
  long id = 0;
  int value = 0;
  while (in >> c && c == '[' && in >> id >> c >> value >> c) {
    out.push_back(value);
    in >> c;  // ','
  }
  return out;
}

// A Modara station on EGD (the peer) reports two faults, one after the other: the driver takes each into
// its history and acknowledges it with bit 0 of the control byte; the table shows the history newest
// first when the program refreshes it (by node number and by address), "MQDAllFaultTables" follows it every
// scan; a clear goes out as bit 7 and empties the table. The generic node 2 has no fault table; and a
// station that stays silent shows -1 while its refresh stays asked for. The peer's consumer and tshark see the control bytes.
QZ_CHILD_ROLE(egd_station_faults) {
  std::string error;
  qztest::Child peer;
  if (!StartPeer(&peer, &error)) return Fail(10, error);
  PeerControl control("10.1.0.2");
  if (!control.WaitReady()) return Fail(11, "the peer does not answer");
  // Rack 1, slot 2, point 3, fuse blown; rack 2, slot 4, loss of I/O module (point 0).
  const int32_t first = 0x05030201, second = 0x06000402;
  if (!control.Ok(R"({"cmd": "station", "name": "s", "to": "10.1.0.1", "exchange": 1, "producer": "10.1.0.2",)"
                  R"( "period_ms": 20, "source": "10.1.0.2", "data": "3412", "faults": [[1, 2, 3, 5], [2, 4, 0, 6]],)"
                  R"( "control_exchange": 2, "control_producer": "10.1.0.1"})")) {
    return Fail(12, "station");
  }
  Capture capture;
  const std::vector<std::string> print = {
      "--print", "WQPFaultTable[0]", "--print", "WQPFaultTable[1]", "--print", "WQPFaultTable[2]",
      "--print", "MQDFaultText", "--print", "WQPFaultClear", "--print", "WQPFaultRefresh",
      "--print", "WQPFaultAddress", "--print", "MQDAllFaultTables[32]", "--print", "MQDAllFaultTables[33]"};
  std::vector<std::string> options = print;
  for (const char* set : {"60:WQPFaultRefresh=1", "70:WQPFaultAddress=10.1.0.2", "80:WQPFaultClear=1",
                          "120:WQPFaultAddress=2"}) {
    options.push_back("--set");
    options.push_back(set);
  }
  const qztest::ProgramRun run = RunHarness("egd-station.run", 130, options).get();
  const std::string report = control.Ask(R"({"cmd": "received", "exchange": 2, "producer": "10.1.0.1"})");
  const std::string station = control.Ask(R"({"cmd": "station_report", "name": "s"})");
  control.Ok(R"({"cmd": "stop", "name": "s"})");
  // The same station silent: its node is not healthy, and its table shows -1.
  options = print;
  options.insert(options.end(), {"--set", "30:WQPFaultRefresh=1"});
  const qztest::ProgramRun silent = RunHarness("egd-station.run", 40, options).get();
  control.Ok(R"({"cmd": "quit"})");
  peer.wait(5s);
  if (run.code != 0 || silent.code != 0) return Fail(20, "harness: " + run.out + run.err + silent.out + silent.err);
  const std::vector<Scan> scans = Scans(run.out);
  if (scans.size() != 130) return Fail(21, "scans: " + run.out);
  auto at = [&](int n) -> const std::map<std::string, std::string>& { return scans.at(static_cast<size_t>(n - 1)).values; };
  const std::string f1 = std::to_string(first), f2 = std::to_string(second);
  // Scan 1 shows the history before anything came: no fault.
  if (at(1).at("WQPFaultTable[0]") != "0" || at(1).at("MQDFaultText") != "\"No Fault\"") return Fail(22, run.out);
  // Both reports came in well before scan 60; MQDAllFaultTables follows the history every scan.
  if (at(59).at("MQDAllFaultTables[32]") != f2 || at(59).at("MQDAllFaultTables[33]") != f1) return Fail(23, run.out);
  if (at(59).at("WQPFaultTable[0]") != "0") return Fail(24, "the table changed without a refresh:\n" + run.out);
  for (int n : {60, 70}) {
    const auto& v = at(n);
    if (v.at("WQPFaultTable[0]") != f2 || v.at("WQPFaultTable[1]") != f1 || v.at("WQPFaultTable[2]") != "0" ||
        v.at("MQDFaultText") != "\"Rack 2, Slot 4: Loss of I/O Module\"" || v.at("WQPFaultRefresh") != "0") {
      return Fail(25, "scan " + std::to_string(n) + ":\n" + run.out);
    }
  }
  // The clear: WQPFaultClear stays set until the datagram with bit 7 went out (within a produced period of
  // 50 ms), then the next scan shows the emptied history.
  int cleared = 0;
  for (int n = 80; n <= 100 && cleared == 0; ++n) {
    if (at(n).at("WQPFaultClear") == "0") cleared = n;
  }
  if (cleared == 0) return Fail(26, "the clear never ended:\n" + run.out);
  const auto& after = at(cleared + 1);
  if (after.at("WQPFaultTable[0]") != "0" || after.at("WQPFaultTable[1]") != "0" ||
      after.at("MQDFaultText") != "\"No Fault\"" || after.at("MQDAllFaultTables[32]") != "0") {
    return Fail(27, "after the clear:\n" + run.out);
  }
  // Node 2 is a generic device.
  const auto& generic = at(120);
  if (generic.at("WQPFaultAddress") != "\"Invalid Address\"" || generic.at("WQPFaultTable[0]") != "-1" ||
      generic.at("WQPFaultTable[2]") != "-1" || generic.at("MQDFaultText") != "\"Invalid\"") {
    return Fail(28, "node 2:\n" + run.out);
  }
  if (station.find("\"acks\": 2") == std::string::npos || station.find("\"clears\": 1") == std::string::npos ||
      station.find("\"faults\": []") == std::string::npos) {
    return Fail(29, "the station: " + station);
  }
  if (const std::string wrong = CheckHandshake(FirstBytesOf(report)); !wrong.empty()) {
    return Fail(30, "the peer saw " + wrong + "\n" + report);
  }
  if (capture.available()) {
    std::vector<int> bytes;
    std::istringstream in(capture.Decode("egd.exid == 2", {"data.data"}));
    std::string hex;
    while (in >> hex) bytes.push_back(std::stoi(hex.substr(0, 2), nullptr, 16));
    if (const std::string wrong = CheckHandshake(bytes); !wrong.empty()) return Fail(31, "tshark saw " + wrong);
  }
  const std::vector<Scan> quiet = Scans(silent.out);
  if (quiet.size() != 40) return Fail(32, silent.out);
  const auto& shown = quiet[29].values;
  if (shown.at("WQPFaultTable[0]") != "-1" || shown.at("WQPFaultTable[2]") != "-1" ||
      shown.at("MQDFaultText") != "\"Invalid\"" || shown.at("WQPDeviceHealthy[1]") != "0" ||
      shown.at("WQPFaultRefresh") != "1") {  // the refresh waits for the station
    return Fail(33, "a silent station:\n" + silent.out);
  }
  return 0;
}

// Two drivers, one in each namespace, each consuming what the other produces.
QZ_CHILD_ROLE(egd_pair) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(10, error);
  const fs::path out = fs::temp_directory_path() / ("egd-pair-" + std::to_string(::getpid()) + ".txt");
  const std::string command = Harness() + " --run " + (Projects() / "egd-pair-b.run").string() + " --drivers " +
                              QZ_TEST_DRIVERS_FOLDER +
                              " --scans 150 --period 10 --print In1 --print WQPDeviceHealthy[1] --print "
                              "WQPLastDeviceError[1] > " + out.string() + " 2>&1";
  qztest::Child other;
  if (!qztest::startInPeerNamespace("eg", "10.1.0.1/24", "10.1.0.2/24", {"sh", "-c", command}, &other, &error)) {
    return Fail(11, error);
  }
  auto harness = RunHarness("egd-pair-a.run", 150);
  const qztest::ProgramRun run = harness.get();
  const auto code = other.wait(30s);
  const std::string otherOut = qztest::readFile(out);
  fs::remove(out);
  if (run.code != 0 || !code || *code != 0) return Fail(12, run.out + run.err + "\n---\n" + otherOut);
  auto follows = [](const std::string& output, const char* value) {
    for (const Scan& s : Scans(output)) {
      if (s.values.at("In1") == value && s.values.at("WQPDeviceHealthy[1]") == "1") return true;
    }
    return false;
  };
  if (!follows(run.out, "222")) return Fail(13, "A never got B's 222:\n" + run.out);
  if (!follows(otherOut, "111")) return Fail(14, "B never got A's 111:\n" + otherOut);
  return 0;
}

// A produce-only handler keeps its receive socket: its inode stays for a thousand passes and 832 never
// comes. A consumer that hears nothing gets a new socket once per update time-out, also without 832.
QZ_CHILD_ROLE(egd_receive_socket) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.1.0.1/24", &error)) return Fail(10, error);
  wqp::LocalInterfaceTable()[0] = {"10.1.0.1", Ip("10.1.0.1"), Ip("255.255.255.0")};
  auto inode = [](platform::SocketHandle s) {
    struct stat st {};
    return ::fstat(s, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
  };
  {
    wqp::EGDHandler h;
    if (h.AddProducedExchange(5, 2, Ip("10.1.0.1"), "10.1.0.1", "10.1.0.9", 0, 8, 0) != 0) return Fail(11, "add");
    if (h.Open() != 0) return Fail(12, "open " + std::to_string(wqp::Messages().LastCode()));
    const uint64_t first = inode(h.ReceiveSocket());
    for (int pass = 0; pass < 1000; ++pass) {
      h.ReceivePass();
      h.SendPass();
      if (wqp::Messages().LastCode() == 832) return Fail(13, "832 at pass " + std::to_string(pass));
      if (inode(h.ReceiveSocket()) != first) return Fail(14, "the socket changed at pass " + std::to_string(pass));
      std::this_thread::sleep_for(1ms);
    }
    h.Close();
  }
  {
    // The consumer's time is simulated: a renewal is due after 50 ms of it without a datagram, however
    // slowly the passes come. The worker closes the replaced socket in real time (it is woken for it);
    // each renewal is waited for before time moves on.
    platform::SimClock sim;
    platform::setClock(&sim);
    wqp::EGDTimeStamp::ResetClock();
    wqp::EGDHandler h;
    if (h.AddConsumedExchange(10, 50, 1, Ip("10.1.0.2"), "10.1.0.2", "10.1.0.1", 0, 2, 0) != 0) return Fail(15, "add");
    if (h.Open() != 0) return Fail(16, "open");
    std::vector<uint64_t> seen = {inode(h.ReceiveSocket())};
    std::vector<uint32_t> handedOver;  // simulated milliseconds at which the old socket went to the worker
    for (uint32_t ms = 0; ms < 300; ++ms) {
      h.ReceivePass();
      if (wqp::Messages().LastCode() == 832) return Fail(17, "832 at " + std::to_string(ms) + " ms");
      // The handler lets go of its socket when it hands it over (the worker may have closed it already).
      if (h.ReceiveSocket() == platform::kInvalidSocket) {
        handedOver.push_back(ms);
        if (!qztest::waitUntil([&] { return h.Queue()->SocketToClose() == platform::kInvalidSocket; }, 20s)) {
          return Fail(18, "the worker did not close the replaced socket");
        }
        h.ReceivePass();  // the new socket, at the same time
        const uint64_t now = inode(h.ReceiveSocket());
        if (now == 0 || now == seen.back()) return Fail(19, "no new socket at " + std::to_string(ms) + " ms");
        seen.push_back(now);
      }
      sim.advance(1ms);
    }
    h.Close();
    platform::setClock(nullptr);
    // One renewal per time-out of 50 ms without a datagram, from the start on.
    std::string times;
    for (uint32_t t : handedOver) times += " " + std::to_string(t);
    if (handedOver != std::vector<uint32_t>{50, 100, 150, 200, 250}) return Fail(20, "renewals at" + times);
  }
  return 0;
}

// The driver's EGD worker is stopped and joined when the driver object goes (ClearRegistry, the library's
// detach step), also without a StopScan before.
QZ_CHILD_ROLE(egd_worker_joined) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.1.0.1/24", &error)) return Fail(10, error);
  auto threads = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const size_t before = threads();
  wqp::NodeConfig config;
  config.nodeNumber = 1;
  config.family = wqp::kGeneric;
  std::strcpy(config.ipAddress, "10.1.0.9");
  config.producedExchangeId = 2;
  config.producedPeriod = 10;
  auto* node = new wqp::RuntimeNode(config);
  wqp::SlotConfig slot;
  slot.slotNumber = 1;
  slot.outputWords = 1;
  slot.parameterCount = 1;
  const uint16_t key = 1, width = 16;
  std::memcpy(slot.outputLayout + 6, &key, 2);
  std::memcpy(slot.outputLayout + 8, &width, 2);
  node->AddChild(new wqp::RuntimeSlot(slot));
  auto* root = new wqp::RuntimeDriver(7);
  root->AddChild(node);
  auto* driver = new wqp::PumpedDriver(*root);
  delete root;
  if (driver->Initialize() != 0 || driver->StartScan() != 0) return Fail(11, "start");
  for (int i = 0; i < 5; ++i) {
    driver->ReadIO();
    driver->WriteIO();
    std::this_thread::sleep_for(10ms);
  }
  if (threads() != before + 1) return Fail(12, "the worker: " + std::to_string(threads()) + " threads");
  delete driver;  // what ClearRegistry and the detach step do
  // A joined thread's task entry may stay listed for a moment after the join returns (its exit is not yet
  // reaped); a worker left running never leaves.
  qztest::waitUntil([&] { return threads() == before; }, 2s);
  if (threads() != before) return Fail(13, "the worker is still there: " + std::to_string(threads()));
  return 0;
}

// The send pass on real sockets: when an exchange is due (the two-thirds rule), its request ids, and a
// datagram still in flight when the next one is due.
QZ_CHILD_ROLE(egd_send_pass) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.1.0.1/24", &error)) return Fail(10, error);
  wqp::LocalInterfaceTable()[0] = {"10.1.0.1", Ip("10.1.0.1"), Ip("255.255.255.0")};
  wqp::EGDHandler h;
  if (h.AddProducedExchange(100, 2, Ip("10.1.0.1"), "10.1.0.1", "10.1.0.9", 0, 4, 0) != 0 ||
      h.AddProducedExchange(0, 3, Ip("10.1.0.1"), "10.1.0.1", "10.1.0.9", 0, 4, 0) != 0 || h.Open() != 0) {
    return Fail(11, "open");
  }
  wqp::EGDExchange* e = h.FindProduced(2, Ip("10.1.0.1"));
  wqp::EGDExchange* every = h.FindProduced(3, Ip("10.1.0.1"));
  auto sentId = [](wqp::EGDExchange* x) { return static_cast<int>(x->datagram[2] | x->datagram[3] << 8); };
  auto settle = [&](wqp::EGDExchange* x) {
    qztest::waitUntil([&] { return x->sendStatus.load() == wqp::kSendDone; }, 2s);
  };
  // Both exchanges are sent before the next pass: one still in flight would overflow (and use up an id).
  auto settleBoth = [&] {
    settle(e);
    settle(every);
  };
  h.SendPass();  // the first pass sends both
  if (sentId(e) != 1 || sentId(every) != 1) return Fail(12, "first ids");
  struct Row {
    uint32_t agoMs;
    bool sent;
  };
  // Period 100 ms: due at 100; at 70 ms waiting one more pass of 70 would miss by more than sending now
  // anticipates (40 > 30); at 60 it would not (20 < 40).
  const Row rows[] = {{60, false}, {70, true}, {101, true}, {10, false}};
  int expected = 1;
  for (const Row& row : rows) {
    settleBoth();
    e->lastTime = wqp::EGDTimeStamp::Current() - row.agoMs;
    h.SendPass();
    if (row.sent) ++expected;
    if (sentId(e) != expected) {
      return Fail(13, std::to_string(row.agoMs) + " ms ago: id " + std::to_string(sentId(e)));
    }
  }
  // Period 0: every pass.
  settleBoth();
  const int before = sentId(every);
  for (int i = 0; i < 3; ++i) {
    settleBoth();
    h.SendPass();
  }
  if (sentId(every) != before + 3) return Fail(14, "period 0: " + std::to_string(sentId(every)));
  // The ids go 65535, 1, 2.
  settle(e);
  e->requestId = 65535;
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) {
    settleBoth();
    e->lastTime = wqp::EGDTimeStamp::Current() - 200u;
    h.SendPass();
    ids.push_back(sentId(e));
  }
  if (ids != std::vector<int>{65535, 1, 2}) return Fail(15, "wrap");
  // Still in flight when the next is due: 868 with 10037, not sent, overflow and failure counted.
  settle(e);
  e->sendStatus.store(wqp::kSendInFlight);
  const uint32_t failures = e->counters[wqp::kFailures];
  e->lastTime = wqp::EGDTimeStamp::Current() - 200u;
  const uint16_t next = e->requestId;
  h.SendPass();
  if (e->lastError != 868 || e->errorDetail != 10037 || e->counters[wqp::kTransmitOverflows] != 1 ||
      e->counters[wqp::kFailures] != failures + 1 || e->health != wqp::kUnhealthy) {
    return Fail(16, "overflow: " + std::to_string(e->lastError));
  }
  if (e->sendStatus.load() != wqp::kSendInFlight || e->requestId != static_cast<uint16_t>(next + 1)) {
    return Fail(17, "the overflowing datagram was queued");
  }
  if (e->counters[wqp::kSendsConfirmed] == 0) return Fail(18, "no send was confirmed");
  h.Close();
  return 0;
}

void ExpectRole(const char* role, const std::vector<std::string>& args = {}) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::Child child = qztest::spawnRole(role, args);
  ASSERT_GT(child.pid(), 0);
  const auto code = child.wait(120s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << "see the child's report above";
}

TEST(EgdNetwork, ConsumesByUnicastWithTimeOutsFaultsAndForgedSenders) { ExpectRole("egd_consume", {"unicast"}); }
TEST(EgdNetwork, ConsumesByBroadcast) { ExpectRole("egd_consume", {"broadcast"}); }
TEST(EgdNetwork, ConsumesAndProducesByMulticast) { ExpectRole("egd_consume", {"multicast"}); }
TEST(EgdNetwork, AnotherHostSendingTheExchangeNeverDisplacesTheProducer) { ExpectRole("egd_forged_flood"); }
TEST(EgdNetwork, TwoDriversExchangeBothWays) { ExpectRole("egd_pair"); }
TEST(EgdNetwork, AModaraStationsFaultsAreAcknowledgedShownAndCleared) { ExpectRole("egd_station_faults"); }
TEST(EgdNetwork, TheReceiveSocketIsRenewedOnlyForAConsumerThatHearsNothing) { ExpectRole("egd_receive_socket"); }
TEST(EgdNetwork, TheWorkerIsJoinedWhenTheDriverGoes) { ExpectRole("egd_worker_joined"); }
TEST(EgdNetwork, TheSendPassSendsWhenDueCountsIdsAndRefusesAnOverflow) { ExpectRole("egd_send_pass"); }

}  // namespace egd_network_test
