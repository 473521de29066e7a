// iodrv-harness: drives control I/O drivers through the control runtime's real driver host, without the
// controller, for tests and for looking at a driver by hand.
//
//   iodrv-harness --driver FILE --levels [--drivers DIR]
//       loads the driver by its file name (as the host resolves it: "wqpedit.dll" finds
//       wqpedit_VEZEV.so) and prints, per level its EnumDriverLevels answers, the record size, the
//       level's words 2-7 and its name:  level 0 size 12 words 0 0 0 0 1 1 name "Ethernet I/O Driver"
//   iodrv-harness --run RUNFILE [--drivers DIR] [--scans N] [--period MS] [--print NAME]...
//       loads the variables (section 2) and the drivers (sections 100, 101+) of a run file into a
//       variable store, initialises and starts the drivers, runs N scans (ReadIO, WriteIO; default 1)
//       (one every MS milliseconds with --period; default back to back)
//       and after each prints the named variables (NAME or NAME[i]) and every driver's status:
//         load ok                         or  load failed: <the host's text>
//         initialize 0 / start 0          the status codes after initialising and starting
//         scan 1 Out1=5 WQPDeviceHealthy[1]=1
//         scan 1 driver 1 status 0 ""
//       then stops and unloads the drivers ("stop 0").
//       --set N:NAME=VALUE (repeatable) stores VALUE into the Bool, DInt or String variable NAME (or
//       NAME[i]) before scan N's ReadIO, as the control program would.
//   iodrv-harness --detect-interfaces
//       prints the IPv4 interfaces that the drivers find (up and running, loopback included), in order:
//         interface lo address 127.0.0.1 mask 255.0.0.0
//       exit code 1 when there is none.
// The drivers folder defaults to "drivers" beside the program. Exit code: 0 when the run went through
// (driver failures are printed, not fatal), 1 when the load failed, 2 for a bad command line (with the
// usage on standard error); --help prints the usage.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/base/event_log.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/driverhost/io_driver.h"
#include "control/driverhost/io_driver_exports.h"
#include "control/driverhost/io_driver_manager.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/cli/program_usage.h"
#include "platform/module/module.h"
#include "platform/net/net.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace control;

constexpr platform::ProgramUsage kUsage{"iodrv-harness",
    "usage: iodrv-harness --driver FILE --levels [--drivers DIR]\n"
    "       iodrv-harness --run RUNFILE [--drivers DIR] [--scans N] [--period MS] [--print NAME]...\n"
    "                     [--set N:NAME=VALUE]...\n"
    "       iodrv-harness --detect-interfaces\n"
    "Drives control I/O drivers through the control runtime's driver host, without the controller.\n"
    "Exit status: 0 the run went through, 1 the load failed, 2 a wrong command line.\n"};

int Usage(const std::string& why) { return kUsage.wrong(why); }

fs::path DefaultDriversFolder() { return platform::moduleFileOf(reinterpret_cast<const void*>(&Usage)).parent_path() / "drivers"; }

std::string Utf8(std::u16string_view text) { return platform::toUtf8(text); }

int Levels(const std::string& file, const fs::path& folder) {
  std::string error;
  platform::Module module = platform::Module::load(file, folder, &error);
  if (!module) {
    // The host's candidates: the configured name's stem with "CE", "_RODA4.RUDE" and "_VEZEV.RUDE".
    const std::string stem = platform::fileStem(file);
    for (const char* ending : {"CE", "_RODA4.RUDE", "_VEZEV.RUDE"}) {
      const std::string candidate = std::string(ending) == "CE" ? stem + ".CE" : stem + ending;
      module = platform::Module::load(candidate, folder);
      if (module) break;
    }
  }
  if (!module) {
    std::fprintf(stderr, "iodrv-harness: cannot load %s from %s: %s\n", file.c_str(), folder.c_str(), error.c_str());
    return 1;
  }
  auto enumLevels = module.find<IoEnumDriverLevelsFn>("EnumDriverLevels");
  auto levelName = module.find<IoGetLevelNameFn>("GetLevelName");
  if (enumLevels == nullptr || levelName == nullptr) {
    std::fprintf(stderr, "iodrv-harness: %s lacks EnumDriverLevels or GetLevelName\n", module.file().c_str());
    return 1;
  }
  std::printf("driver %s\n", module.file().filename().c_str());
  for (uint32_t level = 0; level < IO_DRIVER_MAX_LEVELS; ++level) {
    DriverLevelInfo info{};
    if (enumLevels(level, &info) != 0) break;
    char16_t name[IO_DRIVER_LEVEL_NAME_SIZE] = {};
    levelName(level, name, IO_DRIVER_LEVEL_NAME_SIZE);
    name[IO_DRIVER_LEVEL_NAME_SIZE - 1] = 0;
    std::printf("level %u size %u words %u %u %u %u %u %u name \"%s\"\n", level, info.words[1], info.words[2],
                info.words[3], info.words[4], info.words[5], info.words[6], info.words[7],
                Utf8(std::u16string_view(name)).c_str());
  }
  return 0;
}

class Host : public DatabaseHost {
 public:
  bool IsRmsSwitchActive() const override { return false; }
};

std::string ValueText(Variable* v) {
  if (v == nullptr) return "?";
  switch (v->GetType()) {
    case VarType::kBool:
    case VarType::kDInt:
      return std::to_string(GetDIntValue(v));
    case VarType::kDReal: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", GetDRealValue(static_cast<DRealVariable*>(v)));
      return text;
    }
    case VarType::kString: {
      auto* s = static_cast<StringVariable*>(v);
      return "\"" + Utf8(std::u16string_view(s->Data(), s->Length())) + "\"";
    }
    default:
      return "type" + std::to_string(v->GetType());
  }
}

// NAME or NAME[i].
Variable* Find(VariableDatabase& db, const std::string& text) {
  std::string name = text;
  long index = -1;
  const size_t open = text.find('[');
  if (open != std::string::npos && text.back() == ']') {
    name = text.substr(0, open);
    index = std::strtol(text.c_str() + open + 1, nullptr, 10);
  }
  const std::u16string wide = platform::fromUtf8(name);
  Variable* v = db.FindByName(std::u16string_view(wide));
  if (v == nullptr || index < 0) return v;
  return v->GetElement(static_cast<uint32_t>(index));
}

// A value stored before a scan: --set N:NAME=VALUE.
struct Setting {
  int scan = 0;
  std::string name;
  std::string value;
};

bool ParseSetting(const std::string& text, Setting* out) {
  const size_t colon = text.find(':'), eq = text.find('=');
  if (colon == std::string::npos || eq == std::string::npos || eq < colon + 2) return false;
  char* end = nullptr;
  const long scan = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + colon || scan < 1) return false;
  *out = {static_cast<int>(scan), text.substr(colon + 1, eq - colon - 1), text.substr(eq + 1)};
  return true;
}

// False when the variable is missing or of another type, or the value does not fit it.
bool Store(VariableDatabase& db, const Setting& s) {
  Variable* v = Find(db, s.name);
  if (v == nullptr) return false;
  char* end = nullptr;
  switch (v->GetType()) {
    case VarType::kBool:
    case VarType::kDInt: {
      const long long n = std::strtoll(s.value.c_str(), &end, 10);
      if (s.value.empty() || *end != 0 || n < INT32_MIN || n > INT32_MAX) return false;
      if (v->GetType() == VarType::kBool) static_cast<BoolVariable*>(v)->SetValue(n != 0 ? 1 : 0);
      else static_cast<DIntVariable*>(v)->SetValue(static_cast<int32_t>(n));
      return true;
    }
    case VarType::kString: {
      const std::u16string wide = platform::fromUtf8(s.value);
      static_cast<StringVariable*>(v)->Assign(static_cast<uint32_t>(wide.size()), wide.data(), 0);
      return true;
    }
    default:
      return false;
  }
}

int Run(const fs::path& runFile, const fs::path& folder, int scans, const std::vector<std::string>& names,
        int periodMs, const std::vector<Setting>& settings) {
  std::ifstream in(runFile, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.empty()) {
    std::fprintf(stderr, "iodrv-harness: cannot read %s\n", runFile.c_str());
    return 1;
  }
  DynHeapMgr tableHeap, nameHeap, poolHeap;
  EventLog log;
  if (!tableHeap.Init(kMediumCodeHeapSize) || !nameHeap.Init(kLargeCodeHeapSize) || !poolHeap.Init(kVariableHeapSize)) {
    std::fprintf(stderr, "iodrv-harness: no memory for the variable store\n");
    return 1;
  }
  SetVariablePoolHeap(0, &poolHeap);
  SetVariablePoolHeap(1, &poolHeap);
  Host host;
  DatabaseResources resources;
  resources.tableHeap = &tableHeap;
  resources.nameHeap = &nameHeap;
  resources.eventLog = &log;
  resources.host = &host;
  int code = 0;
  {
    VariableDatabase db(resources);
    db.CreateSystemVariables();
    VersionedIpstream reader(image.data(), image.size(), kRunFileVersion, kRunFileMagic);
    if (reader.Status() != 0 || reader.SeekSection(kSectionVariables) != 0) {
      std::printf("load failed: %s is no run file with variables\n", runFile.c_str());
      code = 1;
    } else {
      LoadSymbolTable(db, reader, 1);
    }
    if (code == 0 && db.GetErrorRecord().IsSet()) {
      std::printf("load failed: %s\n", Utf8(db.GetErrorRecord().Message()).c_str());
      code = 1;
    }
    if (code == 0) {
      DriverHostContext context;
      context.database = &db;
      context.eventLog = &log;
      context.driversFolder = folder;
      IoDriverManager manager(context);
      manager.LoadDrivers(reader);
      const ErrorRecord& e = manager.GetErrorRecord();
      if (e.IsSet()) {
        std::printf("load failed: %s\n", Utf8(std::u16string_view(e.detail)).c_str());
        code = 1;
      } else {
        auto status = [&](const char* what) {
          for (int32_t slot = 0; slot < manager.GetDriverCount(); ++slot) {
            IoDriver* driver = manager.GetDriver(slot);
            if (driver == nullptr) continue;
            Variable* element = db.GetSystemVariableSlot(SystemRow::kIOStatus)->GetElement(static_cast<uint32_t>(slot + 1));
            auto* text = static_cast<StringVariable*>(*db.SystemSlotAddress(SystemRow::kIOStatusText0 - (slot + 1)));
            std::printf("%s driver %d status %d \"%s\"\n", what, slot + 1, GetDIntValue(element),
                        Utf8(std::u16string_view(text->Data(), text->Length())).c_str());
          }
        };
        std::printf("load ok\n");
        status("load");
        manager.InitializeDrivers(1);
        status("initialize");
        manager.StartDrivers();
        status("start");
        for (int scan = 1; scan <= scans; ++scan) {
          if (periodMs > 0 && scan > 1) std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
          for (const Setting& s : settings) {
            if (s.scan == scan && !Store(db, s)) {
              std::printf("scan %d cannot set %s to %s\n", scan, s.name.c_str(), s.value.c_str());
            }
          }
          manager.ReadInputs();
          manager.WriteOutputs();
          std::string line = "scan " + std::to_string(scan);
          for (const std::string& name : names) line += " " + name + "=" + ValueText(Find(db, name));
          std::printf("%s\n", line.c_str());
          const std::string what = "scan " + std::to_string(scan);
          status(what.c_str());
          std::fflush(stdout);
        }
        manager.StopDrivers();
        status("stop");
        manager.UnloadDrivers();
      }
    }
    db.Clear();
    ReleaseRetiredVariables(db);
  }
  SetVariablePoolHeap(0, nullptr);
  SetVariablePoolHeap(1, nullptr);
  std::fflush(stdout);
  return code;
}

int DetectInterfaces() {
  const std::vector<platform::Ipv4Interface> found = platform::ipv4Interfaces();
  for (const platform::Ipv4Interface& i : found) {
    std::printf("interface %s address %s mask %s\n", i.name.c_str(), platform::ipv4ToText(i.address).c_str(),
                platform::ipv4ToText(i.mask).c_str());
  }
  if (found.empty()) std::fprintf(stderr, "iodrv-harness: no IPv4 interface is up and running\n");
  return found.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  std::string driver, runFile;
  fs::path folder = DefaultDriversFolder();
  bool levels = false;
  int scans = 1, periodMs = 0;
  std::vector<std::string> names;
  std::vector<Setting> settings;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--levels") {
      levels = true;
    } else if (a == "--detect-interfaces") {
      if (argc != 2) return Usage("--detect-interfaces takes no other argument");
      return DetectInterfaces();
    } else if (a == "--driver" || a == "--run" || a == "--drivers" || a == "--scans" || a == "--print" ||
               a == "--period" || a == "--set") {
      const char* v = value();
      if (v == nullptr) return Usage(a + " needs a value");
      if (a == "--driver") driver = v;
      else if (a == "--run") runFile = v;
      else if (a == "--drivers") folder = v;
      else if (a == "--print") names.push_back(v);
      else if (a == "--set") {
        Setting setting;
        if (!ParseSetting(v, &setting)) return Usage("--set needs SCAN:NAME=VALUE");
        settings.push_back(setting);
      }
      else if (a == "--period") {
        char* end = nullptr;
        periodMs = static_cast<int>(std::strtol(v, &end, 10));
        if (*end != 0 || periodMs < 0) return Usage("--period needs milliseconds");
      } else {
        char* end = nullptr;
        scans = static_cast<int>(std::strtol(v, &end, 10));
        if (*end != 0 || scans < 0) return Usage("--scans needs a count");
      }
    } else {
      return kUsage.unknown(a);
    }
  }
  if (levels && !driver.empty()) return Levels(driver, folder);
  if (!runFile.empty()) return Run(runFile, folder, scans, names, periodMs, settings);
  return Usage("nothing to do");
}
