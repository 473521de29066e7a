// Morvane's panel, alarm, trend and security functions, loaded from the plug-in's file as a host loads it
// and called with a fake main window: a real window of this program's window layer whose procedure records every
// message that reaches it (sent or posted, wParam, lParam and the text it points at) and answers the
// print-idle question and the alarm counts from a script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "platform/module/module.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/Morvane/contract/script_library.h"

namespace morvane_functions_test {

using namespace scriptlib;
using Clock = std::chrono::steady_clock;

// ---- The fake main window.

struct Record {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::string text;  // what lParam points at ("" for 0)
  bool posted = false;
  Clock::time_point at;
};

// The messages whose lParam is a text (or 0).
bool CarriesText(uint32_t message) {
  switch (message) {
    case hmi::WMR_OPENPANEL:
    case hmi::WMR_CLOSEPANEL:
    case hmi::WMR_MINIMIZEPANEL:
    case hmi::WMR_RESTOREPANEL:
    case hmi::WMR_HIDEPANEL:
    case hmi::WMR_SHOWPANEL:
    case hmi::WMR_PRINTPANEL:
    case hmi::WMR_ACKGROUP:
    case hmi::WMR_ALARMDISPLAYCMD:
    case hmi::WMR_TRENDCMD:
    case hmi::WMR_ALARMENABLE:
    case hmi::WMR_ALARMGROUPCOUNT:
    case hmi::WMR_CLOSEPANELDIALOGS:
    case hmi::WMR_LOGIN:
      return true;
    default:
      return false;
  }
}

struct FakeMain {
  std::mutex mutex;
  std::vector<Record> records;
  std::deque<intptr_t> printIdleAnswers;  // answers of 2083 in turn; 1 once they are used up
  intptr_t groupCount = 0;                // the answer of 2058
  bool dispatchingPosted = false;         // set while the pump dispatches a posted message

  std::vector<Record> Take() {
    std::lock_guard lock(mutex);
    std::vector<Record> taken;
    taken.swap(records);
    return taken;
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return records.size();
  }
};

FakeMain* g_fake = nullptr;

platform::LResult FakeMainProc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                               platform::LParam lParam) {
  if (g_fake == nullptr || message < platform::kMsgUser) return platform::defWindowProc(window, message, wParam, lParam);
  Record record;
  record.message = message;
  record.wParam = wParam;
  record.lParam = lParam;
  record.posted = g_fake->dispatchingPosted;
  record.at = Clock::now();
  if (CarriesText(message) && lParam != 0) {
    record.text = platform::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(lParam)));
  }
  // The HMI frees the name block of an open request after handling it.
  if (message == hmi::WMR_OPENPANEL) std::free(reinterpret_cast<void*>(lParam));
  std::lock_guard lock(g_fake->mutex);
  g_fake->records.push_back(record);
  if (message == hmi::WMR_PRINTIDLE) {
    if (g_fake->printIdleAnswers.empty()) return 1;
    const intptr_t answer = g_fake->printIdleAnswers.front();
    g_fake->printIdleAnswers.pop_front();
    return answer;
  }
  if (message == hmi::WMR_ALARMGROUPCOUNT) return g_fake->groupCount;
  return 0;
}

// Dispatches the waiting messages (sent ones from other threads are handled inside peekMessage).
void Pump(FakeMain& fake) {
  platform::Message message;
  while (platform::peekMessage(&message)) {
    fake.dispatchingPosted = true;
    platform::dispatchMessage(message);
    fake.dispatchingPosted = false;
  }
}

using scriptlib::testing::CallExport;
ScriptArg Name(const char16_t* text) { return scriptlib::testing::NameArg(text); }
ScriptArg Text(const char16_t* text) { return scriptlib::testing::TextArg(text); }
ScriptArg Number(double value) { return scriptlib::testing::NumberArg(value); }
ScriptArg Tag(int32_t id) { return scriptlib::testing::TagArg(id); }

class MorvaneFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = scriptlib::testing::LoadLibraryForHost("Morvane.xjs", qztest::binDir(), &error);
    ASSERT_TRUE(module_) << error;
    static const bool registered = [] {
      platform::WindowClass c;
      c.name = u"MorvaneFakeMain";
      c.proc = &FakeMainProc;
      return platform::registerClass(c);
    }();
    ASSERT_TRUE(registered);
    g_fake = &fake_;
    platform::CreateParams p;
    p.className = u"MorvaneFakeMain";
    p.style = platform::kStylePopup;
    p.width = 100;
    p.height = 100;
    window_ = platform::createWindow(p);
    ASSERT_TRUE(platform::isWindow(window_));
    host_ = static_cast<ScriptHostWindow>(window_);
  }
  void TearDown() override {
    // A print that still waits is let go and handled before the window goes.
    {
      std::lock_guard lock(fake_.mutex);
      fake_.printIdleAnswers.clear();
    }
    Pump(fake_);
    if (platform::isWindow(window_)) platform::destroyWindow(window_);
    module_ = platform::Module();
    g_fake = nullptr;
  }

  ScriptFunction Function(const char* exportName) {
    auto f = reinterpret_cast<ScriptFunction>(module_.symbol(exportName));
    EXPECT_NE(f, nullptr) << exportName;
    return f;
  }
  // Calls the export as the host does (result 0.0 first); the answer.
  int32_t Call(const char* exportName, std::vector<ScriptArg> args, double* result) {
    const int32_t answer = CallExport(module_, exportName, host_, std::move(args), result);
    EXPECT_NE(answer, -1) << exportName;
    return answer;
  }
  // The messages that reached the window, once the posted ones are handled.
  std::vector<Record> Received() {
    Pump(fake_);
    return fake_.Take();
  }

  platform::Module module_;
  FakeMain fake_;
  platform::WindowId window_ = platform::kNoWindow;
  ScriptHostWindow host_ = 0;
};

std::string Describe(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    out += (r.posted ? "post " : "send ") + std::to_string(r.message) + " w=" + std::to_string(r.wParam) +
           " l=\"" + r.text + "\"" + (r.lParam == 0 ? " (0)" : "") + "\n";
  }
  return out;
}

// ---- The cases the functions are known by.

TEST_F(MorvaneFunctionsTest, PanelOpenPlacesThePanelInUnitsOfTenCappedAt127) {
  struct Case {
    double x, y;
    uintptr_t wParam;
  };
  for (const Case& c : {Case{1275, -4, 0xFF00}, Case{59.9, 10, 0x8501}, Case{0, 0, 0x8000}, Case{9.99, 1270, 0x807F},
                        Case{-1e300, 1e300, 0x807F}}) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    double result = 0;
    const char16_t name[] = u"Main";
    ASSERT_EQ(Call("WindowOpen", {Name(name), Number(c.x), Number(c.y)}, &result), 1);
    EXPECT_EQ(result, 1.0);
    std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_OPENPANEL);
    EXPECT_TRUE(got[0].posted);
    EXPECT_EQ(got[0].wParam, c.wParam);
    EXPECT_EQ(got[0].text, "Main");
    // A copy of its own on the heap, freed by the window (the argument's text is not handed over).
    EXPECT_NE(got[0].lParam, reinterpret_cast<intptr_t>(name));
  }
}

TEST_F(MorvaneFunctionsTest, PanelCloseClosesThePopUpsThenThePanelWithTheArgumentsOwnText) {
  const char16_t* name = u"Settings";
  double result = 0;
  ASSERT_EQ(Call("WindowClose", {Name(name)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 2u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_CLOSEPANELDIALOGS);
  EXPECT_EQ(got[1].message, hmi::WMR_CLOSEPANEL);
  for (const Record& r : got) {
    EXPECT_TRUE(r.posted);
    EXPECT_EQ(r.wParam, 0u);
    EXPECT_EQ(r.lParam, reinterpret_cast<intptr_t>(name));
  }
}

TEST_F(MorvaneFunctionsTest, PrintsFailWithNothingElseSentWhileTheHmiPrints) {
  for (const char* print : {"WindowPrint", "AlarmPrint"}) {
    SCOPED_TRACE(print);
    fake_.printIdleAnswers = {0};
    double result = 0;
    EXPECT_EQ(Call(print, {Name(u"Main")}, &result), 0);
    EXPECT_EQ(result, 0.0);
    std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_PRINTIDLE);
    EXPECT_FALSE(got[0].posted);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_EQ(got[0].lParam, 0);

    // Free to print: the print request follows, sent.
    EXPECT_EQ(Call(print, {Name(u"Main")}, &result), 1);
    EXPECT_EQ(result, 1.0);
    got = Received();
    ASSERT_EQ(got.size(), 2u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_PRINTIDLE);
    EXPECT_FALSE(got[1].posted);
    EXPECT_EQ(got[1].text, "Main");
    if (std::string(print) == "WindowPrint") {
      EXPECT_EQ(got[1].message, hmi::WMR_PRINTPANEL);
      EXPECT_EQ(got[1].wParam, 0u);
    } else {
      EXPECT_EQ(got[1].message, hmi::WMR_ALARMDISPLAYCMD);
      EXPECT_EQ(got[1].wParam, 101u);
    }
  }
}

TEST_F(MorvaneFunctionsTest, TextsWithParametersAreSentWithTheirNumbersFormatted) {
  struct Case {
    const char* exportName;
    std::vector<ScriptArg> args;
    uint32_t message;
    uintptr_t wParam;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"AlarmPriority", {Name(u"Main"), Number(3.9)}, hmi::WMR_ALARMDISPLAYCMD, 114, "Main,3"},
      {"AlarmPriority", {Name(u"Main"), Number(-2.7)}, hmi::WMR_ALARMDISPLAYCMD, 114, "Main,-2"},
      {"AlarmPriority", {Name(u"Main"), Number(1e12)}, hmi::WMR_ALARMDISPLAYCMD, 114, "Main,2147483647"},
      {"AlarmFilter", {Name(u"Main"), Text(u"Pump*")}, hmi::WMR_ALARMDISPLAYCMD, 113, "Main,Pump*"},
      {"TrendSetRange", {Name(u"T1"), Number(0), Number(150.5)}, hmi::WMR_TRENDCMD, 108, "T1,0,150.5"},
      {"TrendSetRange", {Name(u"T1"), Number(-0.1), Number(1e20)}, hmi::WMR_TRENDCMD, 108, "T1,-0.1,1e+20"},
      {"TrendSetRange", {Name(u"T1"), Number(1.0 / 3), Number(2), Number(9)}, hmi::WMR_TRENDCMD, 108,
       "T1,0.333333333333333,2"},
      {"TrendSetRate", {Name(u"T2"), Number(0.5)}, hmi::WMR_TRENDCMD, 107, "T2,0.5"},
      {"TrendSetRate", {Name(u"T2"), Number(30), Number(1)}, hmi::WMR_TRENDCMD, 107, "T2,30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exportName) + " " + c.text);
    double result = 0;
    ASSERT_EQ(Call(c.exportName, c.args, &result), 1);
    EXPECT_EQ(result, 1.0);
    std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_FALSE(got[0].posted);  // the text lives on the function's stack
    EXPECT_EQ(got[0].message, c.message);
    EXPECT_EQ(got[0].wParam, c.wParam);
    EXPECT_EQ(got[0].text, c.text);
  }
}

TEST_F(MorvaneFunctionsTest, AlarmGroupsTakeTheWordTheNameAndPassTheCountsThrough) {
  double result = 0;
  ASSERT_EQ(Call("AlarmGroupEnable", {Name(u"Boilers"), Number(2), Number(1)}, &result), 1);
  EXPECT_EQ(result, 1.0);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_ALARMENABLE);
  EXPECT_FALSE(got[0].posted);
  EXPECT_EQ(got[0].wParam, 258u);
  EXPECT_EQ(got[0].text, "Boilers");

  for (intptr_t count : {intptr_t{0}, intptr_t{7}, intptr_t{123456}}) {
    fake_.groupCount = count;
    ASSERT_EQ(Call("AlarmGroupCount", {Name(u"Boilers")}, &result), 1);
    EXPECT_EQ(result, static_cast<double>(count));
    ASSERT_EQ(Call("AlarmGroupCountAll", {Name(u"Boilers")}, &result), 1);
    EXPECT_EQ(result, static_cast<double>(count));
    got = Received();
    ASSERT_EQ(got.size(), 2u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_ALARMGROUPCOUNT);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_EQ(got[1].wParam, 1u);
    EXPECT_FALSE(got[1].posted);
    EXPECT_EQ(got[1].text, "Boilers");
  }
}

// Every other row of the three tables: what is posted or sent, with which words and text, and the answer.
TEST_F(MorvaneFunctionsTest, EveryOtherRowPostsOrSendsItsMessage) {
  struct Expected {
    bool posted;
    uint32_t message;
    uintptr_t wParam;
    const char* text;  // null: lParam 0
  };
  struct Case {
    const char* exportName;
    std::vector<ScriptArg> args;
    int32_t answer;
    double result;
    std::vector<Expected> messages;
  };
  const char16_t* n = u"Obj";
  const std::vector<Case> cases = {
      // Panels.
      {"WindowOpen", {}, 1, 1.0, {{true, hmi::WMR_PANELLIST, 0, nullptr}}},
      {"WindowOpen", {Name(n)}, 1, 1.0, {{true, hmi::WMR_OPENPANEL, 0, "Obj"}}},
      {"WindowOpen", {Name(n), Number(10)}, 1, 0.0, {}},
      {"WindowOpen", {Name(n), Number(10), Number(10), Number(10)}, 1, 0.0, {}},
      {"WindowClose", {}, 1, 1.0, {{true, hmi::WMR_CLOSEALLPANELS, 0, nullptr}}},
      {"WindowIconize", {}, 1, 1.0, {{true, hmi::WMR_MINIMIZEPANEL, 0, nullptr}}},
      {"WindowIconize", {Name(n)}, 1, 1.0, {{true, hmi::WMR_MINIMIZEPANEL, 0, "Obj"}}},
      {"WindowRestore", {}, 1, 1.0, {{true, hmi::WMR_RESTOREALLPANELS, 0, nullptr}}},
      {"WindowRestore", {Name(n)}, 1, 1.0, {{true, hmi::WMR_RESTOREPANEL, 0, "Obj"}}},
      {"WindowHide", {}, 1, 1.0, {{true, hmi::WMR_HIDEPANEL, 0, nullptr}}},
      {"WindowHide", {Name(n)}, 1, 1.0, {{true, hmi::WMR_HIDEPANEL, 0, "Obj"}}},
      {"WindowShow", {}, 1, 1.0, {{true, hmi::WMR_SHOWPANEL, 0, nullptr}}},
      {"WindowShow", {Name(n)}, 1, 1.0, {{true, hmi::WMR_SHOWPANEL, 0, "Obj"}}},
      {"WindowPrint", {}, 1, 1.0, {{false, hmi::WMR_PRINTIDLE, 0, nullptr}}},
      {"WindowIndex", {}, 1, 1.0, {{true, hmi::WMR_PANELLIST, 0, nullptr}}},
      // Alarm displays.
      {"AlarmFirst", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 102, "Obj"}}},
      {"AlarmLast", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 103, "Obj"}}},
      {"AlarmPrev", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 104, "Obj"}}},
      {"AlarmNext", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 105, "Obj"}}},
      {"AlarmPgUp", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 106, "Obj"}}},
      {"AlarmPgDn", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 107, "Obj"}}},
      {"AlarmFilter", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 108, "Obj"}}},
      {"AlarmPriority", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 109, "Obj"}}},
      {"AlarmClearAll", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 110, "Obj"}}},
      {"AlarmClear", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 111, "Obj"}}},
      {"AlarmAck", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ALARMDISPLAYCMD, 112, "Obj"}}},
      // Tags and groups.
      {"AlarmTagAck", {Tag(42)}, 1, 1.0, {{true, hmi::WMR_ACKTAG, 42, nullptr}}},
      {"AlarmGrpAck", {Name(n)}, 1, 1.0, {{true, hmi::WMR_ACKGROUP, 0, "Obj"}}},
      {"AlarmGrpAck", {Name(n), Number(1.9)}, 1, 1.0, {{true, hmi::WMR_ACKGROUP, 1, "Obj"}}},
      // Trends.
      {"TrendSetRange", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 102, "Obj"}}},
      {"TrendSetRate", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 103, "Obj"}}},
      {"TrendClear", {Name(n)}, 1, 0.0, {{true, hmi::WMR_TRENDCMD, 104, "Obj"}}},
      {"TrendEdit", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 105, "Obj"}}},
      {"TrendTrigger", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 109, "Obj"}}},
      {"TrendPauseDisplay", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 110, "Obj"}}},
      {"TrendContinueDisplay", {Name(n)}, 1, 1.0, {{true, hmi::WMR_TRENDCMD, 111, "Obj"}}},
      // A minimum without a maximum fits no form of the call: refused, nothing sent.
      {"TrendSetRange", {Name(n), Number(5)}, 0, 0.0, {}},
      // Calls that name nothing where a name is needed are refused.
      {"AlarmFirst", {}, 0, 0.0, {}},
      {"TrendEdit", {Number(3)}, 0, 0.0, {}},
      {"WindowHide", {Number(3)}, 0, 0.0, {}},
      {"AlarmGroupEnable", {Name(n), Number(1)}, 0, 0.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exportName) + " with " + std::to_string(c.args.size()) + " arguments");
    double result = -1;
    EXPECT_EQ(Call(c.exportName, c.args, &result), c.answer);
    EXPECT_EQ(result, c.result);
    std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), c.messages.size()) << Describe(got);
    for (size_t i = 0; i < got.size(); ++i) {
      const Expected& e = c.messages[i];
      EXPECT_EQ(got[i].posted, e.posted) << Describe(got);
      EXPECT_EQ(got[i].message, e.message) << Describe(got);
      EXPECT_EQ(got[i].wParam, e.wParam) << Describe(got);
      if (e.text == nullptr) {
        EXPECT_EQ(got[i].lParam, 0) << Describe(got);
      } else {
        EXPECT_EQ(got[i].text, e.text);
        // Posted names are the argument's own text, which outlives the call.
        if (e.posted && e.message != hmi::WMR_OPENPANEL) {
          EXPECT_EQ(got[i].lParam, reinterpret_cast<intptr_t>(n));
        }
      }
    }
  }
}

// Logon with a user and a password sends "user,password" (the HMI checks it at once); any other form posts
// the empty text, and the HMI opens its log-on dialog from its own loop. Logoff sends the log-out. Both
// leave 0.0 as the result; a text that would not fit the 512 characters is refused, nothing sent.
TEST_F(MorvaneFunctionsTest, LogonSendsTheUserAndPasswordOrPostsForTheDialogAndLogoffSendsTheLogOut) {
  struct Case {
    std::vector<ScriptArg> args;
    bool posted;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{}, true, ""},
      {{Text(u"Operator")}, true, ""},
      {{Text(u"Operator"), Number(3)}, true, ""},
      {{Text(u"Operator"), Text(u"Demo_op_1")}, false, "Operator,Demo_op_1"},
      {{Text(u"Operator"), Text(u"")}, false, "Operator,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.args.size()) + " arguments");
    double result = -1;
    ASSERT_EQ(Call("Logon", c.args, &result), 1);
    EXPECT_EQ(result, 0.0);
    const std::vector<Record> got = Received();
    ASSERT_EQ(got.size(), 1u) << Describe(got);
    EXPECT_EQ(got[0].message, hmi::WMR_LOGIN);
    EXPECT_EQ(got[0].posted, c.posted) << Describe(got);
    EXPECT_EQ(got[0].wParam, 0u);
    EXPECT_NE(got[0].lParam, 0) << "the empty text, not none";
    EXPECT_EQ(got[0].text, c.text);
  }
  double result = -1;
  ASSERT_EQ(Call("Logoff", {Text(u"ignored")}, &result), 1);
  EXPECT_EQ(result, 0.0);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u) << Describe(got);
  EXPECT_EQ(got[0].message, hmi::WMR_LOGOUT);
  EXPECT_FALSE(got[0].posted);
  EXPECT_EQ(got[0].lParam, 0);

  const std::u16string user(300, u'u');
  const std::u16string fits(210, u'p');  // 300 + 1 + 210 = 511 characters and the terminator
  const std::u16string over(211, u'p');
  ASSERT_EQ(Call("Logon", {Text(user.c_str()), Text(fits.c_str())}, &result), 1);
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.size(), 511u);
  EXPECT_EQ(Call("Logon", {Text(user.c_str()), Text(over.c_str())}, &result), 0);
  EXPECT_EQ(Received().size(), 0u);

  platform::destroyWindow(window_);
  EXPECT_EQ(Call("Logon", {}, &result), 0);
  EXPECT_EQ(Call("Logon", {Text(u"Operator"), Text(u"Demo_op_1")}, &result), 0);
  EXPECT_EQ(Call("Logoff", {}, &result), 0);
}

TEST_F(MorvaneFunctionsTest, PanelIndexPostsOnlyWhileTheWindowTakesInput) {
  platform::enableWindow(window_, false);
  double result = -1;
  ASSERT_EQ(Call("WindowIndex", {}, &result), 1);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Received().size(), 0u);
  platform::enableWindow(window_, true);
  ASSERT_EQ(Call("WindowIndex", {}, &result), 1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Received().size(), 1u);
}

// The two-argument texts of the alarm displays have 200 characters with the terminator, those of the
// trends 260: a text that would not fit is refused whole, nothing is sent.
TEST_F(MorvaneFunctionsTest, TextsThatWouldNotFitTheirBufferAreRefused) {
  const std::u16string display(100, u'D');
  const std::u16string fits(98, u'f');   // 100 + 1 + 98 = 199 characters
  const std::u16string over(99, u'f');   // 200: no room for the terminator
  double result = 0;
  ASSERT_EQ(Call("AlarmFilter", {Name(display.c_str()), Text(fits.c_str())}, &result), 1);
  std::vector<Record> got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.size(), 199u);
  EXPECT_EQ(Call("AlarmFilter", {Name(display.c_str()), Text(over.c_str())}, &result), 0);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Received().size(), 0u);
  const std::u16string longDisplay(198, u'D');  // 198 + ",1" = 200
  EXPECT_EQ(Call("AlarmPriority", {Name(longDisplay.c_str()), Number(1)}, &result), 0);
  EXPECT_EQ(Received().size(), 0u);

  const std::u16string trend(255, u'T');  // 255 + ",0.5" = 259 characters: fits
  ASSERT_EQ(Call("TrendSetRate", {Name(trend.c_str()), Number(0.5)}, &result), 1);
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.size(), 259u);
  EXPECT_EQ(Call("TrendSetRate", {Name(trend.c_str()), Number(0.25)}, &result), 0);  // 260
  EXPECT_EQ(Call("TrendSetRange", {Name(trend.c_str()), Number(10), Number(2)}, &result), 0);  // 260
  EXPECT_EQ(Received().size(), 0u);
}

// A message that cannot be posted (the window has gone) fails the call; the open request's name block,
// which nobody else would free then, is freed by the function.
TEST_F(MorvaneFunctionsTest, AWindowThatHasGoneFailsTheCall) {
  platform::destroyWindow(window_);
  double result = 0;
  EXPECT_EQ(Call("WindowOpen", {Name(u"Main")}, &result), 0);
  EXPECT_EQ(Call("WindowClose", {Name(u"Main")}, &result), 0);
  EXPECT_EQ(Call("AlarmFirst", {Name(u"Main")}, &result), 0);
  EXPECT_EQ(Call("TrendEdit", {Name(u"Main")}, &result), 0);
  EXPECT_EQ(result, 0.0);
}

// ---- The trend print.

TEST_F(MorvaneFunctionsTest, TrendPrintAsksAboutEveryTenthOfASecondThenPrintsItsOwnCopyOfTheName) {
  fake_.printIdleAnswers = {0, 0, 0, 1};
  std::u16string name = u"Trend1";
  double result = -5;
  ScriptFunction print = Function("TrendPrint");
  ScriptArg arg = Name(name.c_str());
  ASSERT_EQ(print(host_, 1, &arg, &result), 1);
  EXPECT_EQ(result, -5);  // not written
  name.assign(u"XXXXXX");  // the caller's text changes after the call
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Pump(fake_);
        return fake_.Count() >= 5;
      },
      std::chrono::seconds(10)));
  std::vector<Record> got = fake_.Take();
  ASSERT_EQ(got.size(), 5u) << Describe(got);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].message, hmi::WMR_PRINTIDLE);
    EXPECT_FALSE(got[i].posted);
  }
  for (int i = 1; i < 4; ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(got[i].at - got[i - 1].at);
    EXPECT_GE(gap.count(), 90) << "question " << i;
    EXPECT_LT(gap.count(), 2000) << "question " << i;
  }
  EXPECT_EQ(got[4].message, hmi::WMR_TRENDCMD);
  EXPECT_FALSE(got[4].posted);
  EXPECT_EQ(got[4].wParam, 101u);
  EXPECT_EQ(got[4].text, "Trend1");
}

TEST_F(MorvaneFunctionsTest, ASecondTrendPrintFailsWhileOneWaitsAndStartsAnewOnceItFinished) {
  {
    std::lock_guard lock(fake_.mutex);
    fake_.printIdleAnswers.assign(1000, 0);  // the HMI prints for a long time
  }
  double result = 0;
  ASSERT_EQ(Call("TrendPrint", {Name(u"A")}, &result), 1);
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Pump(fake_);
        return fake_.Count() >= 2;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(Call("TrendPrint", {Name(u"B")}, &result), 0);
  // The HMI becomes free: the first print goes out, then the worker is finished.
  {
    std::lock_guard lock(fake_.mutex);
    fake_.printIdleAnswers.clear();
  }
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Pump(fake_);
        std::lock_guard lock(fake_.mutex);
        return !fake_.records.empty() && fake_.records.back().message == hmi::WMR_TRENDCMD;
      },
      std::chrono::seconds(10)));
  // Finished: the next call starts a new print (at most a moment after the last message).
  int32_t answer = 0;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Pump(fake_);
        answer = Call("TrendPrint", {Name(u"C")}, &result);
        return answer == 1;
      },
      std::chrono::seconds(5)));
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Pump(fake_);
        std::lock_guard lock(fake_.mutex);
        return fake_.records.back().message == hmi::WMR_TRENDCMD && fake_.records.back().text == "C";
      },
      std::chrono::seconds(10)));
  std::vector<Record> got = fake_.Take();
  std::vector<std::string> printed;
  for (const Record& r : got) {
    if (r.message == hmi::WMR_TRENDCMD) printed.push_back(r.text);
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"A", "C"}));
}

// Unloading the library while a trend print still waits for the HMI stops the wait and ends the worker
// before the code goes. The fake main window runs on a thread of its own, answering "busy" for ever.
QZ_CHILD_ROLE(unload_while_printing) {
  std::string error;
  platform::Module module = scriptlib::testing::LoadLibraryForHost("Morvane.xjs", qztest::binDir(), &error);
  if (!module) return 10;
  FakeMain fake;
  fake.printIdleAnswers.assign(1000000, 0);
  g_fake = &fake;
  std::atomic<uint32_t> window{0};
  std::atomic<bool> stop{false};
  std::thread gui([&] {
    platform::WindowClass c;
    c.name = u"MorvaneFakeMain";
    c.proc = &FakeMainProc;
    platform::registerClass(c);
    platform::CreateParams p;
    p.className = u"MorvaneFakeMain";
    p.style = platform::kStylePopup;
    window = static_cast<uint32_t>(platform::createWindow(p));
    while (!stop) {
      Pump(fake);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    platform::destroyWindow(static_cast<platform::WindowId>(window.load()));
  });
  if (!qztest::waitUntil([&] { return window != 0; }, std::chrono::seconds(5))) return 12;
  auto print = module.find<ScriptFunction>("TrendPrint");
  ScriptArg arg = Name(u"T");
  double result = 0;
  if (print(window.load(), 1, &arg, &result) != 1) return 13;
  if (!qztest::waitUntil([&] { return fake.Count() >= 3; }, std::chrono::seconds(5))) return 14;
  module = platform::Module();  // unloads: the waiting worker must be gone before the code is
  const size_t questions = fake.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool quiet = fake.Count() == questions;
  stop = true;
  gui.join();
  g_fake = nullptr;
  return quiet ? 0 : 15;
}

TEST(MorvaneTrendPrint, UnloadingTheLibraryEndsAWaitingPrint) {
  qztest::Child child = qztest::spawnRole("unload_while_printing");
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);
}

// Without the host's window calls the library reaches nothing: every call fails.
TEST(MorvaneHostCalls, ALibraryHandedNoCallsFailsItsCalls) {
  std::string error;
  platform::Module module = platform::Module::load("Morvane.xjs", qztest::binDir(), &error);
  ASSERT_TRUE(module) << error;
  auto set = module.find<XJSetHostCallsFn>(kSetHostCallsName);
  ASSERT_NE(set, nullptr);
  set(nullptr);
  for (const char* name : {"WindowOpen", "WindowIndex", "AlarmGroupCount", "TrendPrint", "TrendSetRate"}) {
    auto f = module.find<ScriptFunction>(name);
    ScriptArg args[2] = {Name(u"X"), Number(1)};
    double result = 0;
    EXPECT_EQ(f(1, 2, args, &result), name == std::string("WindowOpen") ? 1 : 0) << name;  // 2 arguments: no form
    EXPECT_EQ(f(1, 1, args, &result), 0) << name;
    EXPECT_EQ(result, 0.0) << name;
  }
}

}  // namespace morvane_functions_test
