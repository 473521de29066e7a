// A program of the panel that reads and writes HMI tags the way the web extensions do: through the
// named shared memory "PointXchgMemMap" and the window messages of the HMI's main window, serialised by
// the named mutex "pointXchgMutex". Written from the exchange protocol alone (message numbers, record
// offsets), not from the HMI's code, so the tests that run it check the HMI against an outside reader.
//
//   point_exchange_peer OUT_FILE STEP...
//     read REFERENCE            prints "read <found> <type> <id> <field> <value or text>"
//     write REFERENCE VALUE     the read, then the write of VALUE; prints "write <found of the write>"
//     foreign                   sends the map messages with an lParam that is no -1 (an address in
//                               this process) and a by-id read; prints "foreign <results>"
//     loop REFERENCE COUNT      COUNT reads, for timing; prints "loop <microseconds per read>"
// Each step holds the mutex for its whole exchange. Exit code 0 when every step could be carried out
// (a tag that is not found is an answer, not a failure); 2 when the map, the mutex or the window is
// missing (OUT_FILE says which) and for a wrong command line (the steps are checked before OUT_FILE is
// written; the usage goes to standard error); 3 when a step failed. --help prints the usage.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/base/point_exchange_peer.h"
#include "platform/cli/program_usage.h"
#include "platform/kernel/kernel.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace point_exchange_peer {

struct Peer {
  uint8_t* map = nullptr;
  platform::Mutex mutex;
  platform::WindowId hmi = platform::kNoWindow;

  // Steps 1-3 of the protocol: the read by name of one reference; the record stays in the map.
  bool Read(std::u16string_view reference) {
    std::memset(map, 0, kTextOffset);
    PutText(map, reference);
    return platform::trySendMessage(hmi, kReadTagsByName, 1, -1).ok();
  }
  std::string Describe() const {
    const int32_t found = GetI32(map, 16);
    const int32_t type = GetI32(map, 24);
    std::string line = std::to_string(found) + " " + std::to_string(type) + " " +
                       std::to_string(GetI32(map, 0)) + " " + std::to_string(GetI32(map, 4)) + " ";
    if (found == 0) return line + "-";
    if (type == 0) return line + std::to_string(GetI32(map, 8));
    if (type == 2) return line + platform::toUtf8(GetText(map));
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", GetF64(map, 8));
    return line + number;
  }
  // Step 4: the write after the read.
  bool Write(std::u16string_view reference, const std::string& value, int32_t* found) {
    if (!Read(reference)) return false;
    *found = 0;
    if (GetI32(map, 16) == 0) return true;
    const int32_t type = GetI32(map, 24);
    if (type == 0) {
      PutI32(map, 8, std::atoi(value.c_str()) != 0 ? 1 : 0);
      PutI32(map, 12, 0);
    } else if (type == 2) {
      PutText(map, platform::fromUtf8(value));
    } else {
      PutF64(map, 8, std::strtod(value.c_str(), nullptr));
    }
    if (!platform::trySendMessage(hmi, kWriteTags, 1, -1).ok()) return false;
    *found = GetI32(map, 16);
    return true;
  }
};

constexpr platform::ProgramUsage kUsage{"point_exchange_peer",
    "usage: point_exchange_peer [--panel-root DIR] OUT_FILE STEP...\n"
    "Reads and writes HMI tags through the point-exchange map; writes its answers to OUT_FILE. Steps:\n"
    "  read REFERENCE | write REFERENCE VALUE | foreign | loop REFERENCE COUNT\n"};

// The number of arguments the step at argv[i] takes with its own word; 0 when it is no step.
int StepLength(int argc, char** argv, int i) {
  const std::string step = argv[i];
  if (step == "read" && i + 1 < argc) return 2;
  if ((step == "write" || step == "loop") && i + 2 < argc) return 3;
  if (step == "foreign") return 1;
  return 0;
}

int Run(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);  // otherwise QZ_PANEL_ROOT, as its starter set it
  if (argc > 1 && platform::isLongOption(argv[1])) return kUsage.unknown(argv[1]);
  if (argc < 3) return kUsage.wrong(argc < 2 ? "no output file given" : "no step given");
  for (int i = 2; i < argc;) {
    const int length = StepLength(argc, argv, i);
    if (length == 0) return kUsage.wrong(std::string("bad step \"") + argv[i] + "\"");
    i += length;
  }
  std::ofstream out(argv[1]);
  uint32_t error = 0;
  platform::FileMapping mapping = platform::FileMapping::open(u"PointXchgMemMap", &error);
  if (!mapping.valid() || mapping.size() < kMapSize) {
    out << "no map " << error << "\n";
    return 2;
  }
  Peer peer;
  peer.map = static_cast<uint8_t*>(mapping.data());
  peer.mutex = platform::Mutex::create(u"Global\\pointXchgMutex", false, &error);
  if (!peer.mutex.valid()) {
    out << "no mutex " << error << "\n";
    return 2;
  }
  peer.hmi = platform::findWindow(u"", u"Vantor Runtime");
  if (peer.hmi == platform::kNoWindow) {
    out << "no window\n";
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    if (!peer.mutex.wait(10000).acquired()) {
      out << "mutex timeout\n";
      return 3;
    }
    bool ok = true;
    if (step == "read" && i + 1 < argc) {
      ok = peer.Read(platform::fromUtf8(argv[++i]));
      if (ok) out << "read " << peer.Describe() << "\n";
    } else if (step == "write" && i + 2 < argc) {
      const std::u16string reference = platform::fromUtf8(argv[i + 1]);
      const std::string value = argv[i + 2];
      i += 2;
      int32_t found = 0;
      ok = peer.Write(reference, value, &found);
      if (ok) out << "write " << found << "\n";
    } else if (step == "foreign") {
      // An lParam that would be an address in this process: the HMI must not take it as one.
      std::vector<uint8_t> records(400, 0);
      const auto address = reinterpret_cast<platform::LParam>(records.data());
      out << "foreign";
      for (uint32_t message : {kReadTagsByName, kWriteTags, kReadNameStatusEx, kReadTags}) {
        const platform::SendResult r = platform::trySendMessage(peer.hmi, message, 1, address);
        out << " " << (r.status == platform::SendStatus::kDone ? std::to_string(r.result) : "refused");
      }
      out << "\n";
    } else if (step == "loop" && i + 2 < argc) {
      const std::u16string reference = platform::fromUtf8(argv[i + 1]);
      const int count = std::atoi(argv[i + 2]);
      i += 2;
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < count && ok; ++k) ok = peer.Read(reference) && GetI32(peer.map, 16) == 1;
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
          std::max(count, 1);
      if (ok) out << "loop " << us << "\n";
    } else {
      out << "bad step " << step << "\n";
      ok = false;
    }
    peer.mutex.release();
    if (!ok) {
      out << "failed at " << step << "\n";
      return 3;
    }
    out.flush();
  }
  return 0;
}

}  // namespace point_exchange_peer

int main(int argc, char** argv) { return point_exchange_peer::Run(argc, argv); }
