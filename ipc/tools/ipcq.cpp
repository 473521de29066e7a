// ipcq: a small command-line client of the control runtime's IPC server.
//
//   ipcq [--panel-root DIR] TARGET COMMAND [ARGS...]
//
// TARGET is "local" (the shared-memory channel of this panel) or HOST[:PORT] (TCP; the port defaults
// to 12396, the control runtime; 12397 is the HMI). Commands:
//   ping [COUNT]              no-op envelopes over the bare transport, with round-trip times
//   noop                      the no-op command through the client library
//   info                      the controller's information text, readiness and variable count
//   read NAME...              the current value of each variable
//   write NAME=VALUE...       sets each variable
//   watch [--period MS] [--count N] NAME...   reports values as they change
//   force NAME on|off|clear   forces a Bool variable, or removes its force
//   edit delete RUNG | edit insert BLOCK | edit replace BLOCK | edit label POS BLOCK |
//   edit subroutine POS BLOCK
//                             a run-mode edit of the ladder program (the connection attaches in mode
//                             4 first); BLOCK is hex (a rung record or a one-label section, as the
//                             run-file generator's "block" command prints it) or @FILE of such hex
//   relay                     one request frame per line of hex on standard input; each reply frame
//                             as a line of hex on standard output ("error" when none came). Lets a
//                             client of its own reach the local channel through this program.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc_api.h"
#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/cli/program_usage.h"
#include "platform/net/net.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

struct Target {
  bool local = false;
  std::string host;
  uint16_t port = kIpcPortControl;
};

constexpr platform::ProgramUsage kUsage{"ipcq",
    "usage: ipcq [--panel-root DIR] local|HOST[:PORT] COMMAND [ARGS...]\n"
    "commands: ping [COUNT] | noop | info | read NAME... | write NAME=VALUE... |\n"
    "          watch [--period MS] [--count N] NAME... | force NAME on|off|clear | rms | relay |\n"
    "          edit delete RUNG | edit insert|replace BLOCK | edit label|subroutine POS BLOCK\n"
    "rms: the controller reads its run file again and switches to the new program while it runs\n"};

int usage() { return kUsage.wrong("wrong command line"); }

bool parseTarget(const std::string& text, Target* t) {
  if (text == "local") {
    t->local = true;
    return true;
  }
  size_t colon = text.rfind(':');
  t->host = text.substr(0, colon);
  if (colon != std::string::npos) {
    char* end = nullptr;
    unsigned long p = std::strtoul(text.c_str() + colon + 1, &end, 10);
    if (*end || p == 0 || p > 65535) {
      std::fprintf(stderr, "ipcq: bad port in target \"%s\"\n", text.c_str());
      return false;
    }
    t->port = uint16_t(p);
  }
  if (t->host.empty()) {
    std::fprintf(stderr, "ipcq: no host in target \"%s\"\n", text.c_str());
    return false;
  }
  return true;
}

// Settings and kind for a target. A port other than the HMI's goes to selector 0, whose port this
// process then uses.
IpcConnectionSettings settingsFor(const Target& t, int32_t* kind) {
  IpcConnectionSettings s{};
  if (t.local) {
    *kind = kIpcKindLocal;
    s.words[0] = 2;
    return s;
  }
  *kind = kIpcKindTcp;
  s.words[0] = 28;
  if (t.port == kIpcPortHmi) {
    s.words[6] = 1;
  } else {
    IpcNetSetPort(0, t.port);
  }
  uint32_t address = 0;
  if (platform::ipv4FromText(t.host, &address)) s.words[2] = address;
  return s;
}

std::string where(const Target& t) {
  return t.local ? "the local channel" : t.host + ":" + std::to_string(t.port);
}

int ping(const Target& t, int count) {
  int32_t kind = 0;
  IpcConnectionSettings s = settingsFor(t, &kind);
  std::u16string host = platform::fromUtf8(t.host);
  int32_t error = 1;
  IpcNetHandle h = _IPCNetCall(t.local || s.words[2] ? nullptr : host.c_str(), kind, s, &error);
  if (!h) {
    std::fprintf(stderr, "ipcq: cannot connect to %s\n", where(t).c_str());
    return 1;
  }
  const uint8_t request[] = {0x3A, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2F, 0x00};
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t reply[64];
    uint32_t received = 0;
    auto start = std::chrono::steady_clock::now();
    int ok = _IPCNetTransact(h, request, sizeof request, reply, sizeof reply, &received);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!ok || received < 13 || reply[0] != 0x3A) {
      std::printf("no-op %d: no valid reply (%u bytes)\n", i + 1, received);
      ++failures;
      break;
    }
    unsigned envelopeStatus = reply[7] | reply[8] << 8;
    unsigned status = reply[11] | reply[12] << 8;
    std::printf("no-op %d: envelope status %u, status %u, %.0f us\n", i + 1, envelopeStatus, status, us);
    if (envelopeStatus || status) ++failures;
  }
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
  return failures ? 1 : 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int relay(const Target& t) {
  int32_t kind = 0;
  IpcConnectionSettings s = settingsFor(t, &kind);
  std::u16string host = platform::fromUtf8(t.host);
  int32_t error = 1;
  IpcNetHandle h = _IPCNetCall(t.local || s.words[2] ? nullptr : host.c_str(), kind, s, &error);
  if (!h) {
    std::fprintf(stderr, "ipcq: cannot connect to %s\n", where(t).c_str());
    return 1;
  }
  std::vector<uint8_t> reply(4u << 20);
  std::vector<uint8_t> request;
  std::string line;
  int rc = 0;
  for (int c = std::getchar();; c = std::getchar()) {
    if (c != '\n' && c != EOF) {
      line += char(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      request.clear();
      bool good = line.size() % 2 == 0;
      for (size_t i = 0; good && i < line.size(); i += 2) {
        const int hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
        good = hi >= 0 && lo >= 0;
        request.push_back(uint8_t(hi << 4 | lo));
      }
      uint32_t received = 0;
      if (!good) {
        std::fprintf(stderr, "ipcq: a request line is not hex\n");
        std::puts("error");
      } else if (!_IPCNetTransact(h, request.data(), uint32_t(request.size()), reply.data(), uint32_t(reply.size()),
                                  &received)) {
        std::puts("error");
        rc = 1;
      } else {
        static const char* digits = "0123456789abcdef";
        std::string text(size_t(received) * 2, '0');
        for (uint32_t i = 0; i < received; ++i) {
          text[2 * i] = digits[reply[i] >> 4];
          text[2 * i + 1] = digits[reply[i] & 15];
        }
        std::puts(text.c_str());
      }
      std::fflush(stdout);
      line.clear();
    }
    if (c == EOF) break;
  }
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
  return rc;
}

IpcClientConnection* connect(const Target& t) {
  int32_t kind = 0;
  IpcConnectionSettings s = settingsFor(t, &kind);
  std::u16string host = platform::fromUtf8(t.host);
  IpcClientConnection* h = nullptr;
  int32_t status = _IpcConnectEx(t.local || s.words[2] ? nullptr : host.c_str(), &h, uint32_t(kind), s);
  if (status || !h) {
    std::fprintf(stderr, "ipcq: cannot connect to %s (status %d)\n", where(t).c_str(), status);
    return nullptr;
  }
  return h;
}

// A variable as the server resolves its name.
struct Variable {
  std::string name;
  IpcVarInfo info{};
};

bool resolve(IpcClientConnection* h, const std::string& name, Variable* v) {
  v->name = name;
  v->info = IpcVarInfo{};
  v->info.size = sizeof(IpcVarInfo);
  std::u16string n = platform::fromCodePage(name);
  int32_t status = _IpcGetVarInfo(h, n.c_str(), &v->info);
  if (status) {
    std::fprintf(stderr, "ipcq: variable \"%s\": %s (status %d)\n", name.c_str(),
                 status == kIpcNotFound ? "not found" : "cannot be resolved", status);
    return false;
  }
  switch (v->info.elementType) {
    case kIpcTypeBool:
    case kIpcTypeDInt:
    case kIpcTypeDReal:
    case kIpcTypeString:
      return true;
    default:
      std::fprintf(stderr, "ipcq: variable \"%s\" has type %u, which has no single value to show\n",
                   name.c_str(), v->info.elementType);
      return false;
  }
}

std::string formatValue(uint16_t type, const void* value, size_t units = 0) {
  char text[64];
  switch (type) {
    case kIpcTypeDReal: {
      double d;
      std::memcpy(&d, value, 8);
      std::snprintf(text, sizeof text, "%.15g", d);
      return text;
    }
    case kIpcTypeString: {
      const auto* u = static_cast<const char16_t*>(value);
      std::u16string s(u, units);
      return "\"" + platform::toUtf8(s) + "\"";
    }
    default: {
      int32_t i;
      std::memcpy(&i, value, 4);
      return std::to_string(i);
    }
  }
}

int readVariables(IpcClientConnection* h, const std::vector<std::string>& names) {
  int failures = 0;
  for (const auto& name : names) {
    Variable v;
    if (!resolve(h, name, &v)) {
      ++failures;
      continue;
    }
    char16_t buffer[256] = {};
    int32_t status = _IpcReadVariable(h, v.info.elementType, v.info.variableId, v.info.index1, buffer);
    if (status) {
      std::fprintf(stderr, "ipcq: reading \"%s\" failed (status %d)\n", name.c_str(), status);
      ++failures;
      continue;
    }
    size_t units = 0;
    if (v.info.elementType == kIpcTypeString)
      while (units < 255 && buffer[units]) ++units;
    std::printf("%s = %s\n", name.c_str(), formatValue(v.info.elementType, buffer, units).c_str());
  }
  return failures ? 1 : 0;
}

int writeVariables(IpcClientConnection* h, const std::vector<std::string>& assignments) {
  int failures = 0;
  for (const auto& a : assignments) {
    size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "ipcq: \"%s\" is not NAME=VALUE\n", a.c_str());
      ++failures;
      continue;
    }
    std::string name = a.substr(0, eq), text = a.substr(eq + 1);
    Variable v;
    if (!resolve(h, name, &v)) {
      ++failures;
      continue;
    }
    uint8_t value[8] = {};
    std::u16string str;
    const void* p = value;
    char* end = nullptr;
    if (v.info.elementType == kIpcTypeString) {
      str = platform::fromUtf8(text);
      p = str.c_str();
    } else if (v.info.elementType == kIpcTypeDReal) {
      double d = std::strtod(text.c_str(), &end);
      if (text.empty() || *end || !std::isfinite(d)) {
        std::fprintf(stderr, "ipcq: variable \"%s\": \"%s\" is not a number\n", name.c_str(), text.c_str());
        ++failures;
        continue;
      }
      std::memcpy(value, &d, 8);
    } else {
      long long i = std::strtoll(text.c_str(), &end, 0);
      bool isBool = v.info.elementType == kIpcTypeBool;
      if (text == "true" || text == "false") {
        i = text == "true";
      } else if (text.empty() || *end || i < INT32_MIN || i > INT32_MAX || (isBool && i != 0 && i != 1)) {
        std::fprintf(stderr, "ipcq: variable \"%s\": \"%s\" is not a valid %s value\n", name.c_str(),
                     text.c_str(), isBool ? "Bool (0, 1, true, false)" : "DInt");
        ++failures;
        continue;
      }
      int32_t i32 = int32_t(i);
      std::memcpy(value, &i32, 4);
    }
    int32_t status = _IpcSetVarData(h, v.info.elementType, v.info.variableId, v.info.index1,
                                    v.info.resolutionKind, v.info.resolutionIndex, p);
    if (status) {
      std::fprintf(stderr, "ipcq: writing \"%s\" failed (status %d)\n", name.c_str(), status);
      ++failures;
    } else {
      std::printf("%s := %s\n", name.c_str(), text.c_str());
    }
  }
  return failures ? 1 : 0;
}

int watchVariables(IpcClientConnection* h, const std::vector<std::string>& names, int periodMs, int count) {
  std::vector<Variable> vars(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    if (!resolve(h, names[i], &vars[i])) return 1;
  std::vector<IpcNotifyItem> items(vars.size());
  std::vector<std::vector<char16_t>> buffers(vars.size(), std::vector<char16_t>(256));
  IpcNotifyList* list = _IpcCreateNotifyList();
  if (!list) return 1;
  for (size_t i = 0; i < vars.size(); ++i) {
    IpcNotifyItem& it = items[i];
    it = IpcNotifyItem{};
    it.variableId = vars[i].info.variableId;
    it.typeCode = vars[i].info.elementType;
    it.elementIndex = vars[i].info.index1;
    it.valueBuffer = buffers[i].data();
    it.valueBufferSize = uint16_t(vars[i].info.elementType == kIpcTypeString ? 256 : 8);
    it.userWord1 = uint16_t(i);
    _IpcAddNotifyItem(list, &it);
  }
  int result = 0;
  int32_t status = _IpcRegisterNotifyList(h, list);
  if (status) {
    std::fprintf(stderr, "ipcq: the server refused the watch list (status %d)\n", status);
    result = 1;
  }
  for (int round = 0; !result && (count <= 0 || round < count); ++round) {
    uint32_t changed = 0;
    IpcNotifyItem** report = nullptr;
    status = _IpcCheckNotifications(h, list, &changed, &report);
    if (status) {
      std::fprintf(stderr, "ipcq: checking the watch list failed (status %d)\n", status);
      result = 1;
      break;
    }
    for (uint32_t k = 0; k < changed; ++k) {
      IpcNotifyItem* it = report[k];
      size_t i = size_t(it - items.data());
      if (i >= items.size()) continue;
      size_t units = 0;
      if (it->typeCode == kIpcTypeString)
        while (units < 255 && buffers[i][units]) ++units;
      std::printf("%s = %s\n", vars[i].name.c_str(),
                  formatValue(it->typeCode, buffers[i].data(), units).c_str());
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
  }
  _IpcDeregisterNotifyList(h, list);
  _IpcDeleteNotifyList(list);
  return result;
}

// A run-mode store: the controller's sub-command 9, sent in attach mode 4 (the mode in which a client may
// change the controller). The controller answers once it has taken the request; whether the new program
// was switched in shows in #EditCount, #Status (0x8000: it failed) and the controller's event log.
int runModeStore(IpcClientConnection* h) {
  constexpr uint16_t kChangeMode = 4;
  constexpr uint16_t kRunModeStore = 9;
  int32_t status = _IpcSetAttachMode(h, 0, kChangeMode, 0);
  if (status == 0) status = _IpcSolverCmd(h, kRunModeStore, 0, 0);
  std::printf("run-mode store: status %d\n", status);
  return status ? 1 : 0;
}

int info(IpcClientConnection* h) {
  char text[512] = {};
  int32_t status = _IpcGetInfoText(h, text, sizeof text - 1);
  if (status == 0) std::printf("info: %s\n", platform::toUtf8(platform::fromCodePage(text)).c_str());
  int32_t ready = _IpcCheckControllerReady(h);
  std::printf("controller: %s (status %d)\n",
              ready == 0    ? "ready"
              : ready == 28 ? "reloading"
                            : "not ready",
              ready);
  uint16_t n = 0, type = 0, elements = 0;
  if (_IpcGetVarDetail(h, u"#ControllerVarCount", &n, &type, &elements) == 0)
    std::printf("variables: %u\n", n);
  return status ? 1 : 0;
}

int force(IpcClientConnection* h, const std::string& name, const std::string& how) {
  uint32_t set = how == "on" || how == "off";
  if (!set && how != "clear") {
    std::fprintf(stderr, "ipcq: force \"%s\": \"%s\" is not on, off or clear\n", name.c_str(), how.c_str());
    return 2;
  }
  Variable v;
  if (!resolve(h, name, &v)) return 1;
  std::u16string n = platform::fromCodePage(name);
  int32_t status = _IpcSetForcebyName(h, n.c_str(), v.info.index1, set, how == "on" ? 1 : 0);
  if (status) {
    std::fprintf(stderr, "ipcq: force \"%s\" %s failed (status %d)\n", name.c_str(), how.c_str(), status);
    return 1;
  }
  std::printf("%s forced %s\n", name.c_str(), how.c_str());
  return 0;
}

// The bytes of a block argument: hex, or @FILE holding hex (blanks and line ends ignored). False with a
// message when it is neither.
bool blockBytes(const std::string& arg, std::vector<uint8_t>* out) {
  std::string hex = arg;
  if (!arg.empty() && arg[0] == '@') {
    FILE* f = std::fopen(arg.c_str() + 1, "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "ipcq: cannot read the block file %s\n", arg.c_str() + 1);
      return false;
    }
    hex.clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) hex.append(buffer, n);
    std::fclose(f);
  }
  std::string digits;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      std::fprintf(stderr, "ipcq: the block holds '%c', which is not a hex digit\n", c);
      return false;
    }
    digits.push_back(c);
  }
  if (digits.empty() || digits.size() % 2 != 0) {
    std::fprintf(stderr, "ipcq: the block needs an even, non-zero number of hex digits (has %zu)\n", digits.size());
    return false;
  }
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// A position argument: 0..65535.
bool positionOf(const std::string& arg, uint16_t* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(arg.c_str(), &end, 10);
  if (arg.empty() || *end != '\0' || v > 0xFFFF) {
    std::fprintf(stderr, "ipcq: the rung position '%s' is not a number 0..65535\n", arg.c_str());
    return false;
  }
  *out = static_cast<uint16_t>(v);
  return true;
}

// The edit's arguments checked; 2 (usage) when they do not fit its kind.
int checkEdit(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string& kind = args[0];
  if (kind == "delete" || kind == "insert" || kind == "replace") return args.size() == 2 ? 0 : 2;
  if (kind == "label" || kind == "subroutine") return args.size() == 3 ? 0 : 2;
  return 2;
}

int edit(IpcClientConnection* h, const std::vector<std::string>& args) {
  const std::string& kind = args[0];
  uint16_t position = 0;
  std::vector<uint8_t> block;
  if (kind == "delete" || kind == "label" || kind == "subroutine") {
    if (!positionOf(args[1], &position)) return 2;
  }
  if (kind != "delete" && !blockBytes(args.back(), &block)) return 2;
  int32_t status = _IpcSetAttachMode(h, 0, 4, 0);
  if (status != 0) {
    std::fprintf(stderr, "ipcq: the server refused attach mode 4 (status %d)\n", status);
    return 1;
  }
  const uint32_t length = static_cast<uint32_t>(block.size());
  if (kind == "delete") {
    status = _IpcDeleteRung(h, position, 0);
  } else if (kind == "insert") {
    status = _IpcInsertRung(h, block.data(), length);
  } else if (kind == "replace") {
    status = _IpcReplaceRung(h, block.data(), length);
  } else if (kind == "label") {
    status = _IpcInsertLabel(h, position, block.data(), length);
  } else {
    status = _IpcInsertSubroutine(h, position, block.data(), length);
  }
  std::printf("edit %s: status %d\n", kind.c_str(), status);
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  for (int i = 1; i < argc && i < 3; ++i)
    if (platform::isLongOption(argv[i])) return kUsage.unknown(argv[i]);
  if (argc < 3) return kUsage.wrong(argc < 2 ? "no target given" : "no command given");
  Target target;
  if (!parseTarget(argv[1], &target)) return 2;
  std::string command = argv[2];
  std::vector<std::string> args(argv + 3, argv + argc);

  if (command == "ping") {
    int count = args.empty() ? 1 : std::atoi(args[0].c_str());
    if (count <= 0) return usage();
    return ping(target, count);
  }
  if (command == "relay") return args.empty() ? relay(target) : usage();
  if (command != "noop" && command != "info" && command != "read" && command != "write" &&
      command != "watch" && command != "force" && command != "rms" && command != "edit")
    return usage();
  if (command == "edit" && checkEdit(args) != 0) return usage();
  if ((command == "read" || command == "write") && args.empty()) return usage();
  if (command == "force" && args.size() != 2) return usage();
  if (command == "rms" && !args.empty()) return usage();

  int periodMs = 500, count = 0;
  std::vector<std::string> names;
  if (command == "watch") {
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--period" && i + 1 < args.size()) {
        periodMs = std::atoi(args[++i].c_str());
      } else if (args[i] == "--count" && i + 1 < args.size()) {
        count = std::atoi(args[++i].c_str());
      } else if (platform::isLongOption(args[i])) {
        return kUsage.unknown(args[i]);
      } else {
        names.push_back(args[i]);
      }
    }
    if (names.empty() || periodMs <= 0) return usage();
  }

  IpcClientConnection* h = connect(target);
  if (!h) return 1;
  int rc = 0;
  if (command == "noop") {
    int32_t status = _IpcNoOperation(h);
    std::printf("no-op: status %d\n", status);
    rc = status ? 1 : 0;
  } else if (command == "info") {
    rc = info(h);
  } else if (command == "read") {
    rc = readVariables(h, args);
  } else if (command == "write") {
    rc = writeVariables(h, args);
  } else if (command == "watch") {
    rc = watchVariables(h, names, periodMs, count);
  } else if (command == "rms") {
    rc = runModeStore(h);
  } else if (command == "edit") {
    rc = edit(h, args);
  } else {
    rc = force(h, args[0], args[1]);
  }
  _IpcDisconnect(h);
  return rc;
}
