// Loading the control program from the run file: the failures and what each leaves behind, the paths
// derived from the run file, the retentive store's part, the SFC build list, the download marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control/base/error_record.h"
#include "control/base/event_log.h"
#include "control/logic/sfc/build_list.h"
#include "control/controller/tests/program_fixture.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/retentive/retentive_store.h"
#include "control/variables/status_word.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "platform/sram/sram.h"
#include "platform/text/utf.h"

namespace control::testing {
namespace {

// ---- The failure table --------------------------------------------------------------------------------

struct LoadFailure {
  const char* name;
  // The run file, as the generator writes it (a mutation or an edit of a preset); without arguments
  // `write` makes it.
  GeneratorRun run;
  std::function<bool(ProgramFixture&)> write;
  // The load error expected (module 0: none, and nothing reported).
  uint32_t module;
  int32_t code;
  // A text the event log must show (empty: the "File Parse Error" report is checked instead).
  const char* logText = "";
};

GeneratorRun Edited(std::vector<std::string> edits) { return EditRun("minimal", edits); }

std::vector<LoadFailure> LoadFailures() {
  return {
      {"no run file on either path", {}, [](ProgramFixture&) { return true; }, 0, 0},
      {"bad magic", Edited({"--set", "header.magic=0"}), nullptr, 0, 0},
      {"version 4", Edited({"--set", "header.version=4"}), nullptr, 0, 0},
      {"truncated header", {},
       [](ProgramFixture& f) {
         ProgramFixture::WriteText(f.RunFile(), std::string("\x94\x19\x94\x19\x05\x00", 6));
         return true;
       },
       0, 0},
      {"section 11 missing", Edited({"--drop-section", "11"}), nullptr, 1008, 124},
      {"section 11 invalid", Edited({"--set", "sec11:start=0xFFB2"}), nullptr, kModuleControllerStates, 124},
      {"section 2 missing", Edited({"--drop-section", "2"}), nullptr, 1008, 105},
      {"variable section version 3", MutationRun("version-3", "minimal"), nullptr, 5001, 2},
      {"section 5 missing", Edited({"--drop-section", "5"}), nullptr, 1008, 116},
      {"section 5 version 4", Edited({"--set", "sec5:version=4"}), nullptr, 1008, 116},
      {"section 5 bad end", Edited({"--set", "sec5:end=0xFF62"}), nullptr, 1008, 116},
      {"section 3 missing", Edited({"--drop-section", "3"}), nullptr, 1008, 117},
      {"label table start", MutationRun("label-bad-start", "minimal"), nullptr, 3002, 50},
      {"section 4 missing", Edited({"--drop-section", "4"}), nullptr, 1008, 118},
      {"ladder start", MutationRun("ladder-bad-start", "ladder"), nullptr, 9001, 86},
      {"driver number 0", MutationRun("driver-number-0", "minimal"), nullptr, kModuleDriverConfig, kErrorOwnText},
      {"IL image start", MutationRun("il-bad-start", "ladder"), nullptr, 10002, 156},
      {"an unplaced label", MutationRun("label-unplaced", "minimal"), nullptr, 0, 0, "Invalid Label Table detected"},
  };
}

TEST(LoadActionsTest, EveryFailureOfTheLoadEndsInLoadErrorWithItsRecord) {
  for (const LoadFailure& k : LoadFailures()) {
    SCOPED_TRACE(k.name);
    ProgramFixtureOptions options;
    options.countingIo = false;  // the driver sections go to the runtime's driver manager
    ProgramFixture f(options);
    ASSERT_TRUE(k.run.args.empty() ? k.write(f) : f.Write(k.run)) << f.Generator();
    f.StartApp();
    if (std::string(k.name) == "no run file on either path") std::filesystem::remove(f.RunFile());
    EXPECT_EQ(f.PassUntil(StateId::kLoadError, 3), StateId::kLoadError) << f.LogText();
    const ErrorRecord& error = f.Actions().LoadError();
    const std::string log = f.LogText();
    if (std::string(k.logText).empty()) {
      if (k.module == 0) {
        EXPECT_FALSE(error.IsSet());
        EXPECT_EQ(log.find("File Parse Error"), std::string::npos) << log;
      } else {
        EXPECT_TRUE(error.IsSet());
        EXPECT_EQ(error.module, k.module);
        EXPECT_EQ(error.code, k.code);
        EXPECT_NE(log.find("File Parse Error"), std::string::npos) << log;
      }
    } else {
      EXPECT_NE(log.find(k.logText), std::string::npos) << log;
    }
    // The system variables stay readable while the controller waits for a Reset.
    EXPECT_NE(f.Find("#Status"), nullptr);
    EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kPlatform), 64);
    EXPECT_EQ(f.Status() & 0x1010u, 0x1010u) << "#Status shows LoadError";
  }
}

// ---- The application's program ------------------------------------------------------------------------

TEST(LoadActionsTest, TheApplicationHoldsOneProgramAtATimeAndLetsGoOfTheSeams) {
  CallEntryHost* callsBefore = GetCallEntryHost();
  {
    ProgramFixture f;
    ASSERT_TRUE(f.WritePreset("ladder"));
    f.StartApp();
    ProgramStoreHost* host = f.App().GetProgramStoreHost();
    EXPECT_EQ(GetProgramStoreHost(), host);
    EXPECT_EQ(GetCallEntryHost(), &f.App().GetCfbCallEntryHost());
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    ProgramStore* loaded = host->GetActiveStore();
    EXPECT_NE(loaded->GetLightLogicContext().everyScanEntry, nullptr);
    EXPECT_EQ(GetInterpreterServices().labels, &loaded->GetLabelTable());
    EXPECT_EQ(GetInterpreterServices().database, &f.App().GetVariableDatabase());
    f.App().ShutdownApp();
    ProgramStore* empty = host->GetActiveStore();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetLightLogicContext().everyScanEntry, nullptr);
    EXPECT_EQ(GetInterpreterServices().labels, &empty->GetLabelTable()) << "never the released store's";
    EXPECT_EQ(f.App().GetVariableDatabase().GetCount(), 0);
  }
  EXPECT_EQ(GetProgramStoreHost(), nullptr);
  EXPECT_EQ(GetCallEntryHost(), callsBefore);
  EXPECT_EQ(GetInterpreterServices().labels, nullptr);
}

// ---- Paths --------------------------------------------------------------------------------------------

TEST(LoadActionsTest, PathsDerivedFromTheRunFileFollowItsFolder) {
  using A = BasicControllerActions;
  const std::u16string card = A::kStorageCardRunFile;
  EXPECT_EQ(A::IlImagePath(card), u"\\Storage Card HPC\\qzControl\\Project\\qzControl.IL");
  EXPECT_EQ(A::BuildListPrefix(card), u"\\Storage Card HPC\\qzControl\\Project\\");
  EXPECT_EQ(A::DownloadMarkerPath(card), u"\\Storage Card HPC\\DLFailed.txt");
  const std::u16string host = u"/p/Flash Storage/qzControl/project/qzControl.run";
  EXPECT_EQ(A::IlImagePath(host), u"/p/Flash Storage/qzControl/project/qzControl.IL");
  EXPECT_EQ(A::BuildListPrefix(host), u"/p/Flash Storage/qzControl/project/");
  EXPECT_EQ(A::DownloadMarkerPath(host), u"/p/Flash Storage/DLFailed.txt");
  // A dot in a folder name and a short file name never cut into the folder.
  EXPECT_EQ(A::IlImagePath(u"/a.b/run"), u"/a.b/run.IL");
  EXPECT_EQ(A::BuildListPrefix(u"/a.b/x.run"), u"/a.b/");
}

// A chart that records what the loader gave it, for the factory of the tests.
struct ChartRecord {
  std::u16string path;
  uint32_t variableId;
  uint32_t revision;
};
std::vector<ChartRecord>& Charts() {
  static std::vector<ChartRecord> charts;
  return charts;
}
std::u16string& FailingChart() {
  static std::u16string name;
  return name;
}

class RecordingChart : public SfcChart {
 public:
  void Load(const std::u16string& path) override {
    Charts().push_back({path, enableVariableId, revision});
    if (!FailingChart().empty() && path.ends_with(FailingChart())) {
      error_.SetText(u"chart refused", 8001, 1);
      return;
    }
    loaded_ = true;
  }
};

struct ChartFactoryScope {
  ChartFactoryScope() {
    Charts().clear();
    FailingChart().clear();
    previous = SetSfcChartFactory([]() -> SfcChart* { return new RecordingChart(); });
  }
  ~ChartFactoryScope() { SetSfcChartFactory(previous); }
  SfcChartFactory previous;
};

int ChartCount(ProgramFixture& f) {
  return static_cast<int>(f.App().GetProgramStoreHost()->GetActiveStore()->GetChartCount());
}

// The storage card's run file: the project name, the IL image, the charts and the marker all follow it.
TEST(LoadActionsTest, TheStorageCardRunFileBringsItsImageChartsAndMarker) {
  ChartFactoryScope charts;
  ProgramFixture f;
  ASSERT_TRUE(f.WriteMutation("il-bad-start", "ladder", f.StorageCardFolder() / "qzControl.run")) << f.Generator();
  f.StartApp();
  EXPECT_EQ(f.PassUntil(StateId::kLoadError, 3), StateId::kLoadError);
  EXPECT_EQ(f.App().GetProjectName(), std::u16string(BasicControllerActions::kStorageCardRunFile));
  EXPECT_EQ(f.Actions().LoadError().code, 156) << "the IL image beside the storage card's run file was read";

  ASSERT_TRUE(f.WritePreset("ladder", f.StorageCardFolder()));
  ProgramFixture::WriteText(f.StorageCardFolder() / "BUILD.INC", "Fill 0, 40, 2\n");
  f.Command(ControllerCommand::kReset, 0);
  EXPECT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
  ASSERT_EQ(Charts().size(), 1u);
  EXPECT_EQ(Charts()[0].path, u"\\Storage Card HPC\\qzControl\\Project\\Fill");

  ProgramFixture::WriteText(f.Root() / "Storage Card HPC" / "DLFailed.txt", "");
  f.Command(ControllerCommand::kReset, 0);
  EXPECT_EQ(f.PassUntil(StateId::kLoadError, 3), StateId::kLoadError);
  EXPECT_EQ(f.Actions().LoadError().code, 126);
}

TEST(LoadActionsTest, TheBuildListReaderTakesTheEngineeringToolsLines) {
  struct Case {
    const char* text;
    std::vector<std::u16string> names;
  };
  const std::string longName(300, 'n');
  const std::vector<Case> cases = {
      {"Fill, 0, 12, 3\nDrain 1,13,4\n", {u"Fill", u"Drain"}},
      {"  Fill\t0,\n12,  3   Drain 0, 1, 2", {u"Fill", u"Drain"}},  // white space of any kind between items
      {"Fill 0 , 12, 3\n", {}},                                    // the comma follows its number directly
      {"Fill 0, 12\nDrain 0, 1, 2\n", {}},                         // three items are no line
      {"Fill 0, x, 3\n", {}},
      {"Fill,, 0, 1, 2\n", {u"Fill,"}},                            // only one trailing comma goes
      {"", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::vector<std::u16string> names;
    for (const BuildListEntry& e : ParseBuildList(k.text)) names.push_back(e.name);
    EXPECT_EQ(names, k.names);
  }
  const auto numbers = ParseBuildList("A -7, +99999999999, 2147483647\n");
  ASSERT_EQ(numbers.size(), 1u);
  EXPECT_EQ(numbers[0].first, -7);
  EXPECT_EQ(numbers[0].variableId, 2147483647) << "saturated";
  EXPECT_EQ(numbers[0].revision, 2147483647);
  // A name longer than the reader takes is cut, and the rest of the word ends the list.
  EXPECT_TRUE(ParseBuildList(longName + " 0, 1, 2\n").empty());
}

TEST(LoadActionsTest, TheBuildListLoadsChartsUntilALineDoesNotMatch) {
  ChartFactoryScope charts;
  ProgramFixture f;
  ASSERT_TRUE(f.WritePreset("minimal"));
  ProgramFixture::WriteText(f.ProjectFolder() / "BUILD.INC",
                            "Fill, 0, 12, 3\nDrain 1, 13, 4\nthis line is not a chart\nMix 0, 14, 5\n");
  f.StartApp();
  EXPECT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
  ASSERT_EQ(Charts().size(), 2u);
  const std::u16string prefix = platform::fromUtf8((f.ProjectFolder() / "").string());
  EXPECT_EQ(Charts()[0].path, prefix + u"Fill") << "the trailing comma is not part of the name";
  EXPECT_EQ(Charts()[0].variableId, 12u);
  EXPECT_EQ(Charts()[0].revision, 3u);
  EXPECT_EQ(Charts()[1].path, prefix + u"Drain");
  EXPECT_EQ(Charts()[1].variableId, 13u);
  EXPECT_EQ(Charts()[1].revision, 4u);
  EXPECT_EQ(ChartCount(f), 2);

  // A chart that fails its load fails the load with its own record.
  Charts().clear();
  FailingChart() = u"Drain";
  f.Command(ControllerCommand::kReset, 0);
  EXPECT_EQ(f.PassUntil(StateId::kLoadError, 3), StateId::kLoadError);
  EXPECT_EQ(f.Actions().LoadError().module, 8001u);
  EXPECT_TRUE(f.LogHas("chart refused")) << f.LogText();

  // Without a factory of the tests the runtime's own charts load: chart files that are not there give
  // charts that load without an error and never run.
  SetSfcChartFactory(nullptr);
  f.Command(ControllerCommand::kReset, 0);
  EXPECT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
  EXPECT_EQ(ChartCount(f), 2);
}

TEST(LoadActionsTest, TheDownloadMarkerHoldsACompleteLoadInLoadError) {
  ProgramFixture f;
  ASSERT_TRUE(f.WritePreset("demo"));
  ProgramFixture::WriteText(f.DownloadMarker(), "");
  f.StartApp();
  EXPECT_EQ(f.PassUntil(StateId::kLoadError, 3), StateId::kLoadError);
  EXPECT_EQ(f.Actions().LoadError().module, 1008u);
  EXPECT_EQ(f.Actions().LoadError().code, 126);
  const std::string log = f.LogText();
  EXPECT_NE(log.find("Download Incomplete"), std::string::npos) << log;
  EXPECT_NE(log.find("Re-download desired project from Weftline"), std::string::npos) << log;
  EXPECT_EQ(log.find("Logic program loaded."), std::string::npos) << log;
  EXPECT_EQ(log.find("File Parse Error"), std::string::npos) << "no further report";
  EXPECT_GT(f.App().GetVariableDatabase().GetCount(), 25) << "the program is in place";
  // Once the marker is gone a Reset loads the same program.
  std::filesystem::remove(f.DownloadMarker());
  f.Command(ControllerCommand::kReset, 0);
  EXPECT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
}

// ---- The publisher count ------------------------------------------------------------------------------

std::string PublisherProject(int publish) {
  return std::string(R"({"project": {"target": "Line 1", "version": 2, "publish": )") + std::to_string(publish) + "}}";
}

TEST(LoadActionsTest, ThePublisherCountRisesOnceAndFallsOnce) {
  ProgramFixture f;
  ASSERT_TRUE(f.WriteDescription(PublisherProject(0))) << f.Generator();
  f.StartApp();
  ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
  const int before = std::max(PublisherSemaphoreCount(), 0);
  ASSERT_TRUE(f.WriteDescription(PublisherProject(1))) << f.Generator();
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    f.Command(ControllerCommand::kReset, 0);
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    EXPECT_EQ(PublisherSemaphoreCount(), before + 1);
  }
  ASSERT_TRUE(f.WriteDescription(PublisherProject(0))) << f.Generator();
  for (int load = 0; load < 2; ++load) {
    f.Command(ControllerCommand::kReset, 0);
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    EXPECT_EQ(PublisherSemaphoreCount(), before);
  }
}

// ---- The retentive store ------------------------------------------------------------------------------

const char kRetainedProject[] = R"({"variables": [
  {"name": "#WatchdogTime", "init": 0},
  {"name": "Run", "type": "Bool", "retentive": true},
  {"name": "Lamp", "type": "Bool", "retentive": true},
  {"name": "Held", "type": "Bool", "retentive": true, "force": 1},
  {"name": "Speed", "type": "DInt", "init": 1500, "retentive": true},
  {"name": "Plain", "type": "DInt", "init": 7},
  {"name": "Message", "type": "String", "max_len": 32, "init": "idle", "retentive": true},
  {"name": "Delay", "type": "Timer", "init": {"PT": 5000}, "retentive": true}
  ]})";

// The same variables, another initial value: another run file.
std::string OtherRetainedProject() {
  std::string project = kRetainedProject;
  return project.replace(project.find("1500"), 4, "1600");
}

// With auto-start disabled.
std::string RetainedProjectWithoutAutoStart() {
  std::string project = kRetainedProject;
  return project.replace(project.find("\"variables\": ["), 14,
                         "\"variables\": [{\"name\": \"#DisableAutoStart\", \"init\": 1},");
}

void SetText(ProgramFixture& f, const std::string& name, const std::u16string& text) {
  auto* s = dynamic_cast<StringVariable*>(f.Find(name));
  ASSERT_NE(s, nullptr);
  VariableLockGuard lock;
  s->Assign(static_cast<uint32_t>(text.size()), text.data(), 0);
}

std::u16string Text(ProgramFixture& f, const std::string& name) {
  auto* s = dynamic_cast<StringVariable*>(f.Find(name));
  return s != nullptr ? std::u16string(s->Data()) : u"?";
}

int32_t Member(ProgramFixture& f, const std::string& name, uint32_t index) {
  Variable* v = f.Find(name);
  int32_t value = -1;
  if (v != nullptr && v->GetElement(index) != nullptr) v->GetElement(index)->GetValueLocked(&value);
  return value;
}

void SetMember(ProgramFixture& f, const std::string& name, uint32_t index, int32_t value) {
  Variable* v = f.Find(name);
  ASSERT_NE(v, nullptr);
  v->GetElement(index)->SetValueLocked(&value);
}

// Loads, starts, gives the retentive variables new values, runs scans that save them and stops.
void RunAndChange(ProgramFixture& f) {
  ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
  f.Command(ControllerCommand::kStart, 1);
  ASSERT_EQ(f.PassUntil(StateId::kRunning, 4), StateId::kRunning) << f.LogText();
  f.SetBool("Run", true);
  f.SetBool("Lamp", false);
  f.SetDInt("Speed", 1234);
  f.SetDInt("Plain", 99);
  SetText(f, "Message", u"running");
  SetMember(f, "Delay", 0, 750);  // PT
  SetMember(f, "Delay", 1, 300);  // ET
  f.Command(ControllerCommand::kEnableForces, 0);
  VariableDatabase& db = f.App().GetVariableDatabase();
  ASSERT_NE(db.SetForce(db.FindIdByName(u"Held"), 0, 1), 0);
  ASSERT_TRUE(f.Find("Held")->IsForced());
  f.Pass();
  f.Pass();
}

TEST(LoadActionsTest, RetainedValuesComeBackInTheNextLifetimeAndNotForAnotherRunFile) {
  ProgramFixture f;
  ASSERT_TRUE(f.WriteDescription(kRetainedProject)) << f.Generator();
  f.StartApp();
  RunAndChange(f);
  // The program ran when the panel went down: the next load starts it at once, warm.
  f.StopApp();

  f.StartApp();
  EXPECT_EQ(f.PassUntil(StateId::kStarting, 3), StateId::kStarting) << f.LogText();
  EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kSramStatus), 0);
  EXPECT_TRUE(f.Bool("Run"));
  EXPECT_FALSE(f.Bool("Lamp"));
  EXPECT_TRUE(f.Find("Held")->IsForced());
  EXPECT_TRUE(f.Bool("Held"));
  EXPECT_NE(f.App().GetVariableDatabase().AreForcesEnabled(), 0u) << "forces as the header saved them";
  EXPECT_EQ(f.DInt("Speed"), 1234);
  EXPECT_EQ(Text(f, "Message"), u"running");
  EXPECT_EQ(Member(f, "Delay", 0), 750);
  EXPECT_EQ(f.Ctl().StartMode(), 1u);
  EXPECT_NE(f.Status() & 0x20000u, 0u) << "a warm start";
  EXPECT_EQ(f.PassUntil(StateId::kRunning, 3), StateId::kRunning) << f.LogText();
  EXPECT_EQ(f.DInt("Plain"), 7) << "the start gives the other variables their initial values";
  EXPECT_EQ(f.DInt("Speed"), 1234);
  f.StopApp();

  // Another run file: the image is refused and the load is cold.
  ASSERT_TRUE(f.WriteDescription(OtherRetainedProject())) << f.Generator();
  f.StartApp();
  EXPECT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
  EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kSramStatus), RetentiveCode::kIdentity);
  EXPECT_FALSE(f.Bool("Run"));
  EXPECT_EQ(f.DInt("Speed"), 1600);
  EXPECT_EQ(Text(f, "Message"), u"idle");
  EXPECT_EQ(f.Status() & 0x2020u, 0u) << "a refused image is no retentive fault";
  EXPECT_EQ(f.Ctl().StartMode(), 0u);
}

// How often `text` stands in the event log.
size_t Occurrences(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

void SetSramWord(uint32_t word, uint32_t value) {
  std::fstream sram(platform::sramFile(), std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(sram.good());
  sram.seekp(4 * word);
  sram.write(reinterpret_cast<const char*>(&value), 4);
}

// An image that the SRAM holds but that does not fit the program: the reason shows in #SramStatus and
// once in the event log, and the load goes on cold from the run file's initial values, also in a second
// lifetime, until the program has run and saved again; one that names this run file but counts other
// variables fails the load.
TEST(LoadActionsTest, AnImageThatDoesNotFitIsRefusedWithItsReasonShownAndLogged) {
  struct Case {
    const char* name;
    std::function<void()> damage;  // done to the SRAM file between two lifetimes
    int32_t status;                // #SramStatus after the load; 0: restored
    const char* logText;           // what the log shows once ("": nothing about the image)
    bool loadFails = false;
  };
  const std::string refusedHeader = platform::toUtf8(RetentiveStatusText(RetentiveCode::kHeader));
  const std::string refusedVersion = platform::toUtf8(RetentiveStatusText(RetentiveCode::kVersion));
  const std::string refusedIdentity = platform::toUtf8(RetentiveStatusText(RetentiveCode::kIdentity));
  const std::string refusedLength = platform::toUtf8(RetentiveStatusText(RetentiveCode::kCount));
  auto cut = [](uint32_t length) { return [length] { std::filesystem::resize_file(platform::sramFile(), length); }; };
  // The image's layout: the Bool word of Run, Lamp and Held at 32, Speed 36, Message 40 .. 72, Delay
  // 72 .. 84.
  constexpr uint32_t kLayoutEnd = 84;
  const std::vector<Case> cases = {
      {"wrong magic", [] { SetSramWord(0, 0x1234); }, RetentiveCode::kHeader, refusedHeader.c_str()},
      {"another version", [] { SetSramWord(2, 4); }, RetentiveCode::kVersion, refusedVersion.c_str()},
      {"another run file's image", [] { SetSramWord(1, 0x0BADF00D); }, RetentiveCode::kIdentity,
       refusedIdentity.c_str()},
      {"file cut inside the header", cut(20), RetentiveCode::kCount, refusedLength.c_str()},
      {"file cut inside Message's slot", cut(48), RetentiveCode::kCount, refusedLength.c_str()},
      {"file cut one byte short of the layout", cut(kLayoutEnd - 1), RetentiveCode::kCount, refusedLength.c_str()},
      {"file cut at the end of the layout", cut(kLayoutEnd), 0, ""},
      {"another count of variables", [] { SetSramWord(3, 0x63); }, 0,
       "File Parse Error: Exception-Retentive image does not match the retained variables [1008:", true},
  };
  // One case at a time: an assertion that fails ends its case only.
  auto check = [&](const Case& k) {
    SCOPED_TRACE(k.name);
    ProgramFixture f;
    ASSERT_TRUE(f.WriteDescription(kRetainedProject)) << f.Generator();
    f.StartApp();
    RunAndChange(f);
    ASSERT_EQ(f.App().GetRetentiveStore()->GetUsedBytes(), kLayoutEnd);
    f.StopApp();
    k.damage();

    const bool refused = k.loadFails || k.status != 0;
    for (int lifetime = 1; lifetime <= (refused ? 2 : 1); ++lifetime) {
      SCOPED_TRACE(lifetime);
      f.StartApp();
      if (k.loadFails) {
        EXPECT_EQ(f.PassUntil(StateId::kLoadError, 3), StateId::kLoadError) << f.LogText();
        EXPECT_EQ(f.Actions().LoadError().module, 1008u);
        EXPECT_EQ(f.Actions().LoadError().code, 123);
        EXPECT_EQ(Occurrences(f.LogText(), k.logText), 1u) << f.LogText();
      } else if (k.status == 0) {
        EXPECT_EQ(f.PassUntil(StateId::kStarting, 3), StateId::kStarting) << f.LogText();
        EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kSramStatus), 0);
        EXPECT_EQ(f.DInt("Speed"), 1234);
        EXPECT_EQ(Text(f, "Message"), u"running");
        EXPECT_EQ(Member(f, "Delay", 0), 750);
      } else {
        EXPECT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
        EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kSramStatus), k.status);
        EXPECT_EQ(Occurrences(f.LogText(), k.logText), 1u) << f.LogText();
        EXPECT_FALSE(f.Bool("Run"));
        EXPECT_EQ(f.DInt("Speed"), 1500);
        EXPECT_EQ(Text(f, "Message"), u"idle");
        EXPECT_EQ(Member(f, "Delay", 0), 5000);
        EXPECT_EQ(f.Ctl().StartMode(), 0u) << "a cold load";
        EXPECT_EQ(f.Status() & 0x2020u, 0u) << "a refused image is no retentive fault";
      }
      f.StopApp();
    }
    if (k.loadFails || !refused) return;

    // The program runs and saves: the next lifetime restores what it saved.
    f.StartApp();
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    f.Command(ControllerCommand::kStart, 1);
    ASSERT_EQ(f.PassUntil(StateId::kRunning, 4), StateId::kRunning) << f.LogText();
    f.SetDInt("Speed", 4321);
    f.Pass();
    f.StopApp();
    f.StartApp();
    EXPECT_EQ(f.PassUntil(StateId::kStarting, 3), StateId::kStarting) << f.LogText();
    EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kSramStatus), 0);
    EXPECT_EQ(f.DInt("Speed"), 4321);
    f.StopApp();
  };
  for (const Case& k : cases) check(k);
}

TEST(LoadActionsTest, AResetWithFlagZeroNeverRestoresNorStarts) {
  ProgramFixture f;
  ASSERT_TRUE(f.WriteDescription(kRetainedProject)) << f.Generator();
  f.StartApp();
  RunAndChange(f);
  f.Command(ControllerCommand::kStop, 0);
  ASSERT_EQ(f.PassUntil(StateId::kStopped, 4), StateId::kStopped) << f.LogText();
  // The Reset itself marks the header "not running"; the header is made to say "running" again before
  // the load. With flag 1 the load then restores and starts at once.
  f.Command(ControllerCommand::kReset, 0);  // argument 0: the Reset event with flag 1
  ASSERT_EQ(f.State(), StateId::kLoading);
  f.App().GetRetentiveStore()->SetValidFlag(1);
  EXPECT_EQ(f.PassUntil(StateId::kStarting, 3), StateId::kStarting) << f.LogText();
  EXPECT_EQ(f.DInt("Speed"), 1234);
  ASSERT_EQ(f.PassUntil(StateId::kRunning, 4), StateId::kRunning) << f.LogText();
  f.Command(ControllerCommand::kStop, 0);
  ASSERT_EQ(f.PassUntil(StateId::kStopped, 4), StateId::kStopped);
  // The same header and a Reset with flag 0: nothing restored, nothing started.
  f.Command(ControllerCommand::kReset, 1);  // argument non-zero: the Reset event with flag 0
  ASSERT_EQ(f.State(), StateId::kLoading);
  f.App().GetRetentiveStore()->SetValidFlag(1);
  EXPECT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
  EXPECT_EQ(f.DInt("Speed"), 1500);
  EXPECT_FALSE(f.Bool("Run"));
  EXPECT_EQ(Text(f, "Message"), u"idle");
  EXPECT_EQ(f.Status() & 0x20000u, 0u);
}

TEST(LoadActionsTest, TheStartUpMarkerClearsTheRetainedValuesAndStartsWarm) {
  struct Case {
    const char* name;
    bool autoStartDisabled;
    bool savedBefore;  // a previous lifetime left a sound image
  };
  for (const Case& k : {Case{"saved image", false, true}, Case{"auto-start disabled", true, true},
                        Case{"fresh SRAM", false, false}}) {
    SCOPED_TRACE(k.name);
    ProgramFixture f;
    const std::string project = k.autoStartDisabled ? RetainedProjectWithoutAutoStart() : kRetainedProject;
    ASSERT_TRUE(f.WriteDescription(project)) << f.Generator();
    if (k.savedBefore) {
      f.StartApp();
      RunAndChange(f);
      f.StopApp();
    }

    f.SetInitFile(true);
    f.StartApp();
    EXPECT_EQ(f.Ctl().InitFileFound(), 1u);
    const StateId expected = k.autoStartDisabled ? StateId::kReady : StateId::kStarting;
    EXPECT_EQ(f.PassUntil(expected, 3), expected) << f.LogText();
    EXPECT_EQ(f.Ctl().InitFileFound(), 0u) << "consumed";
    EXPECT_EQ(f.DInt("Speed"), 1500) << "the retentive memory was cleared";
    EXPECT_FALSE(f.Bool("Run"));
    EXPECT_EQ(f.Ctl().StartMode(), 1u);
    EXPECT_NE(f.Status() & 0x20000u, 0u);
    const RetentiveStore* store = f.App().GetRetentiveStore();
    ASSERT_NE(store->GetImage(), nullptr);
    // Nothing of the old values is left in the image (the header alone may be written again).
    bool clean = true;
    for (uint32_t i = kRetentiveHeaderSize; i < store->GetImageSize() && i < 4096; ++i) clean &= store->GetImage()[i] == 0;
    EXPECT_TRUE(clean);
    if (!k.autoStartDisabled) {
      EXPECT_EQ(f.PassUntil(StateId::kRunning, 3), StateId::kRunning) << f.LogText();
      EXPECT_EQ(f.Io().lastInitializeArgument, 1) << "a warm start";
    }
  }
}

// The forces switch of a power-up or of a Reset that keeps the retained values: the one the retentive
// header saved for this run file, else the run file's own.
std::string WithForcesSwitch(uint32_t enabled) {
  std::string project = kRetainedProject;
  project.replace(project.find("\"variables\": ["), 14,
                  "\"solver\": {\"name\": \"Solver\", \"forces_enabled\": " + std::to_string(enabled) +
                      "}, \"variables\": [");
  return project;
}

bool ForcesOn(ProgramFixture& f) { return f.App().GetVariableDatabase().AreForcesEnabled() != 0; }

// Runs the loaded program for a few scans (the end-of-scan saves record the switch) and stops it.
void RunScansAndStop(ProgramFixture& f) {
  f.Command(ControllerCommand::kStart, 1);
  ASSERT_EQ(f.PassUntil(StateId::kRunning, 4), StateId::kRunning) << f.LogText();
  f.Pass();
  f.Pass();
  f.Command(ControllerCommand::kStop, 0);
  ASSERT_EQ(f.PassUntil(StateId::kStopped, 4), StateId::kStopped) << f.LogText();
}

TEST(LoadActionsTest, AReloadWithoutAFittingHeaderTakesTheRunFilesForcesSwitch) {
  struct Case {
    const char* name;
    uint32_t runFile;       // the run file's switch
    bool storeOff;          // the retentive store is switched off
  };
  for (const Case k : {Case{"fresh SRAM, forces on", 1, false}, Case{"fresh SRAM, forces off", 0, false},
                       Case{"store switched off, forces on", 1, true}}) {
    SCOPED_TRACE(k.name);
    ProgramFixture f;
    ASSERT_TRUE(f.WriteDescription(WithForcesSwitch(k.runFile))) << f.Generator();
    f.StartApp();
    if (k.storeOff) f.Actions().SetRetentiveOpener([](RetentiveStore&) { return RetentiveCode::kDisabled; });
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    EXPECT_EQ(ForcesOn(f), k.runFile != 0);
    EXPECT_EQ((f.Status() & 0x40000u) != 0, k.runFile != 0);
    EXPECT_EQ(f.Find("Held")->IsForced(), k.runFile != 0);
    EXPECT_EQ(f.Bool("Held"), k.runFile != 0) << "the forced value, else the initial 0";
  }

  // The switch a lifetime's scans saved wins over the run file's in the next lifetime.
  {
    SCOPED_TRACE("saved off, run file on");
    ProgramFixture f;
    ASSERT_TRUE(f.WriteDescription(WithForcesSwitch(1))) << f.Generator();
    f.StartApp();
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    f.Command(ControllerCommand::kDisableForces, 0);
    ASSERT_FALSE(ForcesOn(f));
    RunScansAndStop(f);
    f.StopApp();
    f.StartApp();
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    EXPECT_FALSE(ForcesOn(f));
    EXPECT_FALSE(f.Find("Held")->IsForced());
  }

  // A Reset that keeps the retained values after the run file was replaced: the image belongs to the
  // other program, so the new run file's switch applies, not the one the old program saved.
  {
    SCOPED_TRACE("Reset onto another run file");
    ProgramFixture f;
    ASSERT_TRUE(f.WriteDescription(WithForcesSwitch(1))) << f.Generator();
    f.StartApp();
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    f.Command(ControllerCommand::kEnableForces, 0);
    ASSERT_TRUE(ForcesOn(f));
    RunScansAndStop(f);
    ASSERT_TRUE(f.WriteDescription(WithForcesSwitch(0))) << f.Generator();
    f.Command(ControllerCommand::kReset, 0);  // argument 0: the Reset event with flag 1
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kSramStatus), RetentiveCode::kIdentity);
    EXPECT_FALSE(ForcesOn(f));
    EXPECT_FALSE(f.Find("Held")->IsForced());
    EXPECT_FALSE(f.Bool("Held"));
  }
}

TEST(LoadActionsTest, WhatTheRetentiveStoreAnswersWhenItOpensDecidesTheFaultBits) {
  struct Case {
    int32_t code;
    bool fault;
  };
  for (const Case k : {Case{RetentiveCode::kDisabled, false}, Case{RetentiveCode::kIntegrity, true}}) {
    SCOPED_TRACE(k.code);
    ProgramFixture f;
    ASSERT_TRUE(f.WritePreset("demo"));
    f.StartApp();
    f.Actions().SetRetentiveOpener([&](RetentiveStore&) { return k.code; });
    EXPECT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kSramStatus), k.code);
    EXPECT_EQ((f.Status() & 0x2020u) == 0x2020u, k.fault);
    const std::string text = platform::toUtf8(RetentiveStatusText(k.code));
    EXPECT_EQ(f.LogHas(text), k.fault) << f.LogText();
    // A switched-off store still goes through the header check (it fails): the load is cold with the
    // retained values counted lost; a store that failed makes the load one without reload.
    EXPECT_EQ(f.Actions().RetentiveLost(), k.fault ? 0u : 1u);
  }
}

// ---- The generator's runs of these tests (made at build time) -----------------------------------------------

QZ_GENERATOR_RUNS(LoadActionRuns) {
  std::vector<GeneratorRun> runs = {
      PresetRun("ladder"),
      PresetRun("minimal"),
      PresetRun("demo"),
      DescriptionRun(PublisherProject(0)),
      DescriptionRun(PublisherProject(1)),
      DescriptionRun(kRetainedProject),
      DescriptionRun(OtherRetainedProject()),
      DescriptionRun(RetainedProjectWithoutAutoStart()),
      DescriptionRun(WithForcesSwitch(0)),
      DescriptionRun(WithForcesSwitch(1)),
  };
  for (const LoadFailure& k : LoadFailures()) {
    if (!k.run.args.empty()) runs.push_back(k.run);
  }
  return runs;
}

}  // namespace
}  // namespace control::testing
