// The VBScript engine: the conformance corpus and late binding through the engine created by its
// class id in another process on a panel where the registration program registered it; the
// bounds (interruption, deep recursion, huge texts) in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/com/classes.h"
#include "platform/com/errorinfo.h"
#include "platform/testing/test_support.h"
#include "platform/vbscript/testing/test_site.h"
#include "platform/vbscript/vbscript.h"

namespace fs = std::filesystem;
using namespace platform::com;
using platform::fromUtf8;

namespace {

struct Case {
  std::string name;
  std::string script;
  std::vector<std::string> expected;
  // Counts from 1 and points at the "=== " line, so a failed case can be found in the corpus from
  // the message.
  int line = 0;
};

// The corpus: "=== name", the script's lines, "---", the expected output lines (the next "===" or the
// file's end closes them). Lines starting with "#" before a case are comments.
std::vector<Case> readCorpus(const std::string& path) {
  // A path that cannot be opened gives no lines and so an empty list; the conformance role turns
  // that into exit code 100.
  std::ifstream in(path);
  std::vector<Case> cases;
  std::string line;
  int number = 0;
  bool inExpected = false;
  while (std::getline(in, line)) {
    ++number;
    // This test comes first, so a header closes the case before it even where the "---" is
    // missing. No script or expected output can therefore hold a line beginning with "=== ".
    if (line.rfind("=== ", 0) == 0) {
      cases.push_back(Case{line.substr(4), "", {}, number});
      inExpected = false;
      continue;
    }
    // Whatever stands before the first header is dropped. After it a line starting with "#" is no
    // longer special and belongs to the script or the output.
    if (cases.empty()) continue;
    // Only the first "---" of a case divides it; a later one is an expected output line like the
    // rest.
    if (line == "---" && !inExpected) {
      inExpected = true;
      continue;
    }
    // getline removes the line end, so script lines get it back. The text marker in
    // runThroughEngine includes that line end and would not be found without it.
    if (inExpected) cases.back().expected.push_back(line);
    else cases.back().script += line + "\n";
  }
  // Blank lines between one case and the next land in the expected output and are cut here. A case
  // whose real output ends in an empty line therefore cannot match, while blank lines in the
  // middle count.
  for (Case& c : cases) {
    while (!c.expected.empty() && c.expected.back().empty()) c.expected.pop_back();
  }
  return cases;
}

// One text through a fresh engine made by class id; the printed lines and reported errors.
std::vector<std::string> runThroughEngine(const std::string& script, vbtest::Site& site) {
  ComPtr<IActiveScript> engine;
  HRESULT hr = CoCreateInstance(platform::vbscript::CLSID_VBScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                engine.putVoid());
  // The message is returned as if it were output, so the caller sees a mismatch that names the
  // cause and needs no separate error path.
  if (FAILED(hr)) return {"CoCreateInstance failed"};
  ComPtr<IActiveScriptParse> parser = engine.as<IActiveScriptParse>();
  // The site and its named items are in place before the engine is started and connected, so the
  // names are known when the first text runs.
  engine->SetScriptSite(&site);
  parser->InitNew();
  site.addItemsTo(engine.get());
  engine->SetScriptState(SCRIPTSTATE_STARTED);
  engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  // Texts split by a line "'--- next text" run one after the other (the second persistent, as
  // the host runs them).
  std::u16string all = fromUtf8(script);
  // Two lines "a" and "b" with the marker line between them give the texts "a\n" and "b\n": find
  // stops at 2, and the next text starts at 2 plus the marker's 15 characters.
  const std::u16string marker = u"'--- next text\n";
  size_t at = 0;
  for (;;) {
    const size_t next = all.find(marker, at);
    const std::u16string text = all.substr(at, next == std::u16string::npos ? std::u16string::npos : next - at);
    hr = parser->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0x42, nullptr, nullptr);
    // SCRIPT_E_REPORTED means that the site was already told of the error. Any other failure is
    // added to the output in decimal, where it breaks the comparison. Neither stops the texts that
    // follow.
    if (hr != S_OK && hr != SCRIPT_E_REPORTED) site.out->lines.push_back("ParseScriptText " + std::to_string(hr));
    if (next == std::u16string::npos) break;
    at = next + marker.size();
  }
  engine->Close();
  // Copied after Close, so lines printed while the engine shuts down would be included.
  std::vector<std::string> lines = site.out->lines;
  return lines;
}

QZ_CHILD_ROLE(conformance) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int failures = 0;
  const std::vector<Case> cases = readCorpus(args.at(0));
  for (const Case& c : cases) {
    // Each case has its own site and engine, so no variables, output or errors pass from one case
    // to the next. The site is released at the end of each round, ahead of CoUninitialize.
    ComPtr<vbtest::Site> site = ComPtr<vbtest::Site>::adopt(new vbtest::Site);
    const std::vector<std::string> got = runThroughEngine(c.script, *site.get());
    if (got != c.expected) {
      ++failures;
      std::cerr << "case \"" << c.name << "\" (corpus line " << c.line << ")\n  expected:\n";
      for (const std::string& l : c.expected) std::cerr << "    " << l << "\n";
      std::cerr << "  got:\n";
      for (const std::string& l : got) std::cerr << "    " << l << "\n";
    }
  }
  std::cerr << cases.size() << " cases, " << failures << " failed\n";
  CoUninitialize();
  // The exit code carries the result to the parent. Fewer than 10 cases gives 100, so a missing or
  // cut corpus does not pass as "0 failed". Failures stop at 99 because an exit status keeps only
  // eight bits: 256 failures would otherwise read as 0.
  return cases.size() < 10 ? 100 : std::min(failures, 99);
}

// A chained object: Element(name) gives another of its kind, Index(i, j) a number, and Fail() the
// component code of a variable that cannot be updated.
class Node final : public ComObject<Node, StandardDispatch<Node, IDispatch>> {
 public:
  // Only declared here: the definition needs the member table, whose handlers in turn need the
  // complete class to reach name_.
  static const InterfaceDesc kDispatch;
  explicit Node(std::u16string name) : name_(std::move(name)) {}
  std::u16string name_;
};
const ParamDesc kElementParams[] = {{u"name", VT_BSTR}};
const ParamDesc kIndexParams[] = {{u"i", VT_I4}, {u"j", VT_I4}};
// Each handler gets the object, its arguments and the place for the result. Value has DISPID_VALUE
// and so is the default member, which is why a plain "x = Line.Element(...)" without Set yields
// the name and not the object.
const MemberDesc kNodeMembers[] = {
    {DISPID_VALUE, u"Value", MemberKind::PropertyGet, nullptr, 0, VT_BSTR,
     [](void* o, VARIANT*, VARIANT* r) {
       r->vt = VT_BSTR;
       r->bstrVal = allocBstr(static_cast<Node*>(o)->name_);
       return S_OK;
     }},
    {1, u"Element", MemberKind::Method, kElementParams, 1, VT_DISPATCH,
     [](void* o, VARIANT* a, VARIANT* r) {
       r->vt = VT_DISPATCH;
       // The new object's first reference goes out with the result and is the receiver's to
       // release. Names grow along the chain: Element("A") on "Line" is "Line.A", and Element("B")
       // on that is "Line.A.B".
       r->pdispVal = new Node(static_cast<Node*>(o)->name_ + u"." + std::u16string(bstrView(a[0].bstrVal)));
       return S_OK;
     }},
    {2, u"Index", MemberKind::Method, kIndexParams, 2, VT_I4,
     [](void*, VARIANT* a, VARIANT* r) {
       r->vt = VT_I4;
       // Reads lVal without looking at vt, relying on the VT_I4 declared in kIndexParams; a change
       // of type there must be followed here. Index(1, 2) gives 1 * 10 + 2 = 12.
       r->lVal = a[0].lVal * 10 + a[1].lVal;
       return S_OK;
     }},
    {3, u"Fail", MemberKind::Method, nullptr, 0, VT_EMPTY,
     [](void*, VARIANT*, VARIANT*) {
       return failWith(hresultOf(0x80047002u), u"Node", u"Unable to update variable in the runtime database.");
     }},
};
const InterfaceDesc Node::kDispatch{&IID_IDispatch, u"INode", kNodeMembers, std::size(kNodeMembers), false};

// Late binding: the test component Tally (by ProgID from its registered library) and a chained
// object, as named items of a site.
QZ_CHILD_ROLE(late_binding) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ComPtr<vbtest::Site> site = ComPtr<vbtest::Site>::adopt(new vbtest::Site);
  CLSID tallyClass;
  ComPtr<IUnknown> tally;
  if (FAILED(CLSIDFromProgID(u"ComTest.Tally.1", &tallyClass)) ||
      FAILED(CoCreateInstance(tallyClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, tally.putVoid()))) {
    std::cerr << "no Tally\n";
    return 10;
  }
  // The items must be entered before runThroughEngine, which passes them to the engine before it
  // runs any text.
  site->items[u"Tally"] = tally;
  site->items[u"Line"] = ComPtr<IUnknown>::adopt(static_cast<IDispatch*>(new Node(u"Line")));
  std::ifstream in(args.at(0));
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> got = runThroughEngine(text.str(), *site.get());
  for (const std::string& line : got) std::cout << line << "\n";
  // Both references to components are given up while COM is still initialised; letting them go at
  // the end of the scope would come after CoUninitialize.
  site.reset();
  tally.reset();
  CoUninitialize();
  return 0;
}

class VbscriptEngineTest : public ::testing::Test {
 protected:
  // Runs before each test on a panel of its own. The libraries are copied as .so files but
  // registered under their .dll paths on the panel, and a failed registration ends the test before
  // its body starts.
  void SetUp() override {
    fs::create_directories(panel_.root() / "Windows");
    for (const char* file : {"regsvr32", "vbscript.so", "ComTestThings.so"})
      fs::copy_file(qztest::binDir() / file, panel_.root() / "Windows" / file);
    for (const char* library : {"\\Windows\\vbscript.dll", "\\Windows\\ComTestThings.dll"}) {
      const qztest::ProgramRun run =
          qztest::runProgram((panel_.root() / "Windows" / "regsvr32").string(), {"/s", library});
      ASSERT_EQ(run.code, 0) << library << ": " << run.err;
    }
  }
  qztest::TempPanel panel_;
};

TEST_F(VbscriptEngineTest, ConformanceCorpusThroughTheRegisteredEngine) {
  // Checked first so that a missing registration shows as such and not as a corpus full of failed
  // cases.
  EXPECT_FALSE(registeredLibraryOf(platform::vbscript::CLSID_VBScript).empty());
  qztest::Child child =
      qztest::spawnRole("conformance", {(qztest::sourceDir() / "platform/vbscript/conformance.txt").string()});
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << "the failed cases are on standard error";
}

TEST_F(VbscriptEngineTest, LateBindingThroughIDispatch) {
  const fs::path script = panel_.root() / "late.vbs";
  std::ofstream(script) << R"(Out.Print Tally.Value
Tally.Value = 12
x = Tally
Out.Print x
Out.Print Tally.Scale(2)
Out.Print Tally.Scale(2, 3)
Dim first, rest, n
n = Tally.Split("alpha beta gamma", first, rest)
Out.Print n & "|" & first & "|" & rest
For Each x In Tally
  Out.Print TypeName(x) & " " & x
Next
Out.Print Line.Element("A").Value
x = Line.Element("A").Element("B")
Out.Print x
Out.Print Line.Index(1, 2)
On Error Resume Next
Line.Fail
Out.Print Hex(Err.Number) & " " & Err.Description
Err.Clear
Tally.Fail
Out.Print Hex(Err.Number) & " " & Err.Description
Tally.NoSuchMember
Out.Print Err.Number
On Error GoTo 0
Out.Print "before"
Line.Fail
Out.Print "not reached"
)";
  // Starts this same test program again, with the flag that selects the late_binding role.
  const qztest::ProgramRun run = qztest::runProgram(fs::read_symlink("/proc/self/exe").string(), {"--qz-child-role=late_binding", script.string()});
  // The first two failures are read through Err under On Error Resume Next, and 438 is the
  // language's own number for an unknown member. After On Error GoTo 0 the same Line.Fail ends the
  // text, so "not reached" is missing and the site's error line comes last.
  const std::string expected =
      "5\n12\n20\n6\n2|alpha|beta gamma\nLong 1\nDouble 2.5\nBoolean True\nLine.A\nLine.A.B\n12\n"
      "80047002 Unable to update variable in the runtime database.\n80070057 Nothing to fail at.\n438\nbefore\n"
      "error 0x80047002: Unable to update variable in the runtime database. (line 27, column 0): Line.Fail\n";
  EXPECT_EQ(run.out, expected) << run.err;
  EXPECT_EQ(run.code, 0) << run.err;
}

// ---- Bounds, in this process ----

struct Engine {
  Engine() : site(ComPtr<vbtest::Site>::adopt(new vbtest::Site)) {
    // makeEngine gives out a count of 1, which adopt takes over without adding another. No
    // registration is needed on this path.
    engine = ComPtr<platform::activescript::ScriptEngine>::adopt(platform::vbscript::makeEngine());
    engine->SetScriptSite(site.get());
    engine->InitNew();
    site->addItemsTo(engine.get());
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  }
  HRESULT run(const std::u16string& text) {
    return engine->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
  }
  // Declared before the engine: members are destroyed in reverse order, so the engine's reference
  // is dropped while the site is still held.
  ComPtr<vbtest::Site> site;
  ComPtr<platform::activescript::ScriptEngine> engine;
};

TEST(VbscriptBounds, InterruptEndsAnEndlessLoopSoon) {
  std::vector<double> delays;
  for (int round = 0; round < 5; ++round) {
    Engine e;
    std::atomic<bool> started{false};
    // Written by the script thread and read here only after join, which makes the plain variable
    // sufficient.
    std::chrono::steady_clock::time_point ended;
    std::thread script([&] {
      started = true;
      e.run(u"Do : Loop");
      ended = std::chrono::steady_clock::now();
    });
    while (!started) std::this_thread::yield();
    SCRIPTTHREADSTATE state = SCRIPTTHREADSTATE_NOTINSCRIPT;
    // The started flag only shows that the thread has begun, not that the loop is being executed.
    // The interrupt is meant for a running script, so the state is polled for at least 2000 waits
    // of 1 ms before giving up.
    for (int k = 0; k < 2000 && state != SCRIPTTHREADSTATE_RUNNING; ++k) {
      e.engine->GetScriptThreadState(SCRIPTTHREADID_BASE, &state);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state, SCRIPTTHREADSTATE_RUNNING);
    SCRIPTSTATE engineState = SCRIPTSTATE_UNINITIALIZED;
    EXPECT_EQ(e.engine->GetScriptState(&engineState), S_OK);  // answered while the script runs
    EXPECT_EQ(engineState, SCRIPTSTATE_CONNECTED);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(e.engine->InterruptScriptThread(SCRIPTTHREADID_BASE, nullptr, 0), S_OK);
    script.join();
    delays.push_back(std::chrono::duration<double, std::milli>(ended - asked).count());
    EXPECT_TRUE(e.site->errors.empty());  // ended quietly
  }
  std::sort(delays.begin(), delays.end());
  // Index 2 of five sorted delays is the median, so up to two slow rounds on a busy machine do not
  // fail the test.
  EXPECT_LT(delays[2], 100.0) << "median of five, in ms";
}

TEST(VbscriptBounds, InterruptWithAnExceptionIsReported) {
  Engine e;
  std::thread script([&] { e.run(u"Dim i\nDo\n  i = i + 1\nLoop"); });
  SCRIPTTHREADSTATE state = SCRIPTTHREADSTATE_NOTINSCRIPT;
  while (state != SCRIPTTHREADSTATE_RUNNING) e.engine->GetScriptThreadState(SCRIPTTHREADID_BASE, &state);
  EXCEPINFO info;
  info.scode = E_ABORT;
  info.bstrDescription = allocBstr(u"Stopped by the host.");
  e.engine->InterruptScriptThread(SCRIPTTHREADID_ALL, &info, SCRIPTINTERRUPT_RAISEEXCEPTION);
  // The test owns the description and frees it before the join, so the script thread may still be
  // running at this point and must not depend on this string.
  SysFreeString(info.bstrDescription);
  script.join();
  ASSERT_EQ(e.site->errors.size(), 1u);
  // The 42 characters end just inside the position, because the line on which the interrupt lands
  // depends on timing.
  EXPECT_EQ(e.site->errors[0].substr(0, 42), "error 0x80004004: Stopped by the host. (li");
}

std::u16string repeated(const std::u16string& part, int count) {
  std::u16string out;
  for (int k = 0; k < count; ++k) out += part;
  return out;
}

TEST(VbscriptBounds, DeepRecursionAndHugeTextsAreRunTimeErrors) {
  struct Row {
    std::u16string script;
    const char* error;
  };
  // The rows reach the limits by different routes. ReDim asks for 100001 * 100001 elements, about
  // ten billion, at once; the array of Space(5000000) and the recursion with a growing text add up
  // many smaller ones. Copying an array into its own element nests it one level deeper each time,
  // and the last four rows nest or chain the expression itself.
  const Row rows[] = {
      {u"Function F(n)\n  F = F(n + 1)\nEnd Function\nx = F(0)", "error 28: Out of stack space"},
      {u"Sub S(n)\n  If n < 10000 Then S n + 1\nEnd Sub\nS 0", "error 28: Out of stack space"},
      {u"s = String(1000000000, \"a\")", "error 7: Out of memory"},
      {u"s = Space(1000000000)", "error 7: Out of memory"},
      {u"s = \"ab\"\nDo\n  s = s & s\nLoop", "error 7: Out of memory"},
      {u"ReDim a(100000, 100000)", "error 7: Out of memory"},
      {u"Dim a(100)\nFor i = 0 To 100\n  a(i) = Space(5000000)\nNext", "error 7: Out of memory"},
      {u"Sub S(n, t)\n  Dim mine : mine = t & \"x\"\n  S n + 1, mine\nEnd Sub\nS 0, Space(3000000)", "error 7: Out of memory"},
      {u"a = Array(1)\nFor i = 1 To 20\n  a = Array(a)\nNext", "error 28: Out of stack space"},
      {u"Dim a(1)\nFor i = 1 To 20\n  a(0) = a\nNext", "error 28: Out of stack space"},
      {u"x = " + std::u16string(5000, u'(') + u"1" + std::u16string(5000, u')'), "error 28: Out of stack space"},
      {u"x = 1" + repeated(u" + 1", 100000), "error 28: Out of stack space"},
      {u"x = Out" + repeated(u".Out", 100000), "error 28: Out of stack space"},
      {u"x = -" + repeated(u"-", 100000) + u"1", "error 28: Out of stack space"},
  };
  for (const Row& row : rows) {
    Engine e;
    EXPECT_EQ(e.run(row.script), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), 1u) << platform::toUtf8(row.script).substr(0, 40);
    // Compares only the start, leaving out the position that follows the message.
    EXPECT_EQ(e.site->errors[0].substr(0, std::string(row.error).size()), row.error);
  }
  // The engine still works afterwards.
  Engine e;
  // F(200) makes 201 nested calls, so the limit must leave room for recursion of ordinary depth.
  EXPECT_EQ(e.run(u"Function F(n)\n If n = 0 Then F = 0 Else F = 1 + F(n - 1)\nEnd Function\nOut.Print F(200)"), S_OK);
  EXPECT_EQ(e.site->out->lines, std::vector<std::string>{"200"});
}

TEST(VbscriptEngine, ExpressionTextsGiveTheirValue) {
  Engine e;
  // Run as statements first: the expressions below use x and Twice, so this also checks that one
  // text's names remain for the next. Twice(x) is 5 * 2, and with "!" appended gives "10!".
  ASSERT_EQ(e.run(u"Dim x : x = 5\nFunction Twice(n) : Twice = n * 2 : End Function"), S_OK);
  struct Row {
    const char16_t* text;
    const char* value;  // printed; null for an error
  } const rows[] = {{u"1 + 2 * 3", "7"}, {u"Twice(x) & \"!\"", "10!"}, {u"x > 4", "True"}, {u"1 / 0", nullptr},
                    {u"x = ", nullptr}};
  for (const Row& row : rows) {
    VARIANT value;
    const HRESULT hr = e.engine->ParseScriptText(row.text, nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION,
                                                 &value, nullptr);
    if (row.value != nullptr) {
      EXPECT_EQ(hr, S_OK) << platform::toUtf8(row.text);
      EXPECT_EQ(vbtest::printed(value), row.value);
    } else {
      EXPECT_EQ(hr, SCRIPT_E_REPORTED) << platform::toUtf8(row.text);
      // A failed expression must leave the result Empty, which also lets the VariantClear below
      // serve both outcomes.
      EXPECT_EQ(value.vt, VT_EMPTY);
    }
    VariantClear(&value);
  }
  // One report for each null row: 1 / 0 fails when evaluated, "x = " because its right side is
  // missing.
  EXPECT_EQ(e.site->errors.size(), 2u);
}

TEST(VbscriptBounds, StatementBudgetEndsARunawayText) {
  Engine e;
  e.engine->setStatementBudget(10000);
  EXPECT_EQ(e.run(u"Do\nLoop"), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_NE(e.site->errors[0].find("statement budget"), std::string::npos);
  // The same engine must accept another text, so a budget used up by one text may not count
  // against the next.
  EXPECT_EQ(e.run(u"Out.Print 1"), S_OK);
}

}  // namespace

// The entry point has libFuzzer's fixed name and C linkage. It is declared outside the unnamed
// namespace so that the name refers to the function linked in from elsewhere.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The fuzz target's seeds, and texts that once went wrong, run clean through its entry.
TEST(VbscriptFuzzEntry, SeedsAndCornerTextsRunClean) {
  // Mostly unfinished or odd statements, which have to come back as ordinary errors and not as a
  // crash.
  std::vector<std::string> texts = {"", "(", "Sub", "Do", "x = \"", "If 1 Then", "Function F(\nEnd Function",
                                    "Out.Print 1 Else", "a(1,,2) = 3", "For Each x In 5 : Next", "Err.Raise",
                                    "Dim a(1) : a(0) = a : Out.Print a(0)(0)", "ReDim a(-5)", "#1/1/2000", "&H"};
  // A new file in this directory is picked up without a change here. A missing directory makes the
  // iterator throw, which fails the test.
  for (const auto& entry : fs::directory_iterator(qztest::sourceDir() / "platform/vbscript/fuzz_corpus/fuzz_vbscript"))
    texts.push_back(qztest::readFile(entry.path()));
  for (const std::string& text : texts) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0) << text;
  }
}

}  // namespace
