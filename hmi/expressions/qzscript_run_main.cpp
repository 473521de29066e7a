// qzscript run: the line scripts of a script file started as a panel starts them and stepped by the
// script engine on a simulated clock, every tag write, call, message and box printed with its time.
// See kRunUsage (qzscript run --help).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/expressions/script_names.h"
#include "hmi/expressions/tool_tag_file.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"
#include "platform/controls/responder.h"
#include "platform/panel/panel_root.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"

namespace qzscript::run_mode {

using namespace hmi;

namespace {

// Runs the scripts of a file against a simulated clock and prints what they do as timed lines.
// Main reads the options, function list, tags and scripts, installs the clock and starts every
// script; its loop then applies due tag events, dispatches changes, ticks the engine and prints
// posted messages. The engine reaches the outside through RunOwner, whose tag writes queue changes
// for the following pass, and through either the fake functions or the loaded libraries. The fakes
// are plain functions without a context argument, so they share their state through globals that
// must be filled before the engine starts.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitTagFile = 3;
constexpr int kExitScriptFile = 4;

const char kRunUsage[] =
    "usage: qzscript run [options] TAGFILE SCRIPTFILE\n"
    "\n"
    "Makes an instance of every script of SCRIPTFILE over the tags of TAGFILE, starts them in file order as\n"
    "a panel does when it opens, ticks the script engine on a simulated clock and stops them at the end.\n"
    "Prints one line per event, each with the milliseconds since the start:\n"
    "  <t> start <name> slot <n>|none    the run table slot the start gave (none: not in a table)\n"
    "  <t> write <tag> <value>           a tag write of a script (digital values as whole numbers)\n"
    "  <t> call <function> <args>        a call of a fake script function ('refused' when it answered 0)\n"
    "  <t> send <message> <wParam> <text>  a message to the window (the log-group message 2060)\n"
    "  <t> post <message> <wParam> [name]  a message a loaded script function posted (the panel's name\n"
    "                                    for the panel-open message 2025)\n"
    "  <t> box <caption> <text> <error> <name> <line>  the box of a script that cannot start\n"
    "  <t> log <text>                    a notice for the program's log\n"
    "  <t> running <n>                   the instances in the periodic and trigger tables at the end\n"
    "  <t> fastest <ms>                  the engine's fastest period after the stops\n"
    "\n"
    "Each tick: the tag values and statuses due are set, the trigger scripts of every changed tag (also\n"
    "those written by scripts on the tick before) are checked through their dependant codes, and the\n"
    "engine ticks.\n"
    "\n"
    "Options:\n"
    "  --functions FILE     fake script functions, one a line as the libraries list them (name, signatures,\n"
    "                       ordinal and library slot separated by commas); each answers 1 with its first\n"
    "                       number argument (0 without one) as result\n"
    "  --libraries          the script functions of the libraries in the program's folder instead\n"
    "  --refuse NAME=N      the fake NAME answers 0 (did not run) on its first N calls\n"
    "  --for MS             the simulated time to run (default 10000)\n"
    "  --tick MS            the engine's tick (default 100)\n"
    "  --start-tick MS      the tick count at the start (default 0), to cross the count's wrap\n"
    "  --set MS:TAG=VALUE   sets a tag's value at that time (repeatable)\n"
    "  --status MS:TAG=CODE sets a tag's status at that time (repeatable; 0 good)\n"
    "  --request NAME       the script NAME is made as a request instance (request flag 1)\n"
    "  --network            panel networking is on\n"
    "  --bound N            the most statements of one run (default 10000)\n"
    "  --local-node NAME    this panel's node name\n"
    "  --panel-root DIR     the panel root for panel paths\n"
    "\n"
    "Exit status: 0 done, 2 bad arguments, 3 the tag file cannot be read, 4 the script file does not open.\n";

int Fail(int code, const std::string& text) { return hmi::ToolFail("qzscript", code, text); }

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3, and 3.0 as 3.
std::string Number(double value) { return platform::toUtf8(platform::formatText(u"%.15g", value)); }

// ---- The run's clock and output

uint32_t g_startTick = 0;
// Lets the fake functions print a tag argument by name. Main sets it once the tag file is loaded.
CTagDatabase* g_tags = nullptr;

// Unsigned subtraction stays right across the wrap of the tick count: with a start of 4294967290
// and a present count of 4 the result is 10.
uint32_t Elapsed() { return platform::clock().tickCount() - g_startTick; }

// Needs the simulated clock and g_startTick in place, since every line begins with the elapsed
// time.
void Print(const std::string& text) { std::printf("%u %s\n", Elapsed(), text.c_str()); }

// ---- Fake script functions: one entry point per function line, told apart by their index.

struct Fake {
  // Printed in the call lines and compared with the name given to --refuse, which must match
  // exactly.
  std::string name;
  // Calls still to be refused; each refused call takes one off, and at 0 the fake answers
  // normally.
  int refusals = 0;
};
// The position of an entry is the template index of its entry point, so entries are only appended
// and never reordered.
std::vector<Fake> g_fakes;

// Numbers print plainly, tags as tag:NAME and every other type as quoted text, where a null text
// gives "".
std::string DescribeArgument(const scriptlib::ScriptArg& arg) {
  switch (arg.type) {
    case scriptlib::kScriptArgNumber:
      return Number(arg.value.number);
    case scriptlib::kScriptArgTag: {
      // A tag that is not found prints its id instead of its name, for example tag:31.
      const CTag* tag = g_tags ? g_tags->GetTag(arg.value.tagId) : nullptr;
      return tag ? "tag:" + platform::toUtf8(tag->GetName()) : "tag:" + std::to_string(arg.value.tagId);
    }
    default: {
      const char16_t* text = scriptlib::ScriptArgText(arg);
      return "\"" + platform::toUtf8(text ? text : u"") + "\"";
    }
  }
}

// The body of every fake: prints the call with its arguments, then answers. While refusals remain
// it returns 0 and leaves *result untouched. Otherwise it returns 1 with the first number argument
// as result: the arguments "x", 5 and 7 give 5, and a call without numbers gives 0.
template <size_t I>
int32_t FakeFunction(scriptlib::ScriptHostWindow, int32_t argc, scriptlib::ScriptArg* args, double* result) {
  // The index is not checked here. ResolveFake gives out only entry points whose index has an
  // entry in g_fakes.
  Fake& fake = g_fakes[I];
  std::string line = "call " + fake.name;
  for (int32_t i = 0; i < argc; ++i) line += " " + DescribeArgument(args[i]);
  if (fake.refusals > 0) {
    --fake.refusals;
    Print(line + " refused");
    return 0;
  }
  Print(line);
  *result = 0.0;
  for (int32_t i = 0; i < argc; ++i) {
    if (args[i].type == scriptlib::kScriptArgNumber) {
      *result = args[i].value.number;
      break;
    }
  }
  return 1;
}

// The entry points are instantiated at compile time, so their number is fixed; Main skips function
// lines beyond it.
constexpr size_t kMaxFakes = 256;

// Expands to one FakeFunction for each index. A plain function pointer cannot carry data, so the
// index has to be part of the function itself.
template <size_t... I>
constexpr std::array<scriptlib::ScriptFunction, sizeof...(I)> MakeFakeTable(std::index_sequence<I...>) {
  return {&FakeFunction<I>...};
}
constexpr std::array<scriptlib::ScriptFunction, kMaxFakes> kFakeTable = MakeFakeTable(std::make_index_sequence<kMaxFakes>());

class LineList : public IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override { return lines; }
  std::vector<std::u16string> lines;
};

// Fakes by (slot, ordinal).
std::map<std::pair<int32_t, int32_t>, size_t> g_fakeIndex;

// Turns the slot and ordinal of a function line into its entry point, or null when no line gave
// that pair. The context pointer is not used.
scriptlib::ScriptFunction ResolveFake(void*, int32_t slot, int32_t ordinal) {
  const auto at = g_fakeIndex.find({slot, ordinal});
  return at == g_fakeIndex.end() ? nullptr : kFakeTable[at->second];
}

// ---- The owner: the simulated clock, tag writes stored into the tags and queued as changes.

class RunOwner : public IScriptOwner {
 public:
  // Keeps the tag pointer without owning it, so the database must outlive the owner.
  RunOwner(CTagDatabase* tags, bool network, std::u16string node) : tags_(tags), network_(network), node_(node) {}
  scriptlib::ScriptHostWindow HostWindow() const override { return 0; }
  uint32_t Now() const override { return platform::clock().tickCount(); }
  // Prints the write, stores the value and queues the tag's id. A write to an unknown id is
  // dropped without a line. The value is stored at once, so a later read in the same tick sees it,
  // while the trigger scripts wait for the next pass of Main's loop.
  void WriteTag(const TagWriteRequest& r) override {
    CTag* tag = tags_->GetTag(r.id);
    if (!tag) return;
    const double value = r.type == kWriteTypeDigital ? r.value.digital : r.value.analog;
    std::string name = platform::toUtf8(tag->GetName());
    // A field other than 0 is added after a colon, by name if the database knows the code,
    // otherwise by its number.
    if (r.fieldCode != 0) {
      const char16_t* field = tags_->GetSubFieldName(r.fieldCode);
      name += ":" + (field ? platform::toUtf8(field) : std::to_string(r.fieldCode));
    }
    Print("write " + name + " " + Number(value));
    tag->SetValue(value, r.fieldCode);
    // Queued even when the value did not change, and once per write: two writes to one tag are
    // dispatched twice.
    changed.push_back(r.id);
  }
  // Reads l as a pointer to text, or null for none. A message whose l held anything else could not
  // be passed through here.
  platform::LResult Send(uint32_t message, platform::WParam w, platform::LParam l) override {
    const char16_t* text = reinterpret_cast<const char16_t*>(l);
    Print("send " + std::to_string(message) + " " + std::to_string(static_cast<long long>(w)) + " " +
          platform::toUtf8(text ? text : u""));
    return 0;
  }
  void ShowScriptError(int32_t caption, int32_t text, int32_t error, std::u16string_view name,
                       int32_t line) override {
    Print("box " + std::to_string(caption) + " " + std::to_string(text) + " " + std::to_string(error) + " " +
          platform::toUtf8(name) + " " + std::to_string(line));
  }
  bool IsNetworkEnabled() const override { return network_; }
  std::u16string_view LocalNodeName() const override { return node_; }
  void LogNotice(std::u16string_view text) override { Print("log " + platform::toUtf8(text)); }

  // Ids written since Main last took the list; Main moves them out at the start of each pass.
  std::vector<int32_t> changed;

 private:
  CTagDatabase* tags_;
  bool network_;
  // Held as a copy, because LocalNodeName returns a view into it.
  std::u16string node_;
};

// Messages the loaded script functions posted to the program's thread (the owner has no window): one
// line each. The panel-open message carries a heap copy of the name that its receiver frees.
void PrintPostedMessages() {
  platform::Message m;
  while (platform::peekMessage(&m, platform::kNoWindow, 0, 0, platform::kPeekRemove)) {
    // Messages for a window go to that window and print nothing.
    if (m.window != platform::kNoWindow) {
      platform::dispatchMessage(m);
      continue;
    }
    // Only for this message is lParam read as a pointer; for the others it is ignored.
    const bool openPanel = m.message == hmi::WMR_OPENPANEL;
    const char16_t* text = openPanel ? reinterpret_cast<const char16_t*>(m.lParam) : nullptr;
    Print("post " + std::to_string(m.message) + " " + std::to_string(static_cast<long long>(m.wParam)) +
          (text ? " " + platform::toUtf8(text) : std::string()));
    // Freed after the line is printed, since text points into the same memory.
    if (openPanel) std::free(reinterpret_cast<void*>(m.lParam));
  }
}

// One --set or --status option. With status true, value holds the status code, which is cut to a
// whole number when applied.
struct TagEvent {
  // Milliseconds since the start of the run, not a tick count, so --start-tick does not shift it.
  uint32_t at = 0;
  std::string tag;
  double value = 0.0;
  bool status = false;
};

// "MS:TAG=VALUE".
bool ParseTagEvent(const std::string& text, bool status, TagEvent* out) {
  // In "1500:Sel=2" the colon is at 4 and the equals sign at 8, which gives the time 1500, the tag
  // Sel and the value 2. The equals sign is searched for from the colon onwards, and neither the
  // time nor the tag may be empty.
  const size_t colon = text.find(':');
  const size_t equals = text.find('=', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || equals == std::string::npos || colon == 0 || equals == colon + 1) return false;
  try {
    size_t used = 0;
    out->at = static_cast<uint32_t>(std::stoul(text.substr(0, colon), &used));
    // The conversion stops at the first character it cannot use, so "10x" would pass as 10 without
    // this test. Text with no number at all throws and is caught below.
    if (used != colon) return false;
    out->value = std::stod(text.substr(equals + 1), &used);
    if (used != text.size() - equals - 1) return false;
  } catch (...) {
    return false;
  }
  out->tag = text.substr(colon + 1, equals - colon - 1);
  out->status = status;
  return true;
}

// Accepts a number only if it uses up the whole text and fits 32 bits: "100" gives 100, while
// "100ms" and an empty text give nothing. The range is tested because unsigned long can be wider
// than the result.
std::optional<uint32_t> ParseCount(const std::string& text) {
  try {
    size_t used = 0;
    const unsigned long value = std::stoul(text, &used);
    if (used != text.size() || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(value);
  } catch (...) {
    return std::nullopt;
  }
}

// The trigger scripts of a changed tag, through its dependant codes, as the main window's change dispatch.
void DispatchChange(CScriptEngine& engine, CTagDatabase& tags, int32_t id) {
  const CTag* tag = tags.GetTag(id);
  if (!tag) return;
  const CTagDependantEntry* entries = tag->GetDependants();
  // The codes are copied before any trigger runs, so the entries pointer is no longer in use once
  // the engine is called.
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < tag->GetDependantCount(); ++i) {
    if (entries[i].kind >= kDependantScriptFirst && entries[i].kind <= kDependantScriptLast)
      codes.push_back(entries[i].kind);
  }
  for (const int32_t code : codes) engine.TriggerSlot(platform::clock().tickCount(), code);
}

}  // namespace

// Does everything in dependency order: options, functions, tags, script file, clock, engine,
// scripts. Argument and file errors return before the clock is installed, so those paths have no
// clock to take down.
int Main(int argc, char** argv) {
  platform::takePanelRootArgument(argc, argv);
  std::vector<std::string> positional;
  std::optional<std::string> functionsFile;
  std::optional<std::string> localNode;
  bool libraries = false;
  bool network = false;
  uint32_t duration = 10000;
  uint32_t tick = 100;
  uint32_t startTick = 0;
  int32_t bound = kDefaultScriptStatementBound;
  std::vector<TagEvent> events;
  std::vector<std::pair<std::string, int>> refusals;
  std::set<std::u16string> requests;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kRunUsage, stdout);
      return 0;
    }
    if (arg == "--libraries") {
      libraries = true;
    } else if (arg == "--network") {
      network = true;
    } else if ((arg == "--functions" || arg == "--local-node") && hasValue) {
      (arg == "--functions" ? functionsFile : localNode) = argv[++i];
    } else if ((arg == "--for" || arg == "--tick" || arg == "--start-tick" || arg == "--bound") && hasValue) {
      const std::optional<uint32_t> value = ParseCount(argv[++i]);
      // A tick of 0 would keep the loop at the same time for ever. The statement bound must be at
      // least 1 and fit a signed 32-bit number.
      if (!value || (arg == "--tick" && *value == 0) || (arg == "--bound" && (*value == 0 || *value > 0x7FFFFFFF)))
        return Fail(kExitUsage, arg + " needs a number, not " + argv[i]);
      if (arg == "--for") duration = *value;
      if (arg == "--tick") tick = *value;
      if (arg == "--start-tick") startTick = *value;
      if (arg == "--bound") bound = static_cast<int32_t>(*value);
    } else if ((arg == "--set" || arg == "--status") && hasValue) {
      TagEvent event;
      if (!ParseTagEvent(argv[++i], arg == "--status", &event))
        return Fail(kExitUsage, arg + " needs MS:TAG=VALUE, not " + argv[i]);
      events.push_back(event);
    } else if (arg == "--refuse" && hasValue) {
      const std::string value = argv[++i];
      const size_t equals = value.find('=');
      const std::optional<uint32_t> count =
          equals == std::string::npos ? std::nullopt : ParseCount(value.substr(equals + 1));
      if (!count || equals == 0) return Fail(kExitUsage, "--refuse needs NAME=N, not " + value);
      refusals.emplace_back(value.substr(0, equals), static_cast<int>(*count));
    } else if (arg == "--request" && hasValue) {
      requests.insert(platform::fromUtf8(argv[++i]));
    } else if (arg.starts_with("-")) {
      std::fputs(kRunUsage, stderr);
      return Fail(kExitUsage, "unknown option or missing value: " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    std::fputs(kRunUsage, stderr);
    return kExitUsage;
  }
  // Answers each dialog with a default answer and prints its text to the error output, so the run
  // does not wait for a user.
  platform::setDialogResponder([](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
    std::fprintf(stderr, "qzscript: %s\n", platform::toUtf8(query.text).c_str());
    return platform::DialogAnswer{};
  });
  if (!CStringTable::Load()) std::fprintf(stderr, "qzscript: the text catalogue is missing; messages show no text\n");

  LineList functions;
  // With --libraries the --functions file is not read. The lines are copied out of the buffer,
  // because ListLines hands them over as views.
  if (libraries) {
    LoadScriptLibraries(1, 0);
    std::vector<char16_t> buffer(kScriptFunctionListChars, u'\0');
    BuildScriptFunctionList(buffer.data());
    for (const std::u16string_view line : ListLines(buffer.data(), buffer.size())) functions.lines.emplace_back(line);
  } else if (functionsFile) {
    std::ifstream in(*functionsFile);
    if (!in) return Fail(kExitUsage, "the function list " + *functionsFile + " cannot be read");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      FunctionListLine parsed;
      const std::u16string text = platform::fromUtf8(line);
      if (!ParseFunctionListLine(text, &parsed) || g_fakes.size() >= kMaxFakes) {
        std::fprintf(stderr, "qzscript: %s: the line \"%s\" is no function line; skipped\n", functionsFile->c_str(),
                     line.c_str());
        continue;
      }
      // Must come before the push_back, as the present size is the index the new fake will get. If
      // two lines give the same slot and ordinal, emplace keeps the first and calls go to that
      // fake.
      g_fakeIndex.emplace(std::make_pair(parsed.slot, parsed.ordinal), g_fakes.size());
      g_fakes.push_back({platform::toUtf8(parsed.name), 0});
      functions.lines.push_back(text);
    }
  }
  // The count goes to every fake of that name. With --libraries there are no fakes, so any
  // --refuse ends here with status 2.
  for (const auto& [name, count] : refusals) {
    bool found = false;
    for (Fake& fake : g_fakes) {
      if (fake.name == name) {
        fake.refusals = count;
        found = true;
      }
    }
    if (!found) return Fail(kExitUsage, "--refuse names no function of the list: " + name);
  }

  auto tags = std::make_unique<CTagDatabase>();
  std::string why;
  if (!LoadToolTagFile(positional[0], false, localNode, *tags, &why)) return Fail(kExitTagFile, why);
  g_tags = tags.get();
  // Checked before the run starts; the loop below relies on it and uses the result of FindTag
  // without a null test.
  for (const TagEvent& event : events) {
    if (!tags->FindTag(platform::fromUtf8(event.tag)))
      return Fail(kExitUsage, "no tag " + event.tag + " in " + positional[0]);
  }

  const std::optional<std::u16string> scriptPath = ToolPanelPath(positional[1]);
  {
    CProjectFile probe;
    if (!scriptPath || !probe.Open(*scriptPath, kOpenRead | kOpenExisting, 3, kEncodingAnsi))
      return Fail(kExitScriptFile, "the script file " + positional[1] + " does not open");
  }

  // A local object that the platform only points to, so it has to be uninstalled before this
  // function returns.
  platform::SimClock clock;
  clock.setTickCount(startTick);
  platform::setClock(&clock);
  g_startTick = startTick;

  RunOwner owner(tags.get(), network, localNode ? platform::fromUtf8(*localNode) : std::u16string());
  // The resolver must belong to the same source as the function lines, since slots and ordinals
  // have meaning only within one of them.
  CScriptEngine engine(&owner, &functions, libraries ? &LoadedScriptFunctionList::Resolve : &ResolveFake, nullptr);
  engine.SetStatementBound(bound);

  CScriptDefinition* first = LoadScriptFile(*scriptPath);
  std::vector<std::unique_ptr<CScript>> scripts;
  for (const CScriptDefinition* d = first; d; d = d->GetNext()) {
    const int32_t request = requests.count(std::u16string(d->GetName())) ? 1 : 0;
    scripts.push_back(std::make_unique<CScript>(*d, tags.get(), request, nullptr));
  }
  // The definitions are freed before the first start, so from here on only the CScript objects may
  // be used.
  DeleteScriptDefinitions(first);

  for (const std::unique_ptr<CScript>& script : scripts) {
    engine.Start(script.get(), tags.get(), 0);
    // A negative slot means that the script is in no run table.
    const int32_t slot = script->GetSlot();
    Print("start " + platform::toUtf8(script->GetName()) + " " + (slot >= 0 ? "slot " + std::to_string(slot) : "none"));
  }

  // Marks events already applied, so each takes effect once.
  std::vector<bool> applied(events.size(), false);
  for (uint32_t t = 0;; t += tick) {
    const uint32_t now = startTick + t;
    clock.setTickCount(now);
    // Takes the writes of the starts or of the previous tick. Writes made during this pass collect
    // in the owner's emptied list and are dispatched one tick later. The clear is needed because a
    // moved-from vector has no guaranteed content.
    std::vector<int32_t> changed = std::move(owner.changed);
    owner.changed.clear();
    for (size_t i = 0; i < events.size(); ++i) {
      // An event between two ticks waits for the next one: with a tick of 100, an event at 250 is
      // applied at 300. Events due together are applied in command-line order.
      if (applied[i] || events[i].at > t) continue;
      applied[i] = true;
      CTag* tag = tags->FindTag(platform::fromUtf8(events[i].tag));
      if (events[i].status)
        tag->SetStatus(static_cast<int32_t>(events[i].value));
      else
        tag->SetValue(events[i].value);
      changed.push_back(tag->GetId());
    }
    // Comes before the engine's tick, so triggers see the values just set.
    for (const int32_t id : changed) DispatchChange(engine, *tags, id);
    engine.Tick(now);
    PrintPostedMessages();
    // Stops when another full tick would pass the duration. For 250 with a tick of 100 the passes
    // are at 0, 100 and 200; for 10000 the last is at 10000 itself. t never exceeds duration, so
    // the unsigned difference does not wrap.
    if (duration - t < tick || t + tick < t) break;
  }

  // Counted before the stops.
  Print("running " + std::to_string(engine.RunningScripts().size()));
  for (const std::unique_ptr<CScript>& script : scripts) engine.Stop(script.get(), tags.get());
  // Messages posted while the scripts were stopped are still in the queue and are printed here.
  PrintPostedMessages();
  Print("fastest " + std::to_string(engine.GetFastestPeriod()));
  std::fflush(stdout);
  // Every script has been stopped by now; they are destroyed while the clock is installed and the
  // libraries are loaded.
  scripts.clear();
  platform::setClock(nullptr);
  if (libraries) {
    // The libraries go before the program's statics do (their detach steps use their own).
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
  }
  return kExitDone;
}

}  // namespace qzscript::run_mode

namespace qzscript {
// Gives the run mode a name in the namespace where Run declares it; argv[0] is the word "run"
// here.
int RunMode(int argc, char** argv) { return run_mode::Main(argc, argv); }
}  // namespace qzscript
