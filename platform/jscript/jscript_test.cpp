// The JScript engine through the engine shell with a small site: calls on a test object, values both
// ways, errors and their positions, persistent texts, the bounds; and the engine created by its class
// id in another process on a panel where the registration program registered it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/com/classes.h"
#include "platform/com/errorinfo.h"
#include "platform/jscript/jscript.h"
#include "platform/testing/test_support.h"
#include "platform/vbscript/testing/test_site.h"

namespace fs = std::filesystem;
using namespace platform::com;
using platform::fromUtf8;

namespace {

// A chained object: Value (its name, the default member), Level (get and put), Element(name) (another of
// its kind), Index(i, j), Item(i) (a property with an argument), Echo(v) (gives v back), Beep() (the
// function manager's "Function call failed." with its error information) and Silent() (the same code
// without any).
class Node final : public ComObject<Node, StandardDispatch<Node, IDispatch>> {
 public:
  // Only declared here: the definition follows kNodeMembers, whose functions cast to Node and use
  // its fields, and so need the complete class.
  static const InterfaceDesc kDispatch;
  explicit Node(std::u16string name) : name_(std::move(name)) {}
  std::u16string name_;
  // The starting value is part of the expected results: scripts that read Level before any
  // assignment print 7.
  int32_t level_ = 7;
};
const ParamDesc kNameParams[] = {{u"name", VT_BSTR}};
const ParamDesc kIndexParams[] = {{u"i", VT_I4}, {u"j", VT_I4}};
const ParamDesc kItemParams[] = {{u"i", VT_I4}};
const ParamDesc kValueParams[] = {{u"value", VT_VARIANT}};
const ParamDesc kLevelParams[] = {{u"level", VT_I4}};
// Each row gives the member's id, name, kind, parameters with their count, result type and
// function. The functions read the field that the declared parameter type implies, such as lVal
// for VT_I4, without looking at vt, so a changed parameter type needs a changed function. Level
// has two rows under one id, told apart by their kind.
const MemberDesc kNodeMembers[] = {
    {DISPID_VALUE, u"Value", MemberKind::PropertyGet, nullptr, 0, VT_BSTR,
     [](void* o, VARIANT*, VARIANT* r) {
       r->vt = VT_BSTR;
       r->bstrVal = allocBstr(static_cast<Node*>(o)->name_);
       return S_OK;
     }},
    {1, u"Level", MemberKind::PropertyGet, nullptr, 0, VT_I4,
     [](void* o, VARIANT*, VARIANT* r) {
       r->vt = VT_I4;
       r->lVal = static_cast<Node*>(o)->level_;
       return S_OK;
     }},
    {1, u"Level", MemberKind::PropertyPut, kLevelParams, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) {
       static_cast<Node*>(o)->level_ = a[0].lVal;
       return S_OK;
     }},
    {2, u"Element", MemberKind::Method, kNameParams, 1, VT_DISPATCH,
     [](void* o, VARIANT* a, VARIANT* r) {
       r->vt = VT_DISPATCH;
       // The new object's first reference passes to the caller in the result. Names grow along the
       // chain: Element('A') on Gauge gives "Gauge.A", and Element('B') on that gives "Gauge.A.B".
       r->pdispVal = new Node(static_cast<Node*>(o)->name_ + u"." + std::u16string(bstrView(a[0].bstrVal)));
       return S_OK;
     }},
    {3, u"Index", MemberKind::Method, kIndexParams, 2, VT_I4,
     [](void*, VARIANT* a, VARIANT* r) {
       r->vt = VT_I4;
       // Weighted so that the order of the arguments shows: Index(1, 2) is 12, and swapped
       // arguments would give 21.
       r->lVal = a[0].lVal * 10 + a[1].lVal;
       return S_OK;
     }},
    {4, u"Item", MemberKind::PropertyGet, kItemParams, 1, VT_BSTR,
     [](void*, VARIANT* a, VARIANT* r) {
       r->vt = VT_BSTR;
       // Item is a property that needs an argument, so the script sees it as a function and calls
       // it: Item(3) gives "item3".
       r->bstrVal = allocBstr(u"item" + fromUtf8(std::to_string(a[0].lVal)));
       return S_OK;
     }},
    {5, u"Echo", MemberKind::Method, kValueParams, 1, VT_VARIANT,
     [](void*, VARIANT* a, VARIANT* r) { return VariantCopy(r, &a[0]); }},
    {6, u"Beep", MemberKind::Method, nullptr, 0, VT_EMPTY,
     [](void*, VARIANT*, VARIANT*) { return failWith(hresultOf(0x80047004u), u"Vantor", u"Function call failed."); }},
    {7, u"Silent", MemberKind::Method, nullptr, 0, VT_EMPTY,
     [](void*, VARIANT*, VARIANT*) { return hresultOf(0x80047004u); }},
    {8, u"TypeOf", MemberKind::Method, kValueParams, 1, VT_BSTR,
     [](void*, VARIANT* a, VARIANT* r) {
       r->vt = VT_BSTR;
       // Gives the VARIANT type as a decimal number, so a script can print how its value arrived:
       // 3 for a Long, 5 for a Double, 8 for a string.
       r->bstrVal = allocBstr(fromUtf8(std::to_string(a[0].vt)));
       return S_OK;
     }},
};
const InterfaceDesc Node::kDispatch{&IID_IDispatch, u"INode", kNodeMembers, std::size(kNodeMembers), false};

// An engine ready to run texts. The order matters: the site must hold Gauge before addItemsTo
// offers its items, and the state becomes CONNECTED last. As `engine` is declared after `site`, it
// is released first, while the test still holds the site.
struct Engine {
  explicit Engine(platform::activescript::Budgets budgets = {}) : site(ComPtr<vbtest::Site>::adopt(new vbtest::Site)) {
    site->items[u"Gauge"] = ComPtr<IUnknown>::adopt(static_cast<IDispatch*>(new Node(u"Gauge")));
    engine = ComPtr<platform::activescript::ScriptEngine>::adopt(platform::jscript::makeEngine(budgets));
    engine->SetScriptSite(site.get());
    engine->InitNew();
    site->addItemsTo(engine.get());
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  }
  // With flags 0 the text is neither persistent nor an expression. A failure comes back as
  // SCRIPT_E_REPORTED, with the details at the site.
  HRESULT run(const std::u16string& text, DWORD flags = 0) {
    return engine->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, flags, nullptr, nullptr);
  }
  // Printed lines and reported errors share one list, so a comparison also checks their order.
  std::vector<std::string> lines() const { return site->out->lines; }
  ComPtr<vbtest::Site> site;
  ComPtr<platform::activescript::ScriptEngine> engine;
};

// The engine's behaviour, one text each: what Out.Print printed and the errors the site got (as
// vbtest::errorLine writes them; JScript's own codes 0x800Axxxx as their decimal number).
TEST(JscriptEngine, BehaviourThroughTheShell) {
  // The error numbers are HRESULTs read as signed: 0x80047004 is 2147774468, and less 4294967296
  // that is -2147192828; `>>> 0` in a script turns it back. Codes of the form 0x800Axxxx are shown
  // by their low 16 bits, so 0x800A01B6 appears as error 438 and 0x800A1391 as error 5009. "Type
  // mismatch", -2146828275, is 0x800A000D, error 13.
  struct Row {
    const char* name;
    const char16_t* script;
    // A boolean passed to Print comes out as "True", but one joined to a string inside the script
    // is already the text "true". Columns count from 0 and a tab counts as one, so the error in
    // "\tnull.f();" is at column 1. The text that does not compile prints nothing at all, while a
    // run-time error leaves the lines printed before it.
    std::vector<std::string> expected;
  } const rows[] = {
      {"property get, put and method calls", u"Out.Print(Gauge.Value); Out.Print(Gauge.Level);\n"
                                             u"Gauge.Level = 42; Out.Print(Gauge.Level + 1);\n"
                                             u"Out.Print(Gauge.Index(1, 2)); Out.Print(Gauge.Item(3));",
       {"Gauge", "7", "43", "12", "item3"}},
      {"chained objects", u"Out.Print(Gauge.Element('A').Value);\nvar e = Gauge.Element('A').Element('B');\n"
                          u"Out.Print(e.Value + '|' + e); Out.Print(typeof e);",
       {"Gauge.A", "Gauge.A.B|Gauge.A.B", "object"}},
      {"a member kept as a function", u"var f = Gauge.Element; Out.Print(f('x').Value);", {"Gauge.x"}},
      {"values into a call and back",
       u"var v = [undefined, null, true, 5, -7, 2.5, 4294967296, 'text', Gauge, new Date(0)];\n"
       u"for (var i = 0; i < v.length; i++) Out.Print(Gauge.TypeOf(v[i]) + ' ' + typeof Gauge.Echo(v[i]));\n"
       u"Out.Print(Gauge.Echo(Gauge).Value); Out.Print(Gauge.Echo(new Date(86400000)).getTime());\n"
       u"Out.Print(Gauge.Echo('a\\u00e9\\ud83d\\ude00').length);",
       {"0 undefined", "1 object", "11 boolean", "3 number", "3 number", "5 number", "5 number", "8 string",
        "9 object", "7 object", "Gauge", "86400000", "4"}},
      {"a script value without a VARIANT", u"try { Gauge.Echo({}); } catch (e) { Out.Print(e.number + ' ' + e.description); }",
       {"-2146828275 Type mismatch"}},
      {"names keep their case", u"Out.Print(typeof Gauge); Out.Print(typeof gauge); gauge.Value;",
       {"object", "undefined", "error 5009: identifier 'gauge' undefined (line 1, column 0): Out.Print(typeof Gauge); "
                               "Out.Print(typeof gauge); gauge.Value;"}},
      {"a failed call's number and description, caught",
       u"try {\n  Gauge.Beep();\n} catch (e) {\n  Out.Print((e.number >>> 0).toString(16) + ' ' + e.number);\n"
       u"  Out.Print(e.description + '|' + e.message + '|' + (e instanceof Error));\n}",
       {"80047004 -2147192828", "Function call failed.|Function call failed.|true"}},
      {"the engine's own errors have JScript's numbers",
       u"try { null.f(); } catch (e) { Out.Print((e.number >>> 0).toString(16) + ' ' + e.name); }\n"
       u"try { undefinedName; } catch (e) { Out.Print((e.number >>> 0).toString(16)); e.number = 5; Out.Print(e.number); }\n"
       u"Out.Print(typeof new Error('plain').number);",
       {"800a01b6 TypeError", "800a1391", "5", "undefined"}},
      {"a failed call without error information", u"try { Gauge.Silent(); } catch (e) { Out.Print(e.number == -2147192828); }",
       {"True"}},
      {"a failed call, not caught",
       u"var a = 1;\n  Gauge.Beep();\nOut.Print('not reached');",
       {"error 0x80047004: Function call failed. (line 2, column 2):   Gauge.Beep();"}},
      {"an unknown member", u"Out.Print(typeof Gauge.Nothing); Out.Print(('Value' in Gauge) + ' ' + ('Nothing' in Gauge));\n"
                            u"Gauge.Nothing = 1;",
       {"undefined", "true false", "error 438: Object doesn't support this property or method (line 2, column 0): "
                             "Gauge.Nothing = 1;"}},
      {"a run-time error in a later line",
       u"var x = 1;\nvar y = 2;\n\tnull.f();\n",
       {"error 438: cannot read property 'f' of null (line 3, column 1): \tnull.f();"}},
      {"a thrown value", u"throw 'stop';", {"error 5022: Exception thrown and not caught: stop (line 1, column 0): throw 'stop';"}},
      {"a thrown error with a number (its line is where it was made)",
       u"var e = new Error('mine'); e.number = -2147192826;\nthrow e;",
       {"error 0x80047006: mine (line 1, column 0): var e = new Error('mine'); e.number = -2147192826;"}},
      {"a compilation error", u"var a = 1;\nvar b = 2;\nvar c = (;\nOut.Print('never');",
       {"error 1002: empty expression not allowed (line 3, column 0): var c = (;"}},
      {"JScript's own objects are not offered", u"Out.Print(typeof ActiveXObject + typeof Enumerator + typeof VBArray);",
       {"undefinedundefinedundefined"}},
  };
  // Each row gets a fresh engine, so globals and a changed Level do not reach the next row. The
  // result of run is not needed, because an error would appear among the lines.
  for (const Row& row : rows) {
    Engine e;
    e.run(row.script);
    EXPECT_EQ(e.lines(), row.expected) << row.name;
  }
}

// The first text fails to compile and the second fails while running. Both return the same code,
// so only the source name tells the site which it was.
TEST(JscriptEngine, ErrorSources) {
  Engine e;
  EXPECT_EQ(e.run(u"x = ;"), SCRIPT_E_REPORTED);
  EXPECT_EQ(e.run(u"Gauge.Beep();"), SCRIPT_E_REPORTED);
  EXPECT_EQ(e.site->sources, (std::vector<std::string>{"JScript compilation error", "JScript runtime error"}));
}

// The variable and the function come from an ordinary text, so the rows also show that an
// expression sees the globals left by earlier texts. Of the two failing rows, "x = " does not
// compile, while "null.f" compiles and fails when run.
TEST(JscriptEngine, ExpressionTextsGiveTheirValue) {
  Engine e;
  ASSERT_EQ(e.run(u"var x = 5; function twice(n) { return n * 2; }"), S_OK);
  struct Row {
    const char16_t* text;
    const char* value;  // printed; null for an error
  } const rows[] = {{u"1 + 2 * 3", "7"}, {u"twice(x) + '!'", "10!"}, {u"x > 4", "True"}, {u"Gauge.Level", "7"},
                    {u"x = ", nullptr}, {u"null.f", nullptr}};
  for (const Row& row : rows) {
    VARIANT value;
    const HRESULT hr = e.engine->ParseScriptText(row.text, nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION,
                                                 &value, nullptr);
    if (row.value != nullptr) {
      EXPECT_EQ(hr, S_OK) << platform::toUtf8(row.text);
      EXPECT_EQ(vbtest::printed(value), row.value);
    } else {
      EXPECT_EQ(hr, SCRIPT_E_REPORTED) << platform::toUtf8(row.text);
      // A failed expression must leave the result empty, so the caller has no value to use or
      // free.
      EXPECT_EQ(value.vt, VT_EMPTY);
    }
    // The caller owns the result: for a row such as twice(x) + '!' it holds an allocated string.
    VariantClear(&value);
  }
}

// Texts parsed with SCRIPTTEXT_ISPERSISTENT keep their functions and variables when the state goes back
// to INITIALIZED; the others' go. A function of an earlier text reports its error on its own text's line.
TEST(JscriptEngine, PersistentTextsSurviveAReset) {
  Engine e;
  ASSERT_EQ(e.run(u"function keep() { return 'kept ' + Gauge.Value; }\nvar count = 1;\nfunction fails() {\n"
                  u"  return Gauge.Silent();\n}",
                  SCRIPTTEXT_ISPERSISTENT | SCRIPTTEXT_ISVISIBLE),
            S_OK);
  // Covers the ways a text that is not persistent can touch the globals: a function, a variable, a
  // name assigned without `var`, and a new value for `count`, which the persistent text defined.
  ASSERT_EQ(e.run(u"function drop() { return 'dropped'; }\nvar later = 2; implicit = 3; count = count + 1;"), S_OK);
  ASSERT_EQ(e.run(u"Out.Print(keep() + ' ' + drop() + ' ' + later + ' ' + implicit + ' ' + count);"), S_OK);
  // The way back to INITIALIZED drops `drop`, `later` and `implicit`. `count` stays and keeps the
  // value 2 that the dropped text gave it; it is not reset to 1. The state must be CONNECTED again
  // before the next texts are run.
  ASSERT_EQ(e.engine->SetScriptState(SCRIPTSTATE_INITIALIZED), S_OK);
  ASSERT_EQ(e.engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
  e.run(u"Out.Print(keep() + ' ' + count + ' ' + typeof drop + ' ' + typeof later + ' ' + typeof implicit);");
  e.run(u"\n\nfails();");
  EXPECT_EQ(e.lines(), (std::vector<std::string>{
                           "kept Gauge dropped 2 3 2", "kept Gauge 2 undefined undefined undefined",
                           "error 0x80047004: Unknown error 0x80047004. (line 4, column 2):   return Gauge.Silent();"}));
  // Closing drops everything.
  e.engine->Close();
}

// An object that hands its engine a text, or closes it, from inside a call of a running text.
class Host final : public ComObject<Host, StandardDispatch<Host, IDispatch>> {
 public:
  static const InterfaceDesc kDispatch;
  // Must be set before a script calls Run or Close, as both use it unchecked. Being a plain
  // pointer, it does not let the host, which the site holds, keep the engine alive in turn.
  platform::activescript::ScriptEngine* engine = nullptr;  // not owned
};
const MemberDesc kHostMembers[] = {
    {1, u"Run", MemberKind::Method, kNameParams, 1, VT_I4,
     [](void* o, VARIANT* a, VARIANT* r) {
       r->vt = VT_I4;
       // The inner text's HRESULT becomes the script's return value, and the call itself succeeds.
       // A failing inner text therefore raises no error in the outer one: it sees the number
       // -2147352319, which is SCRIPT_E_REPORTED (0x80020101).
       r->lVal = static_cast<Host*>(o)->engine->ParseScriptText(a[0].bstrVal, nullptr, nullptr, nullptr, 0, 0, 0,
                                                                 nullptr, nullptr);
       return S_OK;
     }},
    {2, u"Close", MemberKind::Method, nullptr, 0, VT_EMPTY,
     [](void* o, VARIANT*, VARIANT*) { return static_cast<Host*>(o)->engine->Close(); }},
};
const InterfaceDesc Host::kDispatch{&IID_IDispatch, u"IHost", kHostMembers, std::size(kHostMembers), false};

TEST(JscriptEngine, TextsInsideACallAndAClosedEngine) {
  Engine e;
  ComPtr<Host> host = ComPtr<Host>::adopt(new Host);
  host->engine = e.engine.get();
  e.site->items[u"Host"] = ComPtr<IUnknown>(static_cast<IDispatch*>(host.get()));
  // The constructor of Engine has already passed on the site's items, so one put in later must be
  // added by hand.
  e.engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE);
  // The inner text reads `outer` from the shared globals and prints 2 before its own error is
  // reported. Close is then called while this text is still running: the text goes on to its end
  // and prints 'closed'.
  EXPECT_EQ(e.run(u"var outer = 1;\nOut.Print(Host.Run('Out.Print(outer + 1); undefinedName;'));\n"
                  u"Out.Print('after');\nHost.Close();\nOut.Print('closed');"),
            S_OK);
  EXPECT_EQ(e.lines(), (std::vector<std::string>{"2", "error 5009: identifier 'undefinedName' undefined (line 1, column 0): "
                                                      "Out.Print(outer + 1); undefinedName;",
                                                 "-2147352319", "after", "closed"}));
  // Once the outer text has finished, the closed engine refuses any further text.
  EXPECT_EQ(e.run(u"Out.Print(1);"), E_UNEXPECTED);
}

TEST(JscriptBounds, InterruptEndsAnEndlessLoopSoon) {
  std::vector<double> delays;
  for (int round = 0; round < 5; ++round) {
    Engine e;
    // Tells this thread that the script thread has begun, not that the script is running; the
    // state poll below settles that. `ended` needs no lock, because it is read only after the
    // join.
    std::atomic<bool> started{false};
    std::chrono::steady_clock::time_point ended;
    std::thread script([&] {
      started = true;
      e.run(u"while (true) {}");
      ended = std::chrono::steady_clock::now();
    });
    while (!started) std::this_thread::yield();
    SCRIPTTHREADSTATE state = SCRIPTTHREADSTATE_NOTINSCRIPT;
    // Waits for up to 2000 polls of 1 ms, so the interruption meets a text that is really running,
    // and an engine that never starts one fails the test instead of hanging it.
    for (int k = 0; k < 2000 && state != SCRIPTTHREADSTATE_RUNNING; ++k) {
      e.engine->GetScriptThreadState(SCRIPTTHREADID_BASE, &state);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state, SCRIPTTHREADSTATE_RUNNING);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(e.engine->InterruptScriptThread(SCRIPTTHREADID_BASE, nullptr, 0), S_OK);
    script.join();
    // The delay runs from just before the request to the return of run on the script's thread, so
    // it includes the wait for the engine's next check and the unwinding.
    delays.push_back(std::chrono::duration<double, std::milli>(ended - asked).count());
    EXPECT_TRUE(e.site->errors.empty());  // ended quietly
    // A catch in the script does not keep it going, and the engine runs the next text.
    e.site->out->lines.clear();
    // The inner loop sits in a try within an endless outer loop. If the script could catch the
    // interruption, the outer loop would start again and the join below would never return.
    std::thread caught([&] { e.run(u"for (;;) { try { for (;;) {} } catch (x) { Out.Print('caught'); } }"); });
    state = SCRIPTTHREADSTATE_NOTINSCRIPT;
    while (state != SCRIPTTHREADSTATE_RUNNING) e.engine->GetScriptThreadState(SCRIPTTHREADID_BASE, &state);
    // With SCRIPTINTERRUPT_RAISEEXCEPTION the interruption is no longer quiet: the site gets one
    // error carrying this code and description.
    EXCEPINFO info;
    info.scode = E_ABORT;
    info.bstrDescription = allocBstr(u"Stopped by the host.");
    e.engine->InterruptScriptThread(SCRIPTTHREADID_ALL, &info, SCRIPTINTERRUPT_RAISEEXCEPTION);
    // Freed at once, while the other thread may still be on its way to reporting the error, so the
    // test relies on the engine having taken its own copy of the text.
    SysFreeString(info.bstrDescription);
    caught.join();
    ASSERT_EQ(e.site->errors.size(), 1u);
    // The first 38 characters are the code and the description, 18 + 20; the position that follows
    // is not compared.
    EXPECT_EQ(e.site->errors[0].substr(0, 38), "error 0x80004004: Stopped by the host.");
    EXPECT_EQ(e.run(u"Out.Print('next');"), S_OK);
    EXPECT_EQ(e.lines().back(), "next");
  }
  // After sorting, delays[2] is the median, so up to two rounds slowed by a busy machine do not
  // fail the test.
  std::sort(delays.begin(), delays.end());
  EXPECT_LT(delays[2], 100.0) << "median of five, in ms";
}

// Every row must end with one reported error and leave the engine usable. The string doubles from
// 2 bytes, so after 23 doublings it alone would fill the 16 MiB. The getter recurses without a
// call written in the script, and the 3000 nested parentheses exhaust the compiler, so that text
// fails before any of it runs.
TEST(JscriptBounds, BudgetsEndRunawayTexts) {
  platform::activescript::Budgets budgets;
  budgets.memoryBytes = 16 << 20;
  struct Row {
    std::u16string script;
    const char* error;
  } const rows[] = {
      {u"var s = 'ab';\nwhile (true) s = s + s;", "error 7: Out of memory"},
      {u"var a = [];\nfor (;;) a.push({x: a.length});", "error 7: Out of memory"},
      {u"function f(n) { return f(n + 1) + 1; }\nf(0);", "error 28: Out of stack space"},
      {u"var o = {get v() { return this.v; }};\no.v;", "error 28: Out of stack space"},
      {u"x = " + std::u16string(3000, u'(') + u"1" + std::u16string(3000, u')'), "error 28: Out of stack space"},
  };
  for (const Row& row : rows) {
    Engine e(budgets);
    EXPECT_EQ(e.run(row.script), SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), 1u) << platform::toUtf8(row.script).substr(0, 40);
    // Only the start is compared, up to the length of the expected text, as the position and the
    // source line follow it.
    EXPECT_EQ(e.site->errors[0].substr(0, std::string(row.error).size()), row.error) << e.site->errors[0];
    // The engine still works afterwards.
    EXPECT_EQ(e.run(u"Out.Print(Gauge.Value);"), S_OK);
    EXPECT_EQ(e.lines().back(), "Gauge");
  }
  Engine e;
  e.engine->setStatementBudget(1000000);
  EXPECT_EQ(e.run(u"for (;;) {}"), SCRIPT_E_REPORTED);
  ASSERT_EQ(e.site->errors.size(), 1u);
  EXPECT_NE(e.site->errors[0].find("statement budget"), std::string::npos);
  // The spent budget must not stop the next, finite text. The numbers 0 to 9999 add up to 9999 *
  // 10000 / 2 = 49995000.
  EXPECT_EQ(e.run(u"var n = 0; for (var i = 0; i < 10000; i++) n += i; Out.Print(n);"), S_OK);
  EXPECT_EQ(e.lines().back(), "49995000");
}

// Built-in functions that walk a huge array-like object or backtrack through a regular expression run in
// duktape's native code for minutes or hours; the budget and the interruption reach them there too.
TEST(JscriptBounds, BudgetReachesBuiltInFunctions) {
  // All but the regular expression walk a length in the billions that has no elements behind it,
  // so they need time but hardly any memory. The expression can split the run of a's in
  // exponentially many ways, and tries them because no b follows. The last text catches every
  // error and starts again, so the budget error must get past a catch.
  const char16_t* const scripts[] = {
      u"var a = []; a.length = 4e9; a.join('');",
      u"var a = []; a.length = 2e9; a.sort();",
      u"Array.prototype.indexOf.call({length: 2e9}, 1);",
      u"var a = []; a.length = 4e9; a.reverse();",
      u"/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa');",
      u"for (;;) { try { Array.prototype.join.call({length: 4e9}); } catch (e) {} }",
  };
  for (const char16_t* script : scripts) {
    Engine e;
    // Built-in functions check every 65,536 steps, so this budget is passed at about the fifth
    // check: 5 * 65,536 = 327,680.
    e.engine->setStatementBudget(300000);
    EXPECT_EQ(e.run(script), SCRIPT_E_REPORTED) << platform::toUtf8(script);
    ASSERT_EQ(e.site->errors.size(), 1u);
    EXPECT_NE(e.site->errors[0].find("statement budget"), std::string::npos) << e.site->errors[0];
  }
  Engine e;
  // The roles are swapped here: the script runs on the test's own thread and the helper interrupts
  // it once it is seen running. Without error information the interruption is quiet, so run
  // returns S_OK and the site hears nothing.
  std::thread stop([&] {
    SCRIPTTHREADSTATE state = SCRIPTTHREADSTATE_NOTINSCRIPT;
    while (state != SCRIPTTHREADSTATE_RUNNING) e.engine->GetScriptThreadState(SCRIPTTHREADID_BASE, &state);
    e.engine->InterruptScriptThread(SCRIPTTHREADID_BASE, nullptr, 0);
  });
  EXPECT_EQ(e.run(u"var a = []; a.length = 2e9; a.sort();"), S_OK);
  stop.join();
  EXPECT_TRUE(e.site->errors.empty());
}

// The engine by its class id, in a process of its own on a panel where regsvr32 registered jscript.dll.
QZ_CHILD_ROLE(jscript_by_class) {
  // The child reports through its exit code and its output: 10 when the name "JScript" does not
  // lead to the class, 11 when the engine cannot be created, and 0 with the site's lines printed
  // otherwise.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ComPtr<IActiveScript> engine;
  CLSID byName;
  if (FAILED(CLSIDFromProgID(u"JScript", &byName)) || byName != platform::jscript::CLSID_JScript) return 10;
  if (FAILED(CoCreateInstance(platform::jscript::CLSID_JScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                              engine.putVoid())))
    return 11;
  ComPtr<vbtest::Site> site = ComPtr<vbtest::Site>::adopt(new vbtest::Site);
  site->items[u"Gauge"] = ComPtr<IUnknown>::adopt(static_cast<IDispatch*>(new Node(u"Gauge")));
  // The same engine object asked for its second interface: IActiveScript handles site, items and
  // state, while IActiveScriptParse takes the texts.
  ComPtr<IActiveScriptParse> parser = engine.as<IActiveScriptParse>();
  engine->SetScriptSite(site.get());
  parser->InitNew();
  site->addItemsTo(engine.get());
  engine->SetScriptState(SCRIPTSTATE_STARTED);
  engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  parser->ParseScriptText(u"function f(n) { return Gauge.Element(n).Value; }", nullptr, nullptr, nullptr, 0, 0, 0x42,
                          nullptr, nullptr);
  parser->ParseScriptText(u"Out.Print(f('B'));\nGauge.Beep();", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
  engine->Close();
  for (const std::string& line : site->out->lines) std::cout << line << "\n";
  // These references must go before CoUninitialize, which may unload the component library whose
  // code their release runs.
  engine.reset();
  parser.reset();
  site.reset();
  CoUninitialize();
  return 0;
}

// Goes the whole way of a real installation: copy the files into a panel, let regsvr32 register
// the library, then create the engine from another process. The library is registered as
// "jscript.dll" although the file on the disk is jscript.so.
TEST(JscriptEngine, CreatedByClassIdAfterRegistration) {
  qztest::TempPanel panel;
  fs::create_directories(panel.root() / "Windows");
  for (const char* file : {"regsvr32", "jscript.so"}) fs::copy_file(qztest::binDir() / file, panel.root() / "Windows" / file);
  const qztest::ProgramRun registration =
      qztest::runProgram((panel.root() / "Windows" / "regsvr32").string(), {"/s", "\\Windows\\jscript.dll"});
  ASSERT_EQ(registration.code, 0) << registration.err;
  EXPECT_FALSE(registeredLibraryOf(platform::jscript::CLSID_JScript).empty());
  // Starts this same test program again through /proc/self/exe; the argument makes it run the
  // child role above instead of the tests.
  const qztest::ProgramRun run =
      qztest::runProgram(fs::read_symlink("/proc/self/exe").string(), {"--qz-child-role=jscript_by_class"});
  // Checked before the output, so a wrong name (10) and a failed creation (11) can be told apart.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Gauge.B\nerror 0x80047004: Function call failed. (line 2, column 0): Gauge.Beep();\n") << run.err;
}

}  // namespace

// Declared between the two unnamed namespaces, since inside one it would not be the function that
// the fuzz target defines with C linkage.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The fuzz target's seeds, and texts that once went wrong, run clean through its entry.
TEST(JscriptFuzzEntry, SeedsAndCornerTextsRunClean) {
  // The endless texts rely on the target's instruction budget to stop them, also when the loop
  // runs in a second Duktape thread or in a function built from a string. Others replace or lock
  // the global `Out`, which the target's state changes then have to cope with, or pass more
  // arguments than a call can take.
  std::vector<std::string> texts = {"", "(", "function", "while(1);", "x = '", "/*", "Out.Print(Out)", "throw null",
                                    "Out.Print.call(null, 1)", "new Out.Print(1)", "Out.Print = 5; Out.Print(Out.Print)",
                                    // an object's function kept alive by a script's finalizer
                                    "var f = Out.Print; Duktape.fin(f, function (x) { this.kept = x; }); f = null;"
                                    " Duktape.gc(); Duktape.gc(); kept(2);",
                                    "var t = new Duktape.Thread(function (x) { Out.Print(x); Duktape.Thread.yield(1);"
                                    " while (true) {} }); Duktape.Thread.resume(t, 5); Duktape.Thread.resume(t);",
                                    "Object.defineProperty(this, 'Out', {value: 1, configurable: false}); Out.Print(1)",
                                    "Out.Print.apply(null, new Array(70000))", "new Proxy(Out, {}).Print(new Proxy(Out, {}))",
                                    "Reflect.ownKeys(Out); Object.keys(Out); JSON.stringify(Out); Out.Print(String(Out) + 1)",
                                    "eval('Out.Print(1)'); (0, eval)('x = 1'); Function('while (true) {}')()"};
  // Adds each file of the seed directory as one more text. A seed over 4096 bytes would check
  // nothing, as the target returns at once for it.
  for (const auto& entry : fs::directory_iterator(qztest::sourceDir() / "platform/jscript/fuzz_corpus/fuzz_jscript"))
    texts.push_back(qztest::readFile(entry.path()));
  for (const std::string& text : texts) {
    // The target returns 0 whenever it returns. An unexpected result or a leaked string or array
    // makes it abort, which ends the whole test program instead of failing this line.
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0) << text;
  }
}

}  // namespace
