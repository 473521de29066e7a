// Line scripts running: the statement nodes, the instance's runs, steps and trigger checks, the run tables
// and the engine, over a recording owner and fake script functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/expressions/script_names.h"
#include "hmi/expressions/script_statements.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// ---- Fake script functions: what they were called with.
struct Calls {
  // Entries into Echo, Later, Faulty and Reenter together; NotANumber does not count itself.
  int count = 0;
  std::vector<scriptlib::ScriptArg> args;
  // Copied out while the function runs, so a test can compare them after the call has ended.
  std::vector<std::u16string> texts;
  scriptlib::ScriptHostWindow window = 0;
  int refusals = 0;  // Later answers 0 this many times
};
// A global, because script functions are plain function pointers with no context of their own.
// SetUp replaces it with a fresh record for each test.
Calls g_calls;

// Records only the latest call: args and texts are replaced each time, so after a script with
// several calls a test sees the arguments of the last one. The result is twice a numeric first
// argument, or 42 when there is none, so "Echo Count + 1" with Count at 4 gives 10.
int32_t Echo(scriptlib::ScriptHostWindow window, int32_t argc, scriptlib::ScriptArg* args, double* result) {
  ++g_calls.count;
  g_calls.window = window;
  g_calls.args.assign(args, args + argc);
  g_calls.texts.clear();
  for (int32_t i = 0; i < argc; ++i) {
    const char16_t* text = scriptlib::ScriptArgText(args[i]);
    // A record without text adds an empty string, which keeps texts[i] in step with args[i].
    g_calls.texts.push_back(text ? text : u"");
  }
  *result = argc > 0 && args[0].type == scriptlib::kScriptArgNumber ? args[0].value.number * 2 : 42.0;
  return 1;
}

// Answers 0 without touching the result while refusals are left, which tells the script that the
// call did not run. With refusals = 2 the first two calls are turned down and the third gives 7.
int32_t Later(scriptlib::ScriptHostWindow, int32_t, scriptlib::ScriptArg*, double* result) {
  ++g_calls.count;
  if (g_calls.refusals > 0) {
    --g_calls.refusals;
    return 0;
  }
  *result = 7.0;
  return 1;
}

int32_t NotANumber(scriptlib::ScriptHostWindow, int32_t, scriptlib::ScriptArg*, double* result) {
  *result = std::numeric_limits<double>::quiet_NaN();
  return 1;
}

// Counts before it throws, so the count shows how often a script really entered the function.
int32_t Faulty(scriptlib::ScriptHostWindow, int32_t, scriptlib::ScriptArg*, double*) {
  ++g_calls.count;
  throw std::runtime_error("broken library");
}

// Runs the script under test again from inside the call, as a function that lets the GUI thread handle
// messages may.
CScript* g_reentered = nullptr;
// Starts at -1, a value that differs from the 0 (held) and 1 (completed) of Run, so that an inner
// run that did not take place can be told apart.
int g_innerResult = -1;
int32_t Reenter(scriptlib::ScriptHostWindow, int32_t, scriptlib::ScriptArg*, double* result) {
  ++g_calls.count;
  // Only the first call goes back into the script. Without the count test, an inner run that did
  // reach the function would recurse without end.
  if (g_reentered && g_calls.count == 1) g_innerResult = g_reentered->Run(0);
  *result = 5.0;
  return 1;
}

class Functions : public IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override {
    // Each line is name, signature, ordinal, slot. "EchoText,s|ss,106,0" therefore takes one or
    // two s arguments, and Unbound is the only one in slot 1, which Resolve turns down.
    return {u"Echo,x|xx,101,0",      u"Later,,102,0",       u"Unbound,x,103,1",
            u"EchoTag,t,104,0",      u"EchoName,w,105,0",   u"EchoText,s|ss,106,0",
            u"NotANumber,,107,0",    u"Faulty,,108,0",      u"Reenter,,109,0"};
  }
};

// Four names share Echo (ordinals 101 and 104 to 106), so one recorder shows how each signature
// letter is passed. An ordinal or slot without a function gives null: Unbound is known to the
// compiler but cannot be bound.
scriptlib::ScriptFunction Resolve(void*, int32_t slot, int32_t ordinal) {
  if (slot != 0) return nullptr;
  if (ordinal == 101 || (ordinal >= 104 && ordinal <= 106)) return &Echo;
  if (ordinal == 102) return &Later;
  if (ordinal == 107) return &NotANumber;
  if (ordinal == 108) return &Faulty;
  if (ordinal == 109) return &Reenter;
  return nullptr;
}

struct Write {
  int32_t id;
  int32_t field;
  int32_t type;
  double value;
  // The owner's clock at the moment of the write; the timing tests compare these values.
  uint32_t time;
};

// The owner: a clock the test sets, the tag writes (stored into the tags too), the messages and boxes.
class Owner : public IScriptOwner {
 public:
  explicit Owner(CTagDatabase* tags) : tags_(tags) {}
  scriptlib::ScriptHostWindow HostWindow() const override { return 77; }
  uint32_t Now() const override { return now; }
  // The request type decides which member of the value is read. The write is logged before the tag
  // is looked up, so it shows even for an unknown id, and it is stored so that a script such as
  // "Count := Count + 1" reads its own earlier result.
  void WriteTag(const TagWriteRequest& r) override {
    const double value = r.type == kWriteTypeDigital ? r.value.digital : r.value.analog;
    writes.push_back({r.id, r.fieldCode, r.type, value, now});
    if (CTag* tag = tags_->GetTag(r.id)) tag->SetValue(value, r.fieldCode);
  }
  platform::LResult Send(uint32_t message, platform::WParam w, platform::LParam l) override {
    // lParam carries a pointer to zero-terminated text, which must not be null. It is copied here
    // because the sender need only keep it for the duration of the call.
    sends.push_back({message, static_cast<int32_t>(w), reinterpret_cast<const char16_t*>(l)});
    return 0;
  }
  void ShowScriptError(int32_t caption, int32_t text, int32_t error, std::u16string_view name,
                       int32_t line) override {
    boxes.push_back({caption, text, error, std::u16string(name), line});
  }
  bool IsNetworkEnabled() const override { return network; }
  void LogNotice(std::u16string_view text) override { notices.emplace_back(text); }

  struct Sent {
    uint32_t message;
    int32_t flag;
    std::u16string text;
  };
  struct Box {
    int32_t caption, text, error;
    std::u16string name;
    int32_t line;
  };
  // Stands still until a test moves it, so every run between two assignments happens at the same
  // millisecond.
  uint32_t now = 1000;
  bool network = false;
  std::vector<Write> writes;
  std::vector<Sent> sends;
  std::vector<Box> boxes;
  std::vector<std::u16string> notices;

 private:
  CTagDatabase* tags_;
};

// Gives each test five tags, a recording owner and an engine bound to the fake functions. Tests
// either start scripts in the engine and tick it, or begin them outside its tables and call Run
// directly.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    // Has to come before the engine is made: the function table takes only the first list it is
    // given, so a table left by an earlier test would keep that test's list.
    ResetScriptNameTables();
    g_calls = Calls();
    const struct {
      const char16_t* name;
      int32_t type;
    } specs[] = {{u"Level", kTagTypeAnalog}, {u"Switch", kTagTypeDigital}, {u"Label", kTagTypeText},
                 {u"Count", kTagTypeAnalog}, {u"Go", kTagTypeAnalog}};
    for (const auto& s : specs) {
      auto tag = std::make_unique<CTag>(std::u16string_view(s.name));
      tag->SetDataType(s.type);
      tags_.InsertTag(std::move(tag));
    }
    tags_.BindGroups(nullptr);
    owner_ = std::make_unique<Owner>(&tags_);
    engine_ = std::make_unique<CScriptEngine>(owner_.get(), &functions_, &Resolve, nullptr);
  }
  void TearDown() override {
    // The engine goes first, while the owner, the tags and the name tables it was built over still
    // exist.
    engine_.reset();
    ResetScriptNameTables();
    CStringTable::Free();
  }

  CTag* Tag(std::u16string_view name) { return tags_.FindTag(name); }
  int32_t Id(std::u16string_view name) { return tags_.FindId(name); }

  // Compiles a script without starting it. It expects error code 0, so tests of scripts that must
  // not compile build them in another way.
  std::unique_ptr<CScript> Make(std::u16string_view body, int32_t kind = kScriptPeriodic, int32_t period = 1000,
                                int32_t request = 0, std::u16string_view trigger = {}, int32_t mode = 0,
                                int32_t runFlag = 0) {
    CScriptDefinition d;
    d.SetName(std::u16string_view(u"S"));
    d.SetBody(body);
    d.SetKind(kind);
    d.SetPeriod(period);
    d.SetTriggerText(trigger);
    d.SetTriggerMode(mode);
    d.SetRunFlag(runFlag);
    auto script = std::make_unique<CScript>(d, &tags_, request, nullptr);
    EXPECT_EQ(script->GetErrorCode(), 0) << platform::toUtf8(body);
    return script;
  }
  // Begun outside any table, as a request run is.
  std::unique_ptr<CScript> Begun(std::u16string_view body, int32_t kind = kScriptPeriodic) {
    // Begin is what makes Run usable: an instance that was compiled but not begun answers 0 and
    // executes nothing.
    auto script = Make(body, kind);
    EXPECT_EQ(script->Begin(owner_.get(), &engine_->Bindings(), &tags_, owner_->now, -1), 1);
    return script;
  }
  // Values in the order they were written, over the whole log. A test that runs a script twice
  // sees both runs unless it clears the writes in between.
  std::vector<double> WrittenValues(std::u16string_view tag) {
    std::vector<double> out;
    for (const Write& w : owner_->writes)
      if (w.id == Id(tag)) out.push_back(w.value);
    return out;
  }

  // Members are destroyed in reverse order, so this order keeps the tags and functions alive
  // longer than the owner and the engine, which hold plain pointers to them.
  CTagDatabase tags_;
  Functions functions_;
  std::unique_ptr<Owner> owner_;
  std::unique_ptr<CScriptEngine> engine_;
};

// ---- Assignments

TEST_F(ScriptRun, AssignmentsStoreIntoLocalsAndTagsWithDigitalValuesSaturated) {
  // A digital value is cut toward zero, not rounded (1.7 gives 1, -2.9 gives -2), and then held
  // within 32 bits: 3000000 * 1000000 is 3e12 and becomes 2147483647. The analog case shows that
  // 1.7 otherwise arrives unchanged.
  const struct {
    const char16_t* body;
    const char16_t* tag;
    int32_t type;
    double written;
  } cases[] = {
      {u"Switch := 1.7", u"Switch", kWriteTypeDigital, 1.0},
      {u"Switch := -2.9", u"Switch", kWriteTypeDigital, -2.0},
      {u"Switch := 3000000 * 1000000", u"Switch", kWriteTypeDigital, 2147483647.0},
      {u"Switch := -3000000 * 1000000", u"Switch", kWriteTypeDigital, -2147483648.0},
      {u"Level := 1.7", u"Level", kWriteTypeAnalog, 1.7},
      {u"DECLARE A\nA := 2.5\nLevel := A * 2", u"Level", kWriteTypeAnalog, 5.0},
  };
  for (const auto& c : cases) {
    owner_->writes.clear();
    auto script = Begun(c.body);
    EXPECT_EQ(script->Run(owner_->now), 1);
    ASSERT_EQ(owner_->writes.size(), 1u) << platform::toUtf8(c.body);
    EXPECT_EQ(owner_->writes[0].id, Id(c.tag));
    EXPECT_EQ(owner_->writes[0].field, 0);
    EXPECT_EQ(owner_->writes[0].type, c.type) << platform::toUtf8(c.body);
    EXPECT_DOUBLE_EQ(owner_->writes[0].value, c.written) << platform::toUtf8(c.body);
  }
}

TEST_F(ScriptRun, NotANumberWrittenToADigitalTagGivesZero) {
  // A library function's result may be NaN; the expression language itself guards against it.
  auto script = Begun(u"Switch := NotANumber");
  // NaN needs a case of its own because it fails every range comparison and C++ does not define
  // its conversion to an integer.
  script->Run(owner_->now);
  ASSERT_EQ(owner_->writes.size(), 1u);
  EXPECT_EQ(owner_->writes[0].type, kWriteTypeDigital);
  EXPECT_EQ(owner_->writes[0].value, 0.0);
}

TEST_F(ScriptRun, ATagWriteCarriesTheEvaluationStatusIntoTheTag) {
  // The fake owner passes only value and field code to the tag, so the status 3 must reach Level
  // by another way than WriteTag. The second run shows that it does not stick once Count is good
  // again.
  Tag(u"Count")->SetStatus(3);
  auto script = Begun(u"Level := Count + 1");
  script->Run(owner_->now);
  EXPECT_EQ(Tag(u"Level")->GetStatus(), 3);
  Tag(u"Count")->SetStatus(0);
  script->Run(owner_->now);
  EXPECT_EQ(Tag(u"Level")->GetStatus(), 0);
}

// ---- Control flow

TEST_F(ScriptRun, IfElseEndifTakesOneBranchAndElseTargetsAreSetByEveryIf) {
  const char16_t* body =
      u"DECLARE R\nIF Count > 0\nR := 1\nELSE\nR := 2\nENDIF\nR := R * 10\n";
  const struct {
    double count;
    double r;
  } cases[] = {{1, 10}, {0, 20}, {5, 10}, {-1, 20}};
  // One instance runs all four cases, alternating between the branches, so a jump target left over
  // from the run before would show. Count 1 gives R = 1 * 10, Count 0 gives R = 2 * 10.
  auto script = Begun(body);
  for (const auto& c : cases) {
    Tag(u"Count")->SetValue(c.count);
    EXPECT_EQ(script->Run(owner_->now), 1);
    EXPECT_EQ(script->GetLocalValue(0), c.r) << c.count;
  }
  // Without an ELSE a false condition goes on at the ENDIF, so R keeps the 1 set before the IF.
  auto noElse = Begun(u"DECLARE R\nR := 1\nIF Count > 0\nR := 2\nENDIF\n");
  Tag(u"Count")->SetValue(0);
  noElse->Run(owner_->now);
  EXPECT_EQ(noElse->GetLocalValue(0), 1.0);
}

// A run executes assignments to locals, IFs and the statements that only go on in its own loop; stepping
// one statement at a time goes through each node: both walk the same lines to the same locals and writes.
TEST_F(ScriptRun, ARunAndStatementStepsWalkTheSameLines) {
  // N counts from 1 to 9. S gains 6, 12 and 18 at N = 3, 6 and 9, so with Count 0 the only write
  // is 36 + 9 = 45. With Count 1 the inner IF also takes 1 off S at N = 5, 7 and 8 and writes 5,
  // 16 and 15, and the last write is 33 + 9 = 42.
  const char16_t* body =
      u"DECLARE N\nDECLARE S\nN := 0\n%TOP\nN := N + 1\nIF N MOD 3 = 0\nS := S + N * 2\nELSE\n"
      u"IF N > 4 AND Count > 0\nS := S - 1\nLevel := S\nENDIF\nENDIF\nIF N < 9\nGOTO %TOP\nENDIF\nLevel := S + N";
  for (double count : {0.0, 1.0}) {
    SCOPED_TRACE(count);
    Tag(u"Count")->SetValue(count);
    auto run = Begun(body);
    owner_->writes.clear();
    ASSERT_EQ(run->Run(owner_->now), 1);
    const std::vector<double> runWrites = WrittenValues(u"Level");
    // A fresh instance, because S is never initialised in the body and relies on the locals
    // starting at 0.
    auto stepped = Begun(body);
    owner_->writes.clear();
    int32_t steps = 0;
    while (stepped->StepOneStatement(owner_->now) != 0 && steps < 1000) ++steps;
    // Guards the comparison below: a stepper that stopped at once would otherwise be caught only
    // by its results. The limit of 1000 above ends the loop if a step never reports the end.
    EXPECT_GT(steps, 30);
    EXPECT_EQ(WrittenValues(u"Level"), runWrites);
    EXPECT_EQ(stepped->GetLocalValue(0), run->GetLocalValue(0));
    EXPECT_EQ(stepped->GetLocalValue(1), run->GetLocalValue(1));
    EXPECT_EQ(run->GetLocalValue(0), 9.0);
  }
}

TEST_F(ScriptRun, GotoPastTheLastStatementAndEndCompleteTheRun) {
  // The label stands behind the last statement, so its target is one past the end. Jumping there
  // counts as a complete run and puts the line back to 0 for the next one.
  auto past = Begun(u"DECLARE R\nR := 1\nGOTO %OUT\nR := 2\n%OUT");
  EXPECT_EQ(past->Run(owner_->now), 1);
  EXPECT_EQ(past->GetLocalValue(0), 1.0);
  EXPECT_EQ(past->GetCurrentLine(), 0);
  auto end = Begun(u"DECLARE R\nR := 1\nEND\nR := 2");
  EXPECT_EQ(end->Run(owner_->now), 1);
  EXPECT_EQ(end->GetLocalValue(0), 1.0);
}

// The label is no statement, so one pass costs two: a bound of 100 allows 50 increments per run.
// The second run reaches 100 rather than 50 because it neither restarts nor clears N.
TEST_F(ScriptRun, AGotoLoopStopsAtTheStatementBoundResumesAndIsLoggedOnce) {
  auto script = Begun(u"DECLARE N\n%TOP\nN := N + 1\nGOTO %TOP");
  script->SetStatementBound(100);
  EXPECT_EQ(script->Run(owner_->now), 0) << "stopped as at a stopping statement";
  EXPECT_EQ(script->GetLocalValue(0), 50.0);
  EXPECT_EQ(script->Run(owner_->now), 0);
  EXPECT_EQ(script->GetLocalValue(0), 100.0) << "the next run goes on where the bound stopped it";
  ASSERT_EQ(owner_->notices.size(), 1u);
  EXPECT_NE(owner_->notices[0].find(u"S"), std::u16string::npos);
  // The bound set on one script belongs to that script; the engine's default stays as it was.
  EXPECT_EQ(script->GetStatementBound(), 100);
  EXPECT_EQ(engine_->GetStatementBound(), kDefaultScriptStatementBound);
}

TEST_F(ScriptRun, AStartedGotoLoopTakesTheEnginesBoundAndLetsTheTickReturn) {
  engine_->SetStatementBound(1000);
  auto script = Make(u"DECLARE N\n%TOP\nN := N + 1\nGOTO %TOP", kScriptPeriodic, 1000);
  engine_->Start(script.get(), &tags_, 0);
  // Exactly one period after the start, so this tick begins the first run, which ends at the bound
  // after 500 passes of two statements.
  owner_->now += 1000;
  engine_->Tick(owner_->now);
  EXPECT_EQ(script->GetLocalValue(0), 500.0);
  owner_->now += 10;
  engine_->Tick(owner_->now);
  EXPECT_EQ(script->GetLocalValue(0), 1000.0) << "goes on at the next tick, before the period has passed";
  // The tick that only continued the loop left the last run time at the tick before, so continuing
  // does not push the next period back.
  EXPECT_EQ(script->GetLastRunTime(), owner_->now - 10) << "the period keeps its rhythm";
  EXPECT_EQ(owner_->notices.size(), 1u);
  engine_->Stop(script.get(), &tags_);
}

TEST_F(ScriptRun, ReturnSplitsAPeriodicScriptOverTwoPeriods) {
  auto script = Make(u"Level := 1\nRETURN\nLevel := 2", kScriptPeriodic, 500);
  engine_->Start(script.get(), &tags_, 0);
  const uint32_t start = owner_->now;
  // Ticks every 100 ms from the start. Nothing runs at 0; at 500 the script writes 1 and stops at
  // RETURN, at 1000 it goes on behind it and writes 2, and at 1500 it begins again with 1.
  for (uint32_t t = start; t <= start + 1500; t += 100) {
    owner_->now = t;
    engine_->Tick(t);
  }
  ASSERT_EQ(owner_->writes.size(), 3u);
  EXPECT_EQ(owner_->writes[0].value, 1.0);
  EXPECT_EQ(owner_->writes[0].time, start + 500);
  EXPECT_EQ(owner_->writes[1].value, 2.0);
  EXPECT_EQ(owner_->writes[1].time, start + 1000);
  EXPECT_EQ(owner_->writes[2].value, 1.0);
  EXPECT_EQ(owner_->writes[2].time, start + 1500);
  engine_->Stop(script.get(), &tags_);
}

// ---- Waiting

TEST_F(ScriptRun, SleepTakesWholeSecondsAndZeroOrNegativeDoesNotSleep) {
  // The fraction is dropped, so 2.9 sleeps two seconds and not three. 0 and -1 do not stop the run
  // at all, which is why both writes then carry the same time.
  const struct {
    const char16_t* duration;
    uint32_t sleptMs;
  } cases[] = {{u"2.9", 2000}, {u"0", 0}, {u"-1", 0}, {u"1", 1000}};
  for (const auto& c : cases) {
    owner_->writes.clear();
    auto script = Make(u"Level := 1\nSLEEP " + std::u16string(c.duration) + u"\nLevel := 2", kScriptPeriodic, 10);
    engine_->Start(script.get(), &tags_, 0);
    const uint32_t start = owner_->now;
    // Stops at the second write because the periodic script would soon write again. Ticks and
    // period are both 10 ms, so waking may come up to one tick late, which the upper limit below
    // allows for.
    for (uint32_t t = start; t <= start + 3000 && owner_->writes.size() < 2; t += 10) {
      owner_->now = t;
      engine_->Tick(t);
    }
    ASSERT_EQ(owner_->writes.size(), 2u) << platform::toUtf8(c.duration);
    const uint32_t gap = owner_->writes[1].time - owner_->writes[0].time;
    if (c.sleptMs == 0) {
      EXPECT_EQ(gap, 0u) << platform::toUtf8(c.duration);
    } else {
      EXPECT_GE(gap, c.sleptMs) << platform::toUtf8(c.duration);
      EXPECT_LE(gap, c.sleptMs + 10) << platform::toUtf8(c.duration);
    }
    engine_->Stop(script.get(), &tags_);
  }
}

TEST_F(ScriptRun, ASleepReachedThroughRunWakesWithTheRealTime) {
  // A gesture script only ever runs through Run.
  auto script = Make(u"Level := 1\nSLEEP 1\nLevel := 2", 6);
  engine_->Start(script.get(), &tags_, 0);
  ASSERT_GE(script->GetSlot(), 0);
  // The run writes 1, reaches the SLEEP and reports 0. The sleep is measured from here: 999 ms
  // later it still holds, and at exactly 1000 ms the run completes.
  EXPECT_EQ(script->Run(owner_->now), 0);
  owner_->now += 999;
  EXPECT_EQ(script->Run(owner_->now), 0);
  owner_->now += 1;
  EXPECT_EQ(script->Run(owner_->now), 1);
  EXPECT_EQ(WrittenValues(u"Level"), (std::vector<double>{1.0, 2.0}));
  engine_->Stop(script.get(), &tags_);
}

TEST_F(ScriptRun, WaitUntilHoldsTheScriptAndReEvaluatesOnEveryRun) {
  auto script = Begun(u"Level := 1\nWAITUNTIL Go > 0\nLevel := 2");
  EXPECT_EQ(script->Run(owner_->now), 0);
  // The repeated runs test the condition again without going back to the first line; a restart
  // would add further 1s to the writes compared at the end.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(script->Run(owner_->now), 0) << "returns at once, holding its line";
  EXPECT_EQ(script->GetCurrentLine(), 1);
  Tag(u"Go")->SetValue(1);
  EXPECT_EQ(script->Run(owner_->now), 1);
  EXPECT_EQ(WrittenValues(u"Level"), (std::vector<double>{1.0, 2.0}));
}

TEST_F(ScriptRun, PeriodsAndSleepsCompareAcrossTheWrapOfTheTick) {
  // 256 ms before the 32-bit count wraps. At step 500 the clock reads 244, and only an unsigned
  // difference (244 - 0xFFFFFF00 = 500) still gives the elapsed time; comparing the two times
  // directly would go wrong.
  owner_->now = 0xFFFFFF00u;
  auto periodic = Make(u"Count := Count + 1", kScriptPeriodic, 500);
  auto sleeper = Make(u"Level := 1\nSLEEP 1\nLevel := 2", kScriptPeriodic, 10);
  engine_->Start(periodic.get(), &tags_, 0);
  engine_->Start(sleeper.get(), &tags_, 0);
  const uint32_t start = owner_->now;
  std::vector<uint32_t> counted;
  for (uint32_t step = 0; step <= 1600; step += 10) {
    owner_->now = start + step;
    // The count of writes before and after the tick shows whether this step ran the periodic
    // script, independent of the clock's wrapped value.
    const size_t before = WrittenValues(u"Count").size();
    engine_->Tick(owner_->now);
    if (WrittenValues(u"Count").size() > before) counted.push_back(step);
  }
  EXPECT_EQ(counted, (std::vector<uint32_t>{500, 1000, 1500})) << "no extra or missed steps at the wrap";
  std::vector<uint32_t> levels;
  for (const Write& w : owner_->writes)
    if (w.id == Id(u"Level")) levels.push_back(w.time - start);
  // At least two, because the sleeper is periodic and may begin again after its second write. Only
  // the distance between the first two matters.
  ASSERT_GE(levels.size(), 2u);
  EXPECT_EQ(levels[1] - levels[0], 1000u) << "the sleep ends one second later, past the wrap";
  engine_->Stop(periodic.get(), &tags_);
  engine_->Stop(sleeper.get(), &tags_);
}

// ---- Calls

TEST_F(ScriptRun, CallArgumentsAreBuiltWhenLinkedAndRefreshedAtEveryCall) {
  Tag(u"Label")->SetText(u"first", true, 20);
  // Five calls, one for each way of passing an argument. The recorder keeps the last, so the
  // checks on args and texts after this run concern EchoText with its two arguments.
  auto script = Begun(
      u"DECLARE A\nA := Echo Count + 1\nEchoTag Level\nEchoName PANEL1\nEchoText \"Quoted, text\"\n"
      u"EchoText Label, \"x\"");
  Tag(u"Count")->SetValue(4);
  script->Run(owner_->now);
  EXPECT_EQ(g_calls.count, 5);
  EXPECT_EQ(g_calls.window, 77u);
  EXPECT_EQ(script->GetLocalValue(0), 10.0) << "x argument evaluated, result stored";
  ASSERT_EQ(g_calls.args.size(), 2u);
  // The same signature letter s gives two record types: a tag name is passed as an expression text
  // that is read at the call, a quoted literal as fixed text.
  EXPECT_EQ(g_calls.args[0].type, scriptlib::kScriptArgExpressionText);
  EXPECT_EQ(g_calls.texts[0], u"first");
  EXPECT_EQ(g_calls.args[1].type, scriptlib::kScriptArgText);
  EXPECT_EQ(g_calls.texts[1], u"x");
  Tag(u"Label")->SetText(u"second", true, 20);
  Tag(u"Count")->SetValue(9);
  script->Run(owner_->now);
  EXPECT_EQ(script->GetLocalValue(0), 20.0);
  EXPECT_EQ(g_calls.texts[0], u"second") << "a text tag's text is read again at every call";

  // One call at a time, to see each argument record.
  auto tagArg = Begun(u"EchoTag Level");
  tagArg->Run(owner_->now);
  ASSERT_EQ(g_calls.args.size(), 1u);
  EXPECT_EQ(g_calls.args[0].type, scriptlib::kScriptArgTag);
  EXPECT_EQ(g_calls.args[0].value.tagId, Id(u"Level"));
  auto name = Begun(u"EchoName PANEL1");
  name->Run(owner_->now);
  EXPECT_EQ(g_calls.args[0].type, scriptlib::kScriptArgName);
  EXPECT_EQ(g_calls.texts[0], u"PANEL1");
  auto quoted = Begun(u"EchoText \"Quoted, text\"");
  quoted->Run(owner_->now);
  EXPECT_EQ(g_calls.args[0].type, scriptlib::kScriptArgText);
  EXPECT_EQ(g_calls.texts[0], u"Quoted, text");
}

TEST_F(ScriptRun, AFunctionThatAnswersZeroHoldsItsStatementUntilItRuns) {
  // Two refusals hold the script at the assignment for two runs, so Level is not written with a
  // stale A. The third run makes the third call, stores 7 and goes on.
  g_calls.refusals = 2;
  auto script = Begun(u"DECLARE A\nA := Later\nLevel := A");
  EXPECT_EQ(script->Run(owner_->now), 0);
  EXPECT_EQ(script->Run(owner_->now), 0);
  EXPECT_TRUE(owner_->writes.empty());
  EXPECT_EQ(script->Run(owner_->now), 1);
  EXPECT_EQ(g_calls.count, 3);
  EXPECT_EQ(WrittenValues(u"Level"), std::vector<double>{7.0});
}

TEST_F(ScriptRun, AFunctionThatFaultsIsLoggedAndNotCalledAgain) {
  auto script = Begun(u"Level := 1\nFaulty\nLevel := 2");
  EXPECT_EQ(script->Run(owner_->now), 1);
  EXPECT_EQ(script->Run(owner_->now), 1);
  EXPECT_EQ(g_calls.count, 1);
  // In both runs the statement behind the faulting call is still executed. The function was
  // entered once, so the second run passes over the call.
  EXPECT_EQ(WrittenValues(u"Level"), (std::vector<double>{1.0, 2.0, 1.0, 2.0}));
  ASSERT_EQ(owner_->notices.size(), 1u);
  // The notice uses the upper-cased name, as the function table stores it.
  EXPECT_NE(owner_->notices[0].find(u"FAULTY"), std::u16string::npos);
  EXPECT_NE(owner_->notices[0].find(u"broken library"), std::u16string::npos);
}

TEST_F(ScriptRun, ACallReenteredWhileItsFunctionRunsHoldsTheInnerRun) {
  auto script = Begun(u"Count := Count + 1\nLevel := Reenter\nCount := Count + 10");
  // Set only now, because the function needs the finished instance. It is cleared again after the
  // run, since the script ends with this test and the global would point at a destroyed object.
  g_reentered = script.get();
  g_innerResult = -1;
  EXPECT_EQ(script->Run(owner_->now), 1);
  g_reentered = nullptr;
  EXPECT_EQ(g_innerResult, 0) << "the inner run stops at the busy call";
  // Stays 1 although two runs reached the statement: the inner one was turned away before entering
  // the function, and the outer one alone stores the result.
  EXPECT_EQ(g_calls.count, 1);
  EXPECT_EQ(WrittenValues(u"Level"), std::vector<double>{5.0});
}

TEST_F(ScriptRun, ACloneIsCompiledAgainFromTheSameDefinitionAndNotBegun) {
  auto script = Make(u"DECLARE A\nA := Count\nIF A > 1\nLevel := A\nENDIF", kScriptOnExpression, 250, 0, u"Go",
                     kTriggerOnChange, 1);
  engine_->Start(script.get(), &tags_, 0);
  // Changes the instance after its start. The clone has to take this 75 and not the 250 the script
  // was made with.
  script->SetPeriod(75);
  std::unique_ptr<CScript> copy = script->Clone();
  // The original is running in slot 0, but the clone starts out in no table. Once started it gets
  // the next free one, slot 1.
  EXPECT_EQ(copy->GetSlot(), -1);
  EXPECT_EQ(copy->GetName(), u"S");
  EXPECT_EQ(copy->GetKind(), kScriptOnExpression);
  EXPECT_EQ(copy->GetPeriod(), 75u);
  EXPECT_EQ(copy->GetTriggerMode(), kTriggerOnChange);
  EXPECT_EQ(copy->GetRunFlag(), 1);
  EXPECT_EQ(copy->ListLines(), script->ListLines());
  EXPECT_EQ(copy->GetLocalNames(), script->GetLocalNames());
  engine_->Start(copy.get(), &tags_, 0);
  EXPECT_EQ(copy->GetSlot(), 1) << "a trigger of its own";
  engine_->Stop(copy.get(), &tags_);
  engine_->Stop(script.get(), &tags_);
}

TEST_F(ScriptRun, AnUnboundFunctionFailsTheBeginWithTheBoxNamingIt) {
  auto script = Make(u"Level := 1\nUnbound 3", kScriptPeriodic);
  engine_->Start(script.get(), &tags_, 0);
  EXPECT_EQ(script->GetSlot(), -1);
  EXPECT_EQ(engine_->PeriodicTable().Count(), 0);
  ASSERT_EQ(owner_->boxes.size(), 1u);
  EXPECT_EQ(owner_->boxes[0].caption, kScriptErrorCaptionId);
  EXPECT_EQ(owner_->boxes[0].text, kScriptErrorTextId);
  EXPECT_EQ(owner_->boxes[0].error, kScriptErrorLink);
  EXPECT_EQ(owner_->boxes[0].name, u"S");
  EXPECT_EQ(owner_->boxes[0].line, 1);
  // A request script's creator reads the error itself.
  auto request = Make(u"Unbound 3", kScriptRepeatedWhileActive, 1000, 1);
  engine_->Start(request.get(), &tags_, 0);
  EXPECT_EQ(request->GetErrorCode(), kScriptErrorLink);
  EXPECT_EQ(owner_->boxes.size(), 1u);
}

TEST_F(ScriptRun, AutoLogSendsTheGroupWithTheConditionsFlag) {
  auto plain = Begun(u"_AUTOLOG_ Group1");
  // The condition follows the group name after a comma. Count 1 makes it false and sends flag 1,
  // Count 3 makes it true and sends flag 0, the same as a line without a condition. The names
  // arrive upper-cased.
  auto conditional = Begun(u"_AUTOLOG_ Group2,Count > 2");
  plain->Run(owner_->now);
  Tag(u"Count")->SetValue(1);
  conditional->Run(owner_->now);
  Tag(u"Count")->SetValue(3);
  conditional->Run(owner_->now);
  ASSERT_EQ(owner_->sends.size(), 3u);
  EXPECT_EQ(owner_->sends[0].message, 2060u);
  EXPECT_EQ(owner_->sends[0].flag, 0);
  EXPECT_EQ(owner_->sends[0].text, u"GROUP1");
  EXPECT_EQ(owner_->sends[1].flag, 1) << "the condition is 0 or below";
  EXPECT_EQ(owner_->sends[1].text, u"GROUP2");
  EXPECT_EQ(owner_->sends[2].flag, 0);
}

// ---- Triggers

TEST_F(ScriptRun, TriggerModesFireByTheirRuleAndABadStatusKeepsThemFromFiring) {
  // The first value and status are in force when the script starts; each later pair is set one
  // second after the one before. The field runs is the number of times the body must have run by
  // the end.
  struct Case {
    int32_t mode;
    std::vector<double> values;
    std::vector<int32_t> statuses;
    int runs;
  };
  const Case cases[] = {
      // Mode 0: once on each rise above 0 (a start above 0 fires).
      {0, {1, 2, 0, 3, 3}, {0, 0, 0, 0, 0}, 2},
      {0, {0, 1, 0, 1}, {0, 1, 0, 0}, 1},
      // Mode 1: every change of value, not the start.
      {1, {1, 2, 2, 5}, {0, 0, 0, 0}, 2},
      {1, {1, 2, 2, 5}, {0, 1, 1, 0}, 1},
      // Mode -1: keeps running while above 0 (one period apart; the last run follows the last good value).
      {-1, {1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}, 4},
      {-1, {1, 1, 1, 0}, {1, 1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    // The tags are shared by all cases, so the trigger and the counter go back to a good 0 before
    // the next script is made.
    Tag(u"Go")->SetValue(0);
    Tag(u"Go")->SetStatus(0);
    Tag(u"Count")->SetValue(0);
    auto script = Make(u"Count := Count + 1", kScriptOnExpression, 1000, 0, u"Go", c.mode);
    Tag(u"Go")->SetValue(c.values[0]);
    Tag(u"Go")->SetStatus(c.statuses[0]);
    engine_->Start(script.get(), &tags_, 0);
    ASSERT_GE(script->GetSlot(), 0);
    for (size_t i = 0; i < c.values.size(); ++i) {
      if (i > 0) {
        // As long as the script's period, so a trigger that keeps running is due again at each
        // step. In mode 0 the values 1, 2, 0, 3, 3 fire at the start and at the first 3 only; the
        // 0 between them arms it again.
        owner_->now += 1000;
        Tag(u"Go")->SetValue(c.values[i]);
        Tag(u"Go")->SetStatus(c.statuses[i]);
        // A script's trigger code is the first code plus its slot. Sent by hand here, also where
        // the value did not change, so the mode's rule alone decides whether the body runs.
        engine_->TriggerSlot(owner_->now, kFirstTriggerCode + script->GetSlot());
      }
      engine_->Tick(owner_->now);
    }
    EXPECT_EQ(Tag(u"Count")->GetValue(), c.runs) << "mode " << c.mode;
    engine_->Stop(script.get(), &tags_);
    EXPECT_EQ(script->GetSlot(), -1);
  }
}

TEST_F(ScriptRun, OnlyCodesOfTheTriggerTablesSlotsReachIt) {
  auto script = Make(u"Count := Count + 1", kScriptOnExpression, 1000, 0, u"Go", kTriggerOnChange);
  engine_->Start(script.get(), &tags_, 0);
  ASSERT_EQ(script->GetSlot(), 0);
  Tag(u"Go")->SetValue(5);
  // 8999 lies just below the first code and 9512 just past the last of 512 slots. The smallest
  // integer is included because subtracting 9000 from it would overflow before a range check on
  // the difference could refuse it.
  for (const int32_t code : {8999, 9512, 9999, std::numeric_limits<int32_t>::min(), -9000}) {
    engine_->TriggerSlot(owner_->now, code);
    EXPECT_EQ(Tag(u"Count")->GetValue(), 0.0) << code;
  }
  engine_->TriggerSlot(owner_->now, 9000);
  EXPECT_EQ(Tag(u"Count")->GetValue(), 1.0);
  engine_->Stop(script.get(), &tags_);
  const CTag* go = Tag(u"Go");
  // A dependant left behind would go on sending code 9000 when Go changes, and that code may by
  // then belong to another script in slot 0.
  for (int32_t i = 0; i < go->GetDependantCount(); ++i)
    EXPECT_NE(go->GetDependants()[i].kind, 9000) << "the trigger's dependants go with the stop";
}

TEST_F(ScriptRun, ABrokenTriggerFailsTheBeginWithItsOwnError) {
  // Make still sees error 0, because the constructor compiles the body only. The trigger text is
  // examined when the script begins, and its failure has an error id apart from those of the body.
  auto script = Make(u"Count := 1", kScriptOnExpression, 1000, 0, u"?Nothing(", 0);
  engine_->Start(script.get(), &tags_, 0);
  EXPECT_EQ(script->GetSlot(), -1);
  ASSERT_EQ(owner_->boxes.size(), 1u);
  EXPECT_EQ(owner_->boxes[0].error, kScriptErrorTrigger);
}

// ---- The engine and its tables

TEST_F(ScriptRun, The513thPeriodicInstanceIsNotStartedAndNothingIsShown) {
  std::vector<std::unique_ptr<CScript>> scripts;
  // One more than the table holds: indexes 0 to 511 fill the slots, and the script at index 512 is
  // turned away silently, without a slot and without an error box.
  for (int i = 0; i < kRunTableSlots + 1; ++i) {
    scripts.push_back(Make(u"Count := Count + 1", kScriptPeriodic, 1000));
    engine_->Start(scripts.back().get(), &tags_, 0);
  }
  EXPECT_EQ(engine_->PeriodicTable().Count(), kRunTableSlots);
  EXPECT_EQ(scripts[511]->GetSlot(), 511);
  EXPECT_EQ(scripts[512]->GetSlot(), -1);
  EXPECT_TRUE(owner_->boxes.empty());
  EXPECT_EQ(engine_->RunningScripts().size(), static_cast<size_t>(kRunTableSlots));
  engine_->Stop(scripts[3].get(), &tags_);
  engine_->Start(scripts[512].get(), &tags_, 0);
  EXPECT_EQ(scripts[512]->GetSlot(), 3) << "the first free slot";
  // Includes the script at index 3, which was stopped before, so stopping a script that holds no
  // slot must not disturb the one that took its place.
  for (auto& s : scripts) engine_->Stop(s.get(), &tags_);
  EXPECT_EQ(engine_->PeriodicTable().Count(), 0);
}

TEST_F(ScriptRun, AKindZeroScriptIsRetriedUntilItsFirstCompleteRun) {
  g_calls.refusals = 3;
  auto script = Make(u"DECLARE A\nA := Later\nCount := Count + 1", kScriptOnceAtStart);
  engine_->Start(script.get(), &tags_, 0);
  // The clock does not move, so the retries do not wait for a period. Three refused calls and one
  // that succeeds make four; the remaining ticks would show it if the script were run once more.
  for (int i = 0; i < 6; ++i) engine_->Tick(owner_->now);
  EXPECT_EQ(g_calls.count, 4);
  EXPECT_EQ(Tag(u"Count")->GetValue(), 1.0);
  EXPECT_EQ(script->GetSlot(), -1) << "removed after its first complete run";
  EXPECT_EQ(engine_->PeriodicTable().Count(), 0);
}

TEST_F(ScriptRun, APeriodOf50LowersTheFastestPeriodForGood) {
  EXPECT_EQ(engine_->GetFastestPeriod(), 100u);
  auto slow = Make(u"Count := 1", kScriptPeriodic, 500);
  engine_->Start(slow.get(), &tags_, 0);
  // A period slower than 100 does not raise the value. The 50 further down lowers it, and neither
  // stopping that script nor starting one with 80 brings it back up.
  EXPECT_EQ(engine_->GetFastestPeriod(), 100u);
  auto fast = Make(u"Count := 1", kScriptRepeatedWhileActive, 50);
  engine_->Start(fast.get(), &tags_, 0);
  EXPECT_EQ(engine_->GetFastestPeriod(), 50u);
  engine_->Stop(fast.get(), &tags_);
  auto other = Make(u"Count := 1", kScriptPeriodic, 80);
  engine_->Start(other.get(), &tags_, 0);
  EXPECT_EQ(engine_->GetFastestPeriod(), 50u);
  engine_->Stop(slow.get(), &tags_);
  engine_->Stop(other.get(), &tags_);
}

TEST_F(ScriptRun, WithPanelNetworkingOnOnlyRunFlagAndRequestScriptsStart) {
  owner_->network = true;
  auto plain = Make(u"Count := 1", kScriptPeriodic);
  auto runFlag = Make(u"Count := 1", kScriptPeriodic, 1000, 0, {}, 0, 1);
  auto request = Make(u"Count := 1", kScriptRepeatedWhileActive, 1000, 1);
  // Not started at all: for kind 2 it is the Stop call that runs the body, so the same call is
  // tried with networking on and then off.
  auto atStop = Make(u"Level := 9", kScriptOnceAtStop);
  for (CScript* s : {plain.get(), runFlag.get(), request.get()}) engine_->Start(s, &tags_, 0);
  EXPECT_EQ(plain->GetSlot(), -1);
  EXPECT_GE(runFlag->GetSlot(), 0);
  EXPECT_GE(request->GetSlot(), 0);
  engine_->Stop(atStop.get(), &tags_);
  EXPECT_TRUE(owner_->writes.empty()) << "a kind-2 script without the run flag does not run at stop";
  owner_->network = false;
  engine_->Stop(atStop.get(), &tags_);
  EXPECT_EQ(WrittenValues(u"Level"), std::vector<double>{9.0});
  engine_->Stop(runFlag.get(), &tags_);
  engine_->Stop(request.get(), &tags_);
}

TEST_F(ScriptRun, KindsRunAtStartAtStopOrOnRequestAsTheirKindSays) {
  auto atStop = Make(u"Level := 2", kScriptOnceAtStop);
  // Passes run-now as well, to show that even this does not make a kind 2 script run before its
  // stop.
  engine_->Start(atStop.get(), &tags_, 1);
  EXPECT_TRUE(owner_->writes.empty()) << "kind 2 does not run at start";
  auto onRequest = Make(u"Level := 4", kScriptOnRequest);
  engine_->Start(onRequest.get(), &tags_, 0);
  EXPECT_EQ(WrittenValues(u"Level"), std::vector<double>{4.0}) << "kind 4 runs at once";
  EXPECT_EQ(onRequest->GetSlot(), -1) << "and goes into no table";
  // Three ticks one second apart would repeat the script if it had been entered in the periodic
  // table.
  for (int i = 0; i < 3; ++i) engine_->Tick(owner_->now += 1000);
  EXPECT_EQ(WrittenValues(u"Level").size(), 1u);
  auto runNow = Make(u"Level := 5", kScriptPeriodic, 1000);
  engine_->Start(runNow.get(), &tags_, 1);
  EXPECT_EQ(WrittenValues(u"Level").back(), 5.0) << "run now runs a periodic script at its start";
  // Stopped before the kind 2 script, whose write of 2 at its own stop has to be the last one in
  // the log.
  engine_->Stop(runNow.get(), &tags_);
  engine_->Stop(atStop.get(), &tags_);
  EXPECT_EQ(WrittenValues(u"Level").back(), 2.0);
}

TEST_F(ScriptRun, ADisabledEngineFreezesPeriodicAndTriggeredScripts) {
  auto periodic = Make(u"Count := Count + 1", kScriptPeriodic, 100);
  engine_->Start(periodic.get(), &tags_, 0);
  engine_->Disable();
  EXPECT_FALSE(engine_->IsEnabled());
  // Five periods pass while the engine is disabled. After enabling, one tick gives one run, so the
  // missed periods are not made up for.
  for (int i = 0; i < 5; ++i) engine_->Tick(owner_->now += 100);
  EXPECT_EQ(Tag(u"Count")->GetValue(), 0.0);
  engine_->Enable();
  engine_->Tick(owner_->now += 100);
  EXPECT_EQ(Tag(u"Count")->GetValue(), 1.0);
  engine_->Stop(periodic.get(), &tags_);
}

TEST_F(ScriptRun, ACompileErrorIsReportedWhenStartedAndTheInstanceNeverBegins) {
  CScriptDefinition d;
  d.SetName(std::u16string_view(u"Broken"));
  d.SetBody(std::u16string_view(u"Level := 1\nGOTO %NOWHERE"));
  d.SetKind(kScriptPeriodic);
  // Loaded this way because Make expects a script without errors. The loader still returns the
  // instance, with its error code, and showing the box is left to Start.
  std::vector<std::unique_ptr<CScript>> loaded = LoadPanelScripts(&d, &tags_, nullptr);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->GetErrorCode(), 9004);
  engine_->Start(loaded[0].get(), &tags_, 0);
  ASSERT_EQ(owner_->boxes.size(), 1u);
  EXPECT_EQ(owner_->boxes[0].error, 9004);
  EXPECT_EQ(owner_->boxes[0].name, u"Broken");
  EXPECT_EQ(owner_->boxes[0].line, 1);
  // Nor does a run on request of the instance that never began (its nodes were never linked).
  EXPECT_EQ(loaded[0]->Run(owner_->now), 0);
  // A script without errors that was not begun behaves the same: Run answers 0 and writes nothing,
  // so error code 0 alone is not enough to run it.
  auto unbegun = Make(u"Level := 5", kScriptOnRequest, 0);
  EXPECT_EQ(unbegun->Run(owner_->now), 0);
  EXPECT_NE(Tag(u"Level")->GetValue(), 5.0);
}

TEST_F(ScriptRun, ARestartClearsTheLocalsTheLineAndASleepInProgress) {
  auto script = Make(u"DECLARE A\nA := A + 1\nLevel := A\nSLEEP 100\nLevel := 0", kScriptPeriodic, 10);
  engine_->Start(script.get(), &tags_, 1);
  // DECLARE is no statement, so the lines are A := A + 1 (0), Level := A (1) and SLEEP (2), where
  // the first run waits.
  EXPECT_EQ(script->GetCurrentLine(), 2);
  engine_->Stop(script.get(), &tags_);
  EXPECT_EQ(script->GetCurrentLine(), 2) << "a stop keeps where the run stood";
  // 200 seconds, longer than the 100 second sleep. Had the restart kept the old line and sleep,
  // the run would go on and write 0; had it kept the local, Level would get 2 instead of 1.
  owner_->now += 200000;
  engine_->Start(script.get(), &tags_, 1);
  EXPECT_EQ(WrittenValues(u"Level"), (std::vector<double>{1.0, 1.0})) << "locals cleared, sleeping again";
  EXPECT_EQ(script->GetCurrentLine(), 2);
  engine_->Stop(script.get(), &tags_);
}

// ---- Debugger services

TEST_F(ScriptRun, TheDebuggerListsStepsPausesAndResumes) {
  auto script = Make(u"DECLARE A\nDECLARE B\nA := 1\nIF A > 0\nB := 2\nELSE\nB := 3\nENDIF\nRETURN", kScriptPeriodic,
                     100);
  engine_->Start(script.get(), &tags_, 0);
  // The listing leaves out the DECLARE lines and indents the branches by three blanks, so the
  // positions 0 to 6 here are the line numbers that the steps below return.
  const std::vector<std::u16string> lines = {u"A := 1", u"IF A > 0", u"   B := 2", u"ELSE",
                                             u"   B := 3", u"ENDIF",  u"RETURN"};
  EXPECT_EQ(script->ListLines(), lines);
  RunTable& table = engine_->PeriodicTable();
  const std::vector<RunTable::ListedScript> listed = table.ListScripts();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, u"S");
  EXPECT_EQ(listed[0].slot, 0);
  // A step executes one statement and returns the line that is next. After B := 2 that is the ELSE
  // at 3, which jumps to the ENDIF at 5, so the line with B := 3 is not visited.
  EXPECT_EQ(table.StepScript(0), 1);
  EXPECT_EQ(table.StepScript(0), 2);
  EXPECT_EQ(table.StepScript(0), 3);
  EXPECT_EQ(script->ListLocals(), (std::vector<std::u16string>{u"A=1", u"B=2"}));
  EXPECT_EQ(table.StepScript(0), 5);
  EXPECT_EQ(table.StepScript(0), 6);
  EXPECT_EQ(table.StepScript(0), 0) << "past the end the line goes back to 0";
  // An empty slot answers -1 to a step and 0 to a pause, while 0 from a step of a running script
  // means that its end was reached.
  EXPECT_EQ(table.StepScript(7), -1);
  EXPECT_EQ(table.PauseScript(0), 1);
  EXPECT_TRUE(script->IsPaused());
  Tag(u"Count")->SetValue(0);
  // Each tick is ten periods on, so only the pause can keep the script from running.
  for (int i = 0; i < 3; ++i) engine_->Tick(owner_->now += 1000);
  EXPECT_EQ(script->GetCurrentLine(), 0) << "a paused script is not stepped";
  EXPECT_EQ(table.PauseScript(9), 0);
  EXPECT_EQ(table.ResumeScript(0), 1);
  engine_->Tick(owner_->now += 1000);
  // One past the last of the seven statements: RETURN stops the run with the line already moved
  // behind it, and the next run starts from there.
  EXPECT_EQ(script->GetCurrentLine(), 7) << "resumed from line 0, stopped by the closing RETURN";
  engine_->Stop(script.get(), &tags_);
}

TEST_F(ScriptRun, AScriptCompiledBeforeTheFunctionListLeavesTheTableToThatList) {
  // SetUp's engine has already handed over its list, so the table is emptied again to get the
  // state in which no list has been given.
  ResetScriptNameTables();
  auto early = MakeLineScript(u"Early", u"Echo 1", kScriptPeriodic, 1000, 0, &tags_, 0);
  EXPECT_EQ(early->GetErrorCode(), kScriptErrorUnknownLine) << "no function known yet";
  // A second engine over the same functions. Making it hands the list over, and the same line
  // "Echo 1" that failed before now compiles.
  CScriptEngine engine(owner_.get(), &functions_, &Resolve, nullptr);
  auto later = MakeLineScript(u"Later", u"Echo 1", kScriptPeriodic, 1000, 0, &tags_, 0);
  EXPECT_EQ(later->GetErrorCode(), 0) << "the engine's list fills the table";
}

TEST_F(ScriptRun, BindingsAreFoundBySlotAndOrdinal) {
  const ScriptFunctionBindings& b = engine_->Bindings();
  // Nine functions are listed, and all but the one in slot 1 have an entry point.
  EXPECT_EQ(b.Count(), 8) << "the slot-1 function has no entry point";
  EXPECT_EQ(b.Find(0, 101), &Echo);
  EXPECT_EQ(b.Find(0, 102), &Later);
  EXPECT_EQ(b.Find(1, 103), nullptr);
  ScriptFunctionBindings many;
  // Added from the highest slot and ordinal down, so Find cannot rely on the order of adding. Each
  // slot gets the ordinals 255, 224, 193, 162, 131 and 100, with Echo in odd slots and Later in
  // even ones; 101 is not among them and gives null.
  for (int32_t slot = 31; slot >= 0; --slot)
    for (int32_t ordinal = 255; ordinal >= 100; ordinal -= 31) many.Add(slot, ordinal, slot % 2 ? &Echo : &Later);
  EXPECT_EQ(many.Find(7, 193), &Echo);
  EXPECT_EQ(many.Find(8, 100), &Later);
  EXPECT_EQ(many.Find(8, 101), nullptr);
}

}  // namespace
}  // namespace hmi
